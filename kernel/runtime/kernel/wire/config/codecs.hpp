// Record declarations of the configuration's input forms and of the elements it shares
// with the resolved form (governance elements, pressure thresholds, prompt budget, tool
// and skill records, contracts, host effect support, bindings). Each declaration gives the
// record its readers from text, buffered content and values, and its writers.
#pragma once

#include <optional>

#include "json/record.hpp"
#include "runtime/kernel/wire/config/types.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "runtime/kernel/wire/scalar/ppm.hpp"
#include "runtime/kernel/wire/scalar/wire_u64.hpp"

namespace tc::config {

// A ratio member of an input form: null means absent; anything else is read as a Ppm.
Status<json::Error> read_optional_ppm_member(json::Source& s, std::optional<std::uint32_t>& out);

// A host effect kind: its wire name, its position 0..9 as an integer (not from a parsed
// value), or a one-key object {"name": null} (buffered content also takes {"name": {}}).
Status<json::Error> read_host_effect_kind_member(json::Source& s, HostEffectKind& out);

namespace fields {

// Builder for a required std::uint64_t member. It swaps the default codec for the wire decimal
// reader and for both writers: u64_decimal_value builds a Json value and write_u64_decimal feeds
// the compact writer.
template <class R>
constexpr auto u64(std::string_view name, std::uint64_t R::*m) {
  return json::req(name, m).read_with(&wire::read_u64_decimal_member).write_with(&wire::u64_decimal_value,
                                                                                   &wire::write_u64_decimal);
}
// Optional counterpart of u64: json::opt lets the key be absent, and a present value goes through
// the optional decimal reader and its two writers.
template <class R>
constexpr auto opt_u64(std::string_view name, std::optional<std::uint64_t> R::*m) {
  return json::opt(name, m)
      .read_with(&wire::read_optional_u64_decimal_member)
      .write_with(&wire::optional_u64_decimal_value, &wire::write_optional_u64_decimal);
}
// Required Ppm ratio held in a std::uint32_t. Only the reader is replaced by
// wire::read_ppm_member; no writer is given here, unlike u64 and opt_u64.
template <class R>
constexpr auto ppm(std::string_view name, std::uint32_t R::*m) {
  return json::req(name, m).read_with(&wire::read_ppm_member);
}
// Optional Ppm member. Like ppm, it sets a reader only, here the read_optional_ppm_member declared
// above.
template <class R>
constexpr auto opt_ppm(std::string_view name, std::optional<std::uint32_t> R::*m) {
  return json::opt(name, m).read_with(&read_optional_ppm_member);
}

}  // namespace fields

}  // namespace tc::config

namespace tc::json {

// Reading accepts every form that read_host_effect_kind_member takes, but both writers emit only
// the wire name. A kind read from its integer position or from a one-key object is therefore
// written back as the effect_kind_name string of that kind.
template <>
struct Codec<tc::HostEffectKind> {
  static Status<Error> read(Source& s, tc::HostEffectKind& out) { return tc::config::read_host_effect_kind_member(s, out); }
  static Json to_value(tc::HostEffectKind k) { return Json(tc::effect_kind_name(k)); }
  static void write(CompactWriter& w, tc::HostEffectKind k) { w.string(tc::effect_kind_name(k)); }
};

template <>
struct EnumSpec<tc::config::PolicyAction> {
  // The count 3 is spelled out, so adding a name also needs the size raised, or the initializer no
  // longer fits the array.
  static constexpr std::array<std::string_view, 3> names = {"allow", "deny", "ask_user"};
};

// ---- artifact set binding ----

template <>
struct RecordSpec<tc::config::ArtifactSetBinding> {
  using R = tc::config::ArtifactSetBinding;
  static constexpr std::string_view name = "ArtifactSetBinding";
  // Only the set digest is required; either of the other two digests may be left out, leaving its
  // optional empty.
  static constexpr auto fields = Fields{req("artifact_set_digest", &R::artifact_set_digest),
                                        opt("promotion_decision_digest", &R::promotion_decision_digest),
                                        opt("lineage_root_digest", &R::lineage_root_digest)};
};

// ---- execution policy ----

template <>
struct RecordSpec<tc::config::RepeatFusePolicy> {
  using R = tc::config::RepeatFusePolicy;
  static constexpr std::string_view name = "RepeatFusePolicy";
  // Every member is optional, so an empty object is a valid RepeatFusePolicy.
  static constexpr auto fields = Fields{opt("enabled", &R::enabled), opt("deny_after", &R::deny_after),
                                        opt("terminate_after", &R::terminate_after)};
};

template <>
struct RecordSpec<tc::config::EntropyWatchPolicy> {
  using R = tc::config::EntropyWatchPolicy;
  static constexpr std::string_view name = "EntropyWatchPolicy";
  // The two ratios use opt_ppm, so null there reads as absent; enabled, cooldown_turns and
  // notify_model use the plain optional reader.
  static constexpr auto fields =
      Fields{opt("enabled", &R::enabled), tc::config::fields::opt_ppm("threshold_ppm", &R::threshold_ppm),
             tc::config::fields::opt_ppm("hysteresis_ppm", &R::hysteresis_ppm),
             opt("cooldown_turns", &R::cooldown_turns), opt("notify_model", &R::notify_model)};
};

template <>
struct RecordSpec<tc::config::ExecutionPolicy> {
  using R = tc::config::ExecutionPolicy;
  static constexpr std::string_view name = "ExecutionPolicy";
  // The two 64-bit limits go through the decimal helpers. max_context_tokens, max_turns and the
  // two nested policies use the default codecs of their member types.
  static constexpr auto fields = Fields{opt("max_context_tokens", &R::max_context_tokens),
                                        opt("max_turns", &R::max_turns),
                                        tc::config::fields::opt_u64("max_total_tokens", &R::max_total_tokens),
                                        tc::config::fields::opt_u64("max_wall_ms", &R::max_wall_ms),
                                        opt("criteria_gate_enabled", &R::criteria_gate_enabled),
                                        opt("repeat_fuse", &R::repeat_fuse),
                                        opt("entropy_watch", &R::entropy_watch)};
};

// ---- scheduler policy, resource quota, budget grant ----

template <>
struct RecordSpec<tc::config::SchedulerPolicy> {
  using R = tc::config::SchedulerPolicy;
  static constexpr std::string_view name = "SchedulerPolicy";
  // All eight weights are optional and read with their members' default codecs.
  static constexpr auto fields = Fields{opt("critical_path_weight", &R::critical_path_weight),
                                        opt("fanout_weight", &R::fanout_weight),
                                        opt("age_weight", &R::age_weight),
                                        opt("token_cost_weight", &R::token_cost_weight),
                                        opt("deadline_weight", &R::deadline_weight),
                                        opt("process_priority_weight", &R::process_priority_weight),
                                        opt("resource_pressure_weight", &R::resource_pressure_weight),
                                        opt("budget_pressure_weight", &R::budget_pressure_weight)};
};

template <>
struct RecordSpec<tc::config::RateWindow> {
  using R = tc::config::RateWindow;
  static constexpr std::string_view name = "RateWindow";
  // Both members are required: max_events through the default reader, and window_ms as a decimal
  // u64.
  static constexpr auto fields =
      Fields{req("max_events", &R::max_events), tc::config::fields::u64("window_ms", &R::window_ms)};
};

template <>
struct RecordSpec<tc::config::ResourceQuota> {
  using R = tc::config::ResourceQuota;
  static constexpr std::string_view name = "ResourceQuota";
  // All five quotas are optional and read with their members' default codecs.
  static constexpr auto fields = Fields{opt("max_concurrent_subagents", &R::max_concurrent_subagents),
                                        opt("max_total_subagents", &R::max_total_subagents),
                                        opt("max_spawn_depth", &R::max_spawn_depth),
                                        opt("max_workflow_nodes", &R::max_workflow_nodes),
                                        opt("memory_writes_per_window", &R::memory_writes_per_window)};
};

template <>
struct RecordSpec<tc::config::BudgetGrant> {
  using R = tc::config::BudgetGrant;
  static constexpr std::string_view name = "BudgetGrant";
  // reservation_id is the only required member. tokens is an optional decimal u64, while subagents
  // and rounds are plain optionals.
  static constexpr auto fields =
      Fields{req("reservation_id", &R::reservation_id), tc::config::fields::opt_u64("tokens", &R::tokens),
             opt("subagents", &R::subagents), opt("rounds", &R::rounds)};
};

// ---- signal policy ----

template <>
struct RecordSpec<tc::config::SignalPolicy> {
  using R = tc::config::SignalPolicy;
  static constexpr std::string_view name = "SignalPolicy";
  // queue_max is required in this input form, and ttl_ms is an optional decimal u64.
  static constexpr auto fields = Fields{req("queue_max", &R::queue_max), tc::config::fields::opt_u64("ttl_ms", &R::ttl_ms),
                                        opt("deadline_escalation", &R::deadline_escalation)};
};

// ---- governance policy ----

template <>
struct RecordSpec<tc::config::PolicyRule> {
  using R = tc::config::PolicyRule;
  static constexpr std::string_view name = "PolicyRule";
  // Both members are required, so a rule with only a tool_pattern fails to read.
  static constexpr auto fields = Fields{req("tool_pattern", &R::tool_pattern), req("action", &R::action)};
};

template <>
struct RecordSpec<tc::config::RateLimitSpec> {
  using R = tc::config::RateLimitSpec;
  static constexpr std::string_view name = "RateLimitSpec";
  // window_ms uses the same decimal u64 helper as RateWindow's member of that name.
  static constexpr auto fields = Fields{req("tool", &R::tool), req("max_calls", &R::max_calls),
                                        tc::config::fields::u64("window_ms", &R::window_ms)};
};

template <>
struct RecordSpec<tc::config::RequiredParam> {
  using R = tc::config::RequiredParam;
  static constexpr std::string_view name = "RequiredParam";
  // All three parameter constraints require tool and param_path; each adds its own members after
  // them.
  static constexpr auto fields = Fields{req("tool", &R::tool), req("param_path", &R::param_path)};
};

template <>
struct RecordSpec<tc::config::EnumParam> {
  using R = tc::config::EnumParam;
  static constexpr std::string_view name = "EnumParam";
  // values is required as well, so an enum constraint cannot leave its list out.
  static constexpr auto fields =
      Fields{req("tool", &R::tool), req("param_path", &R::param_path), req("values", &R::values)};
};

template <>
struct RecordSpec<tc::config::RangeParam> {
  using R = tc::config::RangeParam;
  static constexpr std::string_view name = "RangeParam";
  // The two bounds are each optional, so a range may give only a minimum, only a maximum, or
  // neither.
  static constexpr auto fields = Fields{req("tool", &R::tool), req("param_path", &R::param_path),
                                        opt("min_micros", &R::min_micros), opt("max_micros", &R::max_micros)};
};

// The alternative is chosen by the kind member. For example,
// {"kind":"range","tool":…,"param_path":…} reads as a RangeParam.
template <>
struct UnionSpec<tc::config::ParamConstraint> {
  static constexpr std::string_view name = "ParamConstraint";
  static constexpr std::string_view tag = "kind";
  // Position in this array gives each kind its index as a tag: required 0, enum 1, range 2.
  static constexpr std::array<std::string_view, 3> names = {"required", "enum", "range"};
  // A record's text may give the tag as its index; checkpoint state names it.
  static constexpr TagIndex index = TagIndex::ExceptValue;
};

template <>
struct RecordSpec<tc::config::GovernancePolicy> {
  using R = tc::config::GovernancePolicy;
  static constexpr std::string_view name = "GovernancePolicy";
  // default_action and hide_denied_tools are optional. The four lists use def, so each may be
  // missing and then keeps the record's default value.
  static constexpr auto fields =
      Fields{opt("default_action", &R::default_action), def("rules", &R::rules),
             def("vetoed_tools", &R::vetoed_tools),     def("rate_limits", &R::rate_limits),
             def("constraints", &R::constraints),       opt("hide_denied_tools", &R::hide_denied_tools)};
};

// ---- context policy ----

template <>
struct RecordSpec<tc::config::PressureThresholds> {
  using R = tc::config::PressureThresholds;
  static constexpr std::string_view name = "PressureThresholds";
  // All five thresholds are required ratios. The member auto_ carries a trailing underscore
  // because auto is a C++ keyword, while its wire key stays "auto".
  static constexpr auto fields = Fields{
      tc::config::fields::ppm("snip", &R::snip), tc::config::fields::ppm("micro", &R::micro),
      tc::config::fields::ppm("collapse", &R::collapse), tc::config::fields::ppm("auto", &R::auto_),
      tc::config::fields::ppm("renewal", &R::renewal)};
};

template <>
struct RecordSpec<tc::config::PromptBudget> {
  using R = tc::config::PromptBudget;
  static constexpr std::string_view name = "PromptBudget";
  // All three token counts are required. A PromptBudget object that gives only some of them fails,
  // even though ContextPolicy lets the whole budget be left out.
  static constexpr auto fields = Fields{req("prompt_overhead_tokens", &R::prompt_overhead_tokens),
                                        req("output_reserve_tokens", &R::output_reserve_tokens),
                                        req("safety_margin_tokens", &R::safety_margin_tokens)};
};

template <>
struct RecordSpec<tc::config::ContextPolicy> {
  using R = tc::config::ContextPolicy;
  static constexpr std::string_view name = "ContextPolicy";
  // pressure_thresholds_ppm is optional as a whole, but once given it is a PressureThresholds and
  // needs all five of its ratios. The other three ratios here use opt_ppm, so null reads as
  // absent.
  static constexpr auto fields = Fields{
      opt("pressure_thresholds_ppm", &R::pressure_thresholds_ppm),
      tc::config::fields::opt_ppm("target_after_compress_ppm", &R::target_after_compress_ppm),
      opt("preserve_recent_turns", &R::preserve_recent_turns),
      tc::config::fields::opt_ppm("renewal_carryover_ppm", &R::renewal_carryover_ppm),
      opt("collapse_old_assistant_narration", &R::collapse_old_assistant_narration),
      opt("idle_micro_compact_minutes", &R::idle_micro_compact_minutes),
      tc::config::fields::opt_ppm("knowledge_budget_ppm", &R::knowledge_budget_ppm),
      opt("prompt_budget", &R::prompt_budget)};
};

// ---- recovery and payload policies ----

template <>
struct RecordSpec<tc::config::TailBoundsPolicy> {
  using R = tc::config::TailBoundsPolicy;
  static constexpr std::string_view name = "TailBoundsPolicy";
  // All four tail bounds are optional decimal u64 values, so any subset of the record and byte
  // bounds can be given.
  static constexpr auto fields = Fields{
      tc::config::fields::opt_u64("soft_records", &R::soft_records), tc::config::fields::opt_u64("hard_records", &R::hard_records),
      tc::config::fields::opt_u64("soft_bytes", &R::soft_bytes), tc::config::fields::opt_u64("hard_bytes", &R::hard_bytes)};
};

template <>
struct RecordSpec<tc::config::RecoveryPolicy> {
  using R = tc::config::RecoveryPolicy;
  static constexpr std::string_view name = "RecoveryPolicy";
  // Both attempt counts and the nested tail_bounds are optional.
  static constexpr auto fields = Fields{opt("provider_recovery_attempts", &R::provider_recovery_attempts),
                                        opt("output_recovery_attempts", &R::output_recovery_attempts),
                                        opt("tail_bounds", &R::tail_bounds)};
};

template <>
struct RecordSpec<tc::config::PayloadPolicy> {
  using R = tc::config::PayloadPolicy;
  static constexpr std::string_view name = "PayloadPolicy";
  static constexpr auto fields =
      Fields{opt("inline_threshold_bytes", &R::inline_threshold_bytes), opt("preview_bytes", &R::preview_bytes)};
};

// ---- kernel limits ----

template <>
struct RecordSpec<tc::config::CollectionLimits> {
  using R = tc::config::CollectionLimits;
  static constexpr std::string_view name = "CollectionLimits";
  // One optional limit per collection; KernelLimits holds this record under collection_limits.
  static constexpr auto fields =
      Fields{opt("tool_catalog", &R::tool_catalog),         opt("skill_catalog", &R::skill_catalog),
             opt("knowledge_entries", &R::knowledge_entries), opt("initial_messages", &R::initial_messages),
             opt("capability_grants", &R::capability_grants), opt("governance_rules", &R::governance_rules)};
};

template <>
struct RecordSpec<tc::config::KernelLimits> {
  using R = tc::config::KernelLimits;
  static constexpr std::string_view name = "KernelLimits";
  // Every member is optional, including the nested collection_limits record.
  static constexpr auto fields =
      Fields{opt("max_input_bytes", &R::max_input_bytes), opt("max_json_depth", &R::max_json_depth),
             opt("max_collection_entries", &R::max_collection_entries),
             opt("collection_limits", &R::collection_limits)};
};

// ---- memory ----

template <>
struct RecordSpec<tc::config::MemoryCapabilities> {
  using R = tc::config::MemoryCapabilities;
  static constexpr std::string_view name = "MemoryCapabilities";
  // def keeps a missing flag false. write_memory_access_binding in fields.cpp writes only the
  // flags that are true, so a binding it writes reads back equal: {} gives read false and write
  // false.
  static constexpr auto fields = Fields{def("read", &R::read), def("write", &R::write)};
};

template <>
struct RecordSpec<tc::config::MemoryAccessBinding> {
  using R = tc::config::MemoryAccessBinding;
  static constexpr std::string_view name = "MemoryAccessBinding";
  // capabilities is required, so a binding must carry the key even when it grants nothing, as in
  // "capabilities": {}.
  static constexpr auto fields =
      Fields{req("binding_id", &R::binding_id), req("capabilities", &R::capabilities)};
};

template <>
struct RecordSpec<tc::config::MemoryPolicy> {
  using R = tc::config::MemoryPolicy;
  static constexpr std::string_view name = "MemoryPolicy";
  // promotion_recall_threshold is the only member read as a decimal u64; the others use their
  // default codecs.
  static constexpr auto fields =
      Fields{opt("stale_warning_days", &R::stale_warning_days), opt("retrieval_top_k", &R::retrieval_top_k),
             opt("validation_enabled", &R::validation_enabled), opt("max_content_bytes", &R::max_content_bytes),
             opt("max_name_length", &R::max_name_length),
             tc::config::fields::opt_u64("promotion_recall_threshold", &R::promotion_recall_threshold)};
};

// ---- feature policy ----

template <>
struct RecordSpec<tc::config::FeaturePolicy> {
  using R = tc::config::FeaturePolicy;
  static constexpr std::string_view name = "FeaturePolicy";
  // All four switches and lists are optional.
  static constexpr auto fields =
      Fields{opt("memory_enabled", &R::memory_enabled), opt("knowledge_enabled", &R::knowledge_enabled),
             opt("plan_tool_enabled", &R::plan_tool_enabled),
             opt("stable_core_tool_ids", &R::stable_core_tool_ids)};
};

// ---- catalogues ----

template <>
struct RecordSpec<tc::config::SkillMetadata> {
  using R = tc::config::SkillMetadata;
  static constexpr std::string_view name = "SkillMetadata";
  // Only name is required. description and the two lists use def, while when_to_use, effort and
  // estimated_tokens are plain optionals.
  static constexpr auto fields = Fields{req("name", &R::name),
                                        def("description", &R::description),
                                        opt("when_to_use", &R::when_to_use),
                                        def("allowed_tools", &R::allowed_tools),
                                        def("capability_grants", &R::capability_grants),
                                        opt("effort", &R::effort),
                                        opt("estimated_tokens", &R::estimated_tokens)};
};

template <>
struct RecordSpec<tc::config::MilestonePhase> {
  using R = tc::config::MilestonePhase;
  static constexpr std::string_view name = "MilestonePhase";
  // unlocks uses def, so a phase may leave it out and keep the default.
  static constexpr auto fields = Fields{req("phase_id", &R::phase_id), def("unlocks", &R::unlocks)};
};

template <>
struct RecordSpec<tc::config::VerificationContract> {
  using R = tc::config::VerificationContract;
  static constexpr std::string_view name = "VerificationContract";
  // Both members are required; phases cannot be left out, unlike the def lists elsewhere.
  static constexpr auto fields = Fields{req("contract_id", &R::contract_id), req("phases", &R::phases)};
};

template <>
struct RecordSpec<tc::config::HostEffectSupport> {
  using R = tc::config::HostEffectSupport;
  static constexpr std::string_view name = "HostEffectSupport";
  // supported is required, and HostEffectSupport is itself the one required member of
  // OperationConfig.
  static constexpr auto fields = Fields{req("supported", &R::supported)};
};

// ---- the document and its wrapper ----

template <>
struct RecordSpec<tc::config::OperationConfig> {
  using R = tc::config::OperationConfig;
  static constexpr std::string_view name = "OperationConfig";
  // host_effect_support is the only required member. Every other section may be omitted, and the
  // three catalogues use def, so the smallest accepted document is {"host_effect_support":
  // {"supported": X}}.
  static constexpr auto fields = Fields{opt("artifact_set_binding", &R::artifact_set_binding),
                                        opt("execution_policy", &R::execution_policy),
                                        opt("governance_policy", &R::governance_policy),
                                        opt("scheduler_policy", &R::scheduler_policy),
                                        opt("resource_quota", &R::resource_quota),
                                        opt("budget_grant", &R::budget_grant),
                                        opt("signal_policy", &R::signal_policy),
                                        opt("context_policy", &R::context_policy),
                                        opt("recovery_policy", &R::recovery_policy),
                                        opt("payload_policy", &R::payload_policy),
                                        opt("kernel_limits", &R::kernel_limits),
                                        opt("memory_access", &R::memory_access),
                                        opt("memory_policy", &R::memory_policy),
                                        def("tool_catalog", &R::tool_catalog),
                                        def("skill_catalog", &R::skill_catalog),
                                        def("verification_contracts", &R::verification_contracts),
                                        opt("feature_policy", &R::feature_policy),
                                        req("host_effect_support", &R::host_effect_support)};
};

template <>
struct RecordSpec<tc::config::ConfigureOperation> {
  using R = tc::config::ConfigureOperation;
  static constexpr std::string_view name = "ConfigureOperation";
  // The wrapper holds the whole configuration under its single required key, config.
  static constexpr auto fields = Fields{req("config", &R::config)};
};

}  // namespace tc::json
