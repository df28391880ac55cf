/*
 * Declares the JSON field layout of every resolved policy and defines the readers declared in
 * resolved.hpp. Compile-time checks require each resolved record to give every member a field and
 * to list exactly the field names of its unresolved counterpart. Every policy reader ends in
 * read_in, which maps the ReadForm to a source family and fixes the null word to UnitValue, so a
 * refusal names null the same way from every entry point. Sources embedded in other records reach
 * read_resolved_operation_config_from through the Codec in resolved.hpp. ResolvedConfiguration's
 * Codec rereads a value-family source as buffered content, so its payload is always read in the
 * record form.
 */
#include "runtime/kernel/wire/config/resolved.hpp"

#include <utility>

#include "json/record_impl.hpp"
#include "json/record_members.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/config/readers.hpp"
#include "runtime/kernel/wire/config/writer.hpp"

// The resolved records' declarations are private to this reader: the resolved form is
// written by writer.hpp, and only this file reads it.
namespace tc::json {

namespace rf = tc::config::fields;

// All three fuse fields are required, so a resolved fuse with a missing key is refused rather than
// filled in. The order of this list is compared with RepeatFusePolicy's by the static_assert
// further down.
template <>
struct RecordSpec<tc::config::ResolvedRepeatFuse> {
  using R = tc::config::ResolvedRepeatFuse;
  static constexpr std::string_view name = "ResolvedRepeatFuse";
  static constexpr auto fields =
      Fields{req("enabled", &R::enabled), req("deny_after", &R::deny_after), req("terminate_after", &R::terminate_after)};
};

template <>
struct RecordSpec<tc::config::ResolvedEntropyWatch> {
  using R = tc::config::ResolvedEntropyWatch;
  static constexpr std::string_view name = "ResolvedEntropyWatch";
  // The two ratio fields go through rf::ppm, so once read they hold parts per million in
  // 0..=1000000. cooldown_turns is a plain count and goes through req.
  static constexpr auto fields = Fields{req("enabled", &R::enabled), rf::ppm("threshold_ppm", &R::threshold_ppm),
                                        rf::ppm("hysteresis_ppm", &R::hysteresis_ppm),
                                        req("cooldown_turns", &R::cooldown_turns), req("notify_model", &R::notify_model)};
};

template <>
struct RecordSpec<tc::config::ResolvedExecutionPolicy> {
  using R = tc::config::ResolvedExecutionPolicy;
  static constexpr std::string_view name = "ResolvedExecutionPolicy";
  // The token total uses the u64 codec. max_wall_ms stays optional in C++, but element_required
  // means its key must be written, with null standing for none.
  static constexpr auto fields = Fields{req("max_context_tokens", &R::max_context_tokens),
                                        req("max_turns", &R::max_turns),
                                        rf::u64("max_total_tokens", &R::max_total_tokens),
                                        rf::opt_u64("max_wall_ms", &R::max_wall_ms).element_required(),
                                        req("criteria_gate_enabled", &R::criteria_gate_enabled),
                                        req("repeat_fuse", &R::repeat_fuse),
                                        req("entropy_watch", &R::entropy_watch)};
};

template <>
struct RecordSpec<tc::config::ResolvedGovernancePolicy> {
  using R = tc::config::ResolvedGovernancePolicy;
  static constexpr std::string_view name = "ResolvedGovernancePolicy";
  // Only hide_denied_tools is declared with def, so it is the one governance field the source may
  // leave off. The lists and the default action must be present.
  static constexpr auto fields =
      Fields{req("default_action", &R::default_action), req("rules", &R::rules),
             req("vetoed_tools", &R::vetoed_tools),     req("rate_limits", &R::rate_limits),
             req("constraints", &R::constraints),       def("hide_denied_tools", &R::hide_denied_tools)};
};

template <>
struct RecordSpec<tc::config::ResolvedSchedulerPolicy> {
  using R = tc::config::ResolvedSchedulerPolicy;
  static constexpr std::string_view name = "ResolvedSchedulerPolicy";
  // The first four weights are required. The last four use def and may be left off.
  static constexpr auto fields = Fields{req("critical_path_weight", &R::critical_path_weight),
                                        req("fanout_weight", &R::fanout_weight),
                                        req("age_weight", &R::age_weight),
                                        req("token_cost_weight", &R::token_cost_weight),
                                        def("deadline_weight", &R::deadline_weight),
                                        def("process_priority_weight", &R::process_priority_weight),
                                        def("resource_pressure_weight", &R::resource_pressure_weight),
                                        def("budget_pressure_weight", &R::budget_pressure_weight)};
};

template <>
struct RecordSpec<tc::config::ResolvedSignalPolicy> {
  using R = tc::config::ResolvedSignalPolicy;
  static constexpr std::string_view name = "ResolvedSignalPolicy";
  // ttl_ms follows the same rule as max_wall_ms: the key must stand, and null gives no value.
  static constexpr auto fields = Fields{req("queue_max", &R::queue_max),
                                        rf::opt_u64("ttl_ms", &R::ttl_ms).element_required(),
                                        req("deadline_escalation", &R::deadline_escalation)};
};

template <>
struct RecordSpec<tc::config::ResolvedContextPolicy> {
  using R = tc::config::ResolvedContextPolicy;
  static constexpr std::string_view name = "ResolvedContextPolicy";
  // pressure_thresholds_ppm and prompt_budget are nested records read by their own declarations.
  // The three scalar ratios use rf::ppm.
  static constexpr auto fields = Fields{req("pressure_thresholds_ppm", &R::pressure_thresholds_ppm),
                                        rf::ppm("target_after_compress_ppm", &R::target_after_compress_ppm),
                                        req("preserve_recent_turns", &R::preserve_recent_turns),
                                        rf::ppm("renewal_carryover_ppm", &R::renewal_carryover_ppm),
                                        req("collapse_old_assistant_narration", &R::collapse_old_assistant_narration),
                                        req("idle_micro_compact_minutes", &R::idle_micro_compact_minutes),
                                        rf::ppm("knowledge_budget_ppm", &R::knowledge_budget_ppm),
                                        req("prompt_budget", &R::prompt_budget)};
};

template <>
struct RecordSpec<tc::config::TailBounds> {
  using R = tc::config::TailBounds;
  static constexpr std::string_view name = "TailBounds";
  // All four tail bounds are 64-bit counts, read through rf::u64 rather than the generic req.
  static constexpr auto fields = Fields{rf::u64("soft_records", &R::soft_records), rf::u64("hard_records", &R::hard_records),
                                        rf::u64("soft_bytes", &R::soft_bytes), rf::u64("hard_bytes", &R::hard_bytes)};
};

template <>
struct RecordSpec<tc::config::ResolvedRecoveryPolicy> {
  using R = tc::config::ResolvedRecoveryPolicy;
  static constexpr std::string_view name = "ResolvedRecoveryPolicy";
  // The two attempt counts are u8 members, so any value above 255 cannot be held.
  static constexpr auto fields = Fields{req("provider_recovery_attempts", &R::provider_recovery_attempts),
                                        req("output_recovery_attempts", &R::output_recovery_attempts),
                                        req("tail_bounds", &R::tail_bounds)};
};

template <>
struct RecordSpec<tc::config::ResolvedPayloadPolicy> {
  using R = tc::config::ResolvedPayloadPolicy;
  static constexpr std::string_view name = "ResolvedPayloadPolicy";
  static constexpr auto fields =
      Fields{req("inline_threshold_bytes", &R::inline_threshold_bytes), req("preview_bytes", &R::preview_bytes)};
};

template <>
struct RecordSpec<tc::config::ResolvedCollectionLimits> {
  using R = tc::config::ResolvedCollectionLimits;
  static constexpr std::string_view name = "ResolvedCollectionLimits";
  static constexpr auto fields =
      Fields{req("tool_catalog", &R::tool_catalog),         req("skill_catalog", &R::skill_catalog),
             req("knowledge_entries", &R::knowledge_entries), req("initial_messages", &R::initial_messages),
             req("capability_grants", &R::capability_grants), req("governance_rules", &R::governance_rules)};
};

template <>
struct RecordSpec<tc::config::ResolvedKernelLimits> {
  using R = tc::config::ResolvedKernelLimits;
  static constexpr std::string_view name = "ResolvedKernelLimits";
  // collection_limits nests the six per-collection limits as a required record.
  static constexpr auto fields =
      Fields{req("max_input_bytes", &R::max_input_bytes), req("max_json_depth", &R::max_json_depth),
             req("max_collection_entries", &R::max_collection_entries),
             req("collection_limits", &R::collection_limits)};
};

template <>
struct RecordSpec<tc::config::ResolvedMemoryPolicy> {
  using R = tc::config::ResolvedMemoryPolicy;
  static constexpr std::string_view name = "ResolvedMemoryPolicy";
  // promotion_recall_threshold must be written even when it holds nothing, as null.
  static constexpr auto fields =
      Fields{req("stale_warning_days", &R::stale_warning_days), req("retrieval_top_k", &R::retrieval_top_k),
             req("validation_enabled", &R::validation_enabled), req("max_content_bytes", &R::max_content_bytes),
             req("max_name_length", &R::max_name_length),
             rf::opt_u64("promotion_recall_threshold", &R::promotion_recall_threshold).element_required()};
};

template <>
struct RecordSpec<tc::config::ResolvedFeaturePolicy> {
  using R = tc::config::ResolvedFeaturePolicy;
  static constexpr std::string_view name = "ResolvedFeaturePolicy";
  static constexpr auto fields =
      Fields{req("memory_enabled", &R::memory_enabled), req("knowledge_enabled", &R::knowledge_enabled),
             req("plan_tool_enabled", &R::plan_tool_enabled), req("stable_core_tool_ids", &R::stable_core_tool_ids)};
};

// Element 0 may be left off an array; the grant and the memory binding must stand (null for
// none).
template <>
struct RecordSpec<tc::config::ResolvedOperationConfig> {
  using R = tc::config::ResolvedOperationConfig;
  static constexpr std::string_view name = "ResolvedOperationConfig";
  // Eighteen fields, matching the header's member count. Their order is checked against
  // kOperationConfigFields below, so adding, removing or moving a field here breaks the build
  // until both lists agree.
  static constexpr auto fields = Fields{opt("artifact_set_binding", &R::artifact_set_binding),
                                        req("execution_policy", &R::execution_policy),
                                        req("governance_policy", &R::governance_policy),
                                        req("scheduler_policy", &R::scheduler_policy),
                                        req("resource_quota", &R::resource_quota),
                                        opt("budget_grant", &R::budget_grant).element_required(),
                                        req("signal_policy", &R::signal_policy),
                                        req("context_policy", &R::context_policy),
                                        req("recovery_policy", &R::recovery_policy),
                                        req("payload_policy", &R::payload_policy),
                                        req("kernel_limits", &R::kernel_limits),
                                        opt("memory_access", &R::memory_access).element_required(),
                                        req("memory_policy", &R::memory_policy),
                                        req("tool_catalog", &R::tool_catalog),
                                        req("skill_catalog", &R::skill_catalog),
                                        req("verification_contracts", &R::verification_contracts),
                                        req("feature_policy", &R::feature_policy),
                                        req("host_effect_support", &R::host_effect_support)};
};

}  // namespace tc::json

// The resolved records are the configuration a checkpoint carries: every member has a field.
TC_CHECK_RECORD_MEMBERS(tc::config::ResolvedCollectionLimits)
TC_CHECK_RECORD_MEMBERS(tc::config::ResolvedContextPolicy)
TC_CHECK_RECORD_MEMBERS(tc::config::ResolvedEntropyWatch)
TC_CHECK_RECORD_MEMBERS(tc::config::ResolvedExecutionPolicy)
TC_CHECK_RECORD_MEMBERS(tc::config::ResolvedFeaturePolicy)
TC_CHECK_RECORD_MEMBERS(tc::config::ResolvedGovernancePolicy)
TC_CHECK_RECORD_MEMBERS(tc::config::ResolvedKernelLimits)
TC_CHECK_RECORD_MEMBERS(tc::config::ResolvedMemoryPolicy)
TC_CHECK_RECORD_MEMBERS(tc::config::ResolvedOperationConfig)
TC_CHECK_RECORD_MEMBERS(tc::config::ResolvedPayloadPolicy)
TC_CHECK_RECORD_MEMBERS(tc::config::ResolvedRecoveryPolicy)
TC_CHECK_RECORD_MEMBERS(tc::config::ResolvedRepeatFuse)
TC_CHECK_RECORD_MEMBERS(tc::config::ResolvedSchedulerPolicy)
TC_CHECK_RECORD_MEMBERS(tc::config::ResolvedSignalPolicy)
TC_CHECK_RECORD_MEMBERS(tc::config::TailBounds)

namespace tc::config {

// Pairs with the TC_RECORD_MEMBERS declaration inside ResolvedOperationConfig in types.hpp.
TC_RECORD_MEMBERS_DEFINE(ResolvedOperationConfig);

namespace {

// One set of field names per policy: the resolved records accept exactly the names of their
// unresolved counterparts, in the same order.
template <class Resolved, class Unresolved>
constexpr bool same_names() {
  // The two ordered name lists are compared whole. Renaming or reordering a field in one spec
  // without the other makes the matching static_assert fail.
  return json::record_field_names<Resolved>() == json::record_field_names<Unresolved>();
}
// Each assertion ties one resolved record to its input form, so the resolved form accepts the same
// keys the host writes in a configure_operation input.
static_assert(same_names<ResolvedRepeatFuse, RepeatFusePolicy>());
static_assert(same_names<ResolvedEntropyWatch, EntropyWatchPolicy>());
static_assert(same_names<ResolvedExecutionPolicy, ExecutionPolicy>());
static_assert(same_names<ResolvedGovernancePolicy, GovernancePolicy>());
static_assert(same_names<ResolvedSchedulerPolicy, SchedulerPolicy>());
static_assert(same_names<ResolvedSignalPolicy, SignalPolicy>());
static_assert(same_names<ResolvedContextPolicy, ContextPolicy>());
// TailBounds has no Resolved prefix, but its counterpart is TailBoundsPolicy.
static_assert(same_names<TailBounds, TailBoundsPolicy>());
static_assert(same_names<ResolvedRecoveryPolicy, RecoveryPolicy>());
static_assert(same_names<ResolvedPayloadPolicy, PayloadPolicy>());
static_assert(same_names<ResolvedCollectionLimits, CollectionLimits>());
static_assert(same_names<ResolvedKernelLimits, KernelLimits>());
static_assert(same_names<ResolvedMemoryPolicy, MemoryPolicy>());
static_assert(same_names<ResolvedFeaturePolicy, FeaturePolicy>());
static_assert(same_names<ResolvedOperationConfig, OperationConfig>());
// This also pins the top-level names to kOperationConfigFields, not only to OperationConfig's
// spec.
static_assert(json::record_field_names<ResolvedOperationConfig>() == kOperationConfigFields);
// Both payloads carry a single "config" field.
static_assert(same_names<ResolvedConfiguration, ConfigureOperation>());

// The record form reads buffered Content, which keeps the text's order and repeated keys. The
// state form reads a parsed Value. For example, ReadForm::State gives Family::Value.
json::Family family_of(ReadForm form) { return form == ReadForm::Record ? json::Family::Content : json::Family::Value; }

// Shared by every reader below: it picks the family for the form and always uses the UnitValue
// null word, whatever the caller's source used.
template <class T>
json::Read<T> read_in(const json::Json& json, ReadForm form) {
  return json::read_tree<T>(json, family_of(form), json::NullWord::UnitValue);
}

}  // namespace

// Reads into a local and moves it into out only after success, so a refusal leaves out as it was.
Status<json::Error> read_resolved_operation_config_from(json::Source& s, ResolvedOperationConfig& out) {
  // The configuration's refusals say "unit value" whatever the surrounding record says.
  ResolvedOperationConfig read{};
  // with_null_word limits the UnitValue wording to this read. Fields after the configuration in
  // the enclosing record keep the source's own null word.
  TC_TRY(json::with_null_word(s, json::NullWord::UnitValue, [&] { return json::read_record(s, read); }));
  out = std::move(read);
  return Ok{};
}

// Record form: the content of a configure_operation payload.
json::Read<ResolvedOperationConfig> read_resolved_operation_config(const json::Json& content) {
  return read_in<ResolvedOperationConfig>(content, ReadForm::Record);
}
// State form: a value taken from a checkpoint's parsed logical state.
json::Read<ResolvedOperationConfig> read_resolved_operation_config_value(const json::Json& value) {
  return read_in<ResolvedOperationConfig>(value, ReadForm::State);
}
// Read through read_content, so the payload is taken in the record form.
json::Read<ResolvedConfiguration> read_resolved_configuration(const json::Json& content) {
  return json::read_content<ResolvedConfiguration>(content, json::NullWord::UnitValue);
}

// Each generated reader passes the caller's form straight to read_in, so one declaration serves
// both record text and checkpoint state.
#define TC_RESOLVED_READER(fn, T) \
  json::Read<T> fn(const json::Json& json, ReadForm form) { return read_in<T>(json, form); }
TC_RESOLVED_READER(read_resolved_execution_policy, ResolvedExecutionPolicy)
TC_RESOLVED_READER(read_resolved_repeat_fuse, ResolvedRepeatFuse)
TC_RESOLVED_READER(read_resolved_entropy_watch, ResolvedEntropyWatch)
TC_RESOLVED_READER(read_resolved_governance_policy, ResolvedGovernancePolicy)
TC_RESOLVED_READER(read_resolved_scheduler_policy, ResolvedSchedulerPolicy)
TC_RESOLVED_READER(read_resolved_context_policy, ResolvedContextPolicy)
TC_RESOLVED_READER(read_resolved_recovery_policy, ResolvedRecoveryPolicy)
TC_RESOLVED_READER(read_tail_bounds, TailBounds)
TC_RESOLVED_READER(read_resolved_payload_policy, ResolvedPayloadPolicy)
TC_RESOLVED_READER(read_resolved_signal_policy, ResolvedSignalPolicy)
TC_RESOLVED_READER(read_resolved_kernel_limits, ResolvedKernelLimits)
TC_RESOLVED_READER(read_resolved_collection_limits, ResolvedCollectionLimits)
TC_RESOLVED_READER(read_resolved_memory_policy, ResolvedMemoryPolicy)
TC_RESOLVED_READER(read_resolved_feature_policy, ResolvedFeaturePolicy)
#undef TC_RESOLVED_READER

#define TC_STATE_READER(fn, T) \
  json::Read<T> fn(const json::Json& value) { return read_in<T>(value, ReadForm::State); }
TC_STATE_READER(read_artifact_set_binding_value, std::optional<ArtifactSetBinding>)
TC_STATE_READER(read_resource_quota_value, ResourceQuota)
TC_STATE_READER(read_budget_grant_value, std::optional<BudgetGrant>)
TC_STATE_READER(read_rate_window_value, std::optional<RateWindow>)
TC_STATE_READER(read_memory_capabilities_value, MemoryCapabilities)
TC_STATE_READER(read_milestone_phase_value, std::vector<MilestonePhase>)
TC_STATE_READER(read_supported_effect_kinds_value, std::vector<HostEffectKind>)
TC_STATE_READER(read_content_digest_value, wire::ContentDigest)
#undef TC_STATE_READER

}  // namespace tc::config

namespace tc::json {

// Delegates to write_operation_config, so an embedded configuration is written exactly as the
// stand-alone writer produces it.
Json Codec<tc::config::ResolvedOperationConfig>::to_value(const tc::config::ResolvedOperationConfig& c) {
  return tc::config::write_operation_config(c);
}

// A Content source is read in place. A Value source is first turned into buffered content, so
// record-form rules such as the refusal of repeated keys apply either way.
Status<Error> Codec<tc::config::ResolvedConfiguration>::read(Source& s, tc::config::ResolvedConfiguration& out) {
  if (s.family() != Family::Value) return read_record(s, out);
  // Takes the parsed value out of the source. A failure returns from this function before any of
  // out is written.
  TC_TRY_ASSIGN(Json payload, s.take_value());
  TreeSource content(payload, Family::Content);
  // Carries the caller's null word into the new source, so refusals keep the wording the caller
  // asked for.
  content.null_word = s.null_word;
  return read_record(content, out);
}

}  // namespace tc::json

TC_JSON_RECORD_CODEC(tc::config::ResolvedRepeatFuse)
TC_JSON_RECORD_CODEC(tc::config::ResolvedEntropyWatch)
TC_JSON_RECORD_CODEC(tc::config::ResolvedExecutionPolicy)
TC_JSON_RECORD_CODEC(tc::config::ResolvedGovernancePolicy)
TC_JSON_RECORD_CODEC(tc::config::ResolvedSchedulerPolicy)
TC_JSON_RECORD_CODEC(tc::config::ResolvedSignalPolicy)
TC_JSON_RECORD_CODEC(tc::config::ResolvedContextPolicy)
TC_JSON_RECORD_CODEC(tc::config::TailBounds)
TC_JSON_RECORD_CODEC(tc::config::ResolvedRecoveryPolicy)
TC_JSON_RECORD_CODEC(tc::config::ResolvedPayloadPolicy)
TC_JSON_RECORD_CODEC(tc::config::ResolvedCollectionLimits)
TC_JSON_RECORD_CODEC(tc::config::ResolvedKernelLimits)
TC_JSON_RECORD_CODEC(tc::config::ResolvedMemoryPolicy)
TC_JSON_RECORD_CODEC(tc::config::ResolvedFeaturePolicy)
TC_JSON_RECORD_CODEC(tc::config::ResolvedOperationConfig)
TC_JSON_RECORD_CODEC(tc::config::ResolvedConfiguration)
