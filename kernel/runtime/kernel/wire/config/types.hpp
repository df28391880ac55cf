// The operation configuration: the input form `OperationConfig` that a configure_operation
// input carries (every member policy with optional fields) and the resolved form
// `ResolvedOperationConfig` (every field set) that resolution produces and the genesis
// record and checkpoints freeze. Plain values; copies are whole copies.
//
// Ratios (`_ppm`) are held as u32 parts per million, 0..=1000000 once read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/kernel/wire/config/binding_types.hpp"
#include "types/capability.hpp"
#include "types/effect_kind.hpp"
#include "types/tool_schema.hpp"
#include "util/special_members.hpp"
#include "util/variant_members.hpp"

namespace tc::config {

// ---- refusals ----

enum class RefusalCategory : std::uint8_t { Configuration, Bound };

// The refusal of resolution, of every validator and of a live patch.
struct ConfigRefusal {
  // The text of the refusal, reported to whoever sent the configuration.
  std::string message;
  // Configuration unless the producer marks the refusal as a Bound breach.
  RefusalCategory category = RefusalCategory::Configuration;
  friend bool operator==(const ConfigRefusal&, const ConfigRefusal&) = default;
};

// Resolution, validators and live patches return either the value or a ConfigRefusal.
template <class T>
using Checked = Result<T, ConfigRefusal>;

// ---- absolute bounds ----

struct AbsoluteInputBounds {
  // Default ceilings for the kernel limits. Per resolve.hpp, the kernel limits can only tighten
  // these bounds, so a kernel max_input_bytes of 20000000 cannot rise above 16777216.
  std::uint32_t absolute_max_input_bytes = 16777216;
  std::uint32_t absolute_max_collection_entries = 65536;
  // A u16, matching KernelLimits::max_json_depth.
  std::uint16_t absolute_max_json_depth = 64;
  friend bool operator==(const AbsoluteInputBounds&, const AbsoluteInputBounds&) = default;
};

// ---- execution policy ----

struct RepeatFusePolicy {
  // Input form: each member left absent is completed from the default configuration during
  // resolution.
  std::optional<bool> enabled;
  std::optional<std::uint32_t> deny_after;
  std::optional<std::uint32_t> terminate_after;
  friend bool operator==(const RepeatFusePolicy&, const RepeatFusePolicy&) = default;
};

struct EntropyWatchPolicy {
  std::optional<bool> enabled;
  std::optional<std::uint32_t> threshold_ppm;
  std::optional<std::uint32_t> hysteresis_ppm;
  std::optional<std::uint32_t> cooldown_turns;
  std::optional<bool> notify_model;
  friend bool operator==(const EntropyWatchPolicy&, const EntropyWatchPolicy&) = default;
};

// The nested fuse and entropy policies are optional as a whole, and so are their fields. An absent
// fuse and a fuse with every field absent are both completed from defaults.
struct ExecutionPolicy {
  std::optional<std::uint32_t> max_context_tokens;
  std::optional<std::uint32_t> max_turns;
  std::optional<std::uint64_t> max_total_tokens;
  std::optional<std::uint64_t> max_wall_ms;
  std::optional<bool> criteria_gate_enabled;
  std::optional<RepeatFusePolicy> repeat_fuse;
  std::optional<EntropyWatchPolicy> entropy_watch;
  friend bool operator==(const ExecutionPolicy&, const ExecutionPolicy&) = default;
};

// Resolved form: every field is set. The zero defaults only serve default construction, before
// resolution or reading fills the record.
struct ResolvedRepeatFuse {
  bool enabled = false;
  std::uint32_t deny_after = 0;
  std::uint32_t terminate_after = 0;
  friend bool operator==(const ResolvedRepeatFuse&, const ResolvedRepeatFuse&) = default;
};

struct ResolvedEntropyWatch {
  bool enabled = false;
  std::uint32_t threshold_ppm = 0;
  std::uint32_t hysteresis_ppm = 0;
  std::uint32_t cooldown_turns = 0;
  bool notify_model = false;
  friend bool operator==(const ResolvedEntropyWatch&, const ResolvedEntropyWatch&) = default;
};

struct ResolvedExecutionPolicy {
  std::uint32_t max_context_tokens = 0;
  std::uint32_t max_turns = 0;
  std::uint64_t max_total_tokens = 0;
  // Stays optional after resolution. When written, the key must stand, with null standing for
  // none.
  std::optional<std::uint64_t> max_wall_ms;
  bool criteria_gate_enabled = false;
  ResolvedRepeatFuse repeat_fuse;
  ResolvedEntropyWatch entropy_watch;
  friend bool operator==(const ResolvedExecutionPolicy&, const ResolvedExecutionPolicy&) = default;
};

// ---- scheduler policy, resource quota, budget grant ----

struct SchedulerPolicy {
  std::optional<std::uint32_t> critical_path_weight;
  std::optional<std::uint32_t> fanout_weight;
  std::optional<std::uint32_t> age_weight;
  std::optional<std::uint32_t> token_cost_weight;
  std::optional<std::uint32_t> deadline_weight;
  std::optional<std::uint32_t> process_priority_weight;
  std::optional<std::uint32_t> resource_pressure_weight;
  std::optional<std::uint32_t> budget_pressure_weight;
  friend bool operator==(const SchedulerPolicy&, const SchedulerPolicy&) = default;
};

struct ResolvedSchedulerPolicy {
  std::uint32_t critical_path_weight = 0;
  std::uint32_t fanout_weight = 0;
  std::uint32_t age_weight = 0;
  std::uint32_t token_cost_weight = 0;
  std::uint32_t deadline_weight = 0;
  std::uint32_t process_priority_weight = 0;
  std::uint32_t resource_pressure_weight = 0;
  std::uint32_t budget_pressure_weight = 0;
  friend bool operator==(const ResolvedSchedulerPolicy&, const ResolvedSchedulerPolicy&) = default;
};

// Both members are plain values. A window given at all must carry both.
struct RateWindow {
  std::uint32_t max_events = 0;
  std::uint64_t window_ms = 0;
  friend bool operator==(const RateWindow&, const RateWindow&) = default;
};

// One record for the input and the resolved form; an absent cap is no cap.
struct ResourceQuota {
  std::optional<std::uint32_t> max_concurrent_subagents;
  std::optional<std::uint32_t> max_total_subagents;
  std::optional<std::uint32_t> max_spawn_depth;
  std::optional<std::uint32_t> max_workflow_nodes;
  // An absent window imposes no write-rate cap, following the quota's rule for absent caps.
  std::optional<RateWindow> memory_writes_per_window;
  friend bool operator==(const ResourceQuota&, const ResourceQuota&) = default;
};

// The configuration's grant (distinct from the scheduler state's parent/child grant).
struct BudgetGrant {
  // The only member of a grant that cannot be absent.
  std::string reservation_id;
  // Each absent amount leaves that resource out of the grant.
  std::optional<std::uint64_t> tokens;
  std::optional<std::uint32_t> subagents;
  std::optional<std::uint32_t> rounds;
  friend bool operator==(const BudgetGrant&, const BudgetGrant&) = default;
};

// ---- signal policy ----

struct SignalPolicy {
  // queue_max has no absent state, even in this input form, unlike the other input policies'
  // members.
  std::uint32_t queue_max = 0;
  std::optional<std::uint64_t> ttl_ms;
  std::optional<bool> deadline_escalation;
  friend bool operator==(const SignalPolicy&, const SignalPolicy&) = default;
};

struct ResolvedSignalPolicy {
  std::uint32_t queue_max = 0;
  // Stays optional in the resolved form and, like max_wall_ms, is written as null when empty.
  std::optional<std::uint64_t> ttl_ms;
  bool deadline_escalation = false;
  friend bool operator==(const ResolvedSignalPolicy&, const ResolvedSignalPolicy&) = default;
};

// ---- governance policy ----

enum class PolicyAction : std::uint8_t { Allow, Deny, AskUser };

// tool_pattern is matched against tool names and selects action for the matching tools.
struct PolicyRule {
  std::string tool_pattern;
  PolicyAction action = PolicyAction::Allow;
  friend bool operator==(const PolicyRule&, const PolicyRule&) = default;
};

// max_calls calls to tool allowed per window_ms milliseconds.
struct RateLimitSpec {
  std::string tool;
  std::uint32_t max_calls = 0;
  std::uint64_t window_ms = 0;
  friend bool operator==(const RateLimitSpec&, const RateLimitSpec&) = default;
};

struct RequiredParam {
  std::string tool;
  std::string param_path;
  friend bool operator==(const RequiredParam&, const RequiredParam&) = default;
};

struct EnumParam {
  std::string tool;
  std::string param_path;
  std::vector<std::string> values;
  friend bool operator==(const EnumParam&, const EnumParam&) = default;
};

// Bounds are the real bounds multiplied by one million.
struct RangeParam {
  std::string tool;
  std::string param_path;
  std::optional<std::int64_t> min_micros;
  std::optional<std::int64_t> max_micros;
  friend bool operator==(const RangeParam&, const RangeParam&) = default;
};

// Every alternative carries tool and param_path, so the two accessors can answer for whichever
// alternative is held.
struct ParamConstraint : std::variant<RequiredParam, EnumParam, RangeParam> {
  using variant::variant;
  TC_VARIANT_MEMBERS(ParamConstraint);
  const std::string& tool() const;
  const std::string& param_path() const;
};

// The four lists are never optional, so an empty list is their only absent state. Only
// default_action and hide_denied_tools can be left for resolution to fill.
struct GovernancePolicy {
  std::optional<PolicyAction> default_action;
  std::vector<PolicyRule> rules;
  std::vector<std::string> vetoed_tools;
  std::vector<RateLimitSpec> rate_limits;
  std::vector<ParamConstraint> constraints;
  std::optional<bool> hide_denied_tools;
  friend bool operator==(const GovernancePolicy&, const GovernancePolicy&) = default;
};

struct ResolvedGovernancePolicy {
  // Allow is only the default-construction value. Resolution sets the real action.
  PolicyAction default_action = PolicyAction::Allow;
  std::vector<PolicyRule> rules;
  std::vector<std::string> vetoed_tools;
  std::vector<RateLimitSpec> rate_limits;
  std::vector<ParamConstraint> constraints;
  bool hide_denied_tools = false;
  friend bool operator==(const ResolvedGovernancePolicy&, const ResolvedGovernancePolicy&) = default;
};

// ---- context policy ----

struct PressureThresholds {
  std::uint32_t snip = 0;
  std::uint32_t micro = 0;
  std::uint32_t collapse = 0;
  std::uint32_t auto_ = 0;  // key "auto"
  std::uint32_t renewal = 0;
  friend bool operator==(const PressureThresholds&, const PressureThresholds&) = default;
};

// Token counts for the prompt's overhead, the reserve kept for output and a safety margin. All
// three are required once the record is given.
struct PromptBudget {
  std::uint32_t prompt_overhead_tokens = 0;
  std::uint32_t output_reserve_tokens = 0;
  std::uint32_t safety_margin_tokens = 0;
  friend bool operator==(const PromptBudget&, const PromptBudget&) = default;
};

// Whole nested records are optional here, and their members are not. A given prompt_budget or
// threshold set must be complete.
struct ContextPolicy {
  std::optional<PressureThresholds> pressure_thresholds_ppm;
  std::optional<std::uint32_t> target_after_compress_ppm;
  std::optional<std::uint32_t> preserve_recent_turns;
  std::optional<std::uint32_t> renewal_carryover_ppm;
  std::optional<bool> collapse_old_assistant_narration;
  std::optional<std::uint32_t> idle_micro_compact_minutes;
  std::optional<std::uint32_t> knowledge_budget_ppm;
  std::optional<PromptBudget> prompt_budget;
  friend bool operator==(const ContextPolicy&, const ContextPolicy&) = default;
};

struct ResolvedContextPolicy {
  PressureThresholds pressure_thresholds_ppm;
  std::uint32_t target_after_compress_ppm = 0;
  std::uint32_t preserve_recent_turns = 0;
  std::uint32_t renewal_carryover_ppm = 0;
  bool collapse_old_assistant_narration = false;
  std::uint32_t idle_micro_compact_minutes = 0;
  std::uint32_t knowledge_budget_ppm = 0;
  PromptBudget prompt_budget;
  friend bool operator==(const ResolvedContextPolicy&, const ResolvedContextPolicy&) = default;
};

// ---- recovery and payload policies ----

struct TailBoundsPolicy {
  // All four are 64-bit, matching the resolved TailBounds read with rf::u64.
  std::optional<std::uint64_t> soft_records;
  std::optional<std::uint64_t> hard_records;
  std::optional<std::uint64_t> soft_bytes;
  std::optional<std::uint64_t> hard_bytes;
  friend bool operator==(const TailBoundsPolicy&, const TailBoundsPolicy&) = default;
};

struct RecoveryPolicy {
  // u8 counts: at most 255 attempts can be expressed.
  std::optional<std::uint8_t> provider_recovery_attempts;
  std::optional<std::uint8_t> output_recovery_attempts;
  std::optional<TailBoundsPolicy> tail_bounds;
  friend bool operator==(const RecoveryPolicy&, const RecoveryPolicy&) = default;
};

struct PayloadPolicy {
  std::optional<std::uint32_t> inline_threshold_bytes;
  std::optional<std::uint32_t> preview_bytes;
  friend bool operator==(const PayloadPolicy&, const PayloadPolicy&) = default;
};

// The resolved tail bounds, named without the Resolved prefix. The record keeps its spec's field
// names in step with TailBoundsPolicy.
struct TailBounds {
  std::uint64_t soft_records = 0;
  std::uint64_t hard_records = 0;
  std::uint64_t soft_bytes = 0;
  std::uint64_t hard_bytes = 0;
  friend bool operator==(const TailBounds&, const TailBounds&) = default;
};

struct ResolvedRecoveryPolicy {
  std::uint8_t provider_recovery_attempts = 0;
  std::uint8_t output_recovery_attempts = 0;
  TailBounds tail_bounds;
  friend bool operator==(const ResolvedRecoveryPolicy&, const ResolvedRecoveryPolicy&) = default;
};

struct ResolvedPayloadPolicy {
  std::uint32_t inline_threshold_bytes = 0;
  std::uint32_t preview_bytes = 0;
  friend bool operator==(const ResolvedPayloadPolicy&, const ResolvedPayloadPolicy&) = default;
};

// ---- kernel limits ----

struct CollectionLimits {
  // One optional ceiling per collection named by its member. Resolution completes each from
  // defaults.
  std::optional<std::uint32_t> tool_catalog;
  std::optional<std::uint32_t> skill_catalog;
  std::optional<std::uint32_t> knowledge_entries;
  std::optional<std::uint32_t> initial_messages;
  std::optional<std::uint32_t> capability_grants;
  std::optional<std::uint32_t> governance_rules;
  friend bool operator==(const CollectionLimits&, const CollectionLimits&) = default;
};

struct KernelLimits {
  std::optional<std::uint32_t> max_input_bytes;
  // A u16, as in the absolute bounds, so any depth above 65535 cannot be held.
  std::optional<std::uint16_t> max_json_depth;
  std::optional<std::uint32_t> max_collection_entries;
  std::optional<CollectionLimits> collection_limits;
  friend bool operator==(const KernelLimits&, const KernelLimits&) = default;
};

struct ResolvedCollectionLimits {
  std::uint32_t tool_catalog = 0;
  std::uint32_t skill_catalog = 0;
  std::uint32_t knowledge_entries = 0;
  std::uint32_t initial_messages = 0;
  std::uint32_t capability_grants = 0;
  std::uint32_t governance_rules = 0;
  friend bool operator==(const ResolvedCollectionLimits&, const ResolvedCollectionLimits&) = default;
};

// The bounds that resolution completes, which can only be at or below the AbsoluteInputBounds
// passed in.
struct ResolvedKernelLimits {
  std::uint32_t max_input_bytes = 0;
  std::uint16_t max_json_depth = 0;
  std::uint32_t max_collection_entries = 0;
  ResolvedCollectionLimits collection_limits;
  friend bool operator==(const ResolvedKernelLimits&, const ResolvedKernelLimits&) = default;
};

// ---- memory policy (the binding is in binding_types.hpp) ----

struct MemoryPolicy {
  std::optional<std::uint32_t> stale_warning_days;
  std::optional<std::uint32_t> retrieval_top_k;
  std::optional<bool> validation_enabled;
  std::optional<std::uint32_t> max_content_bytes;
  std::optional<std::uint32_t> max_name_length;
  std::optional<std::uint64_t> promotion_recall_threshold;
  friend bool operator==(const MemoryPolicy&, const MemoryPolicy&) = default;
};

struct ResolvedMemoryPolicy {
  std::uint32_t stale_warning_days = 0;
  std::uint32_t retrieval_top_k = 0;
  bool validation_enabled = false;
  std::uint32_t max_content_bytes = 0;
  std::uint32_t max_name_length = 0;
  // Stays optional in the resolved form, written as null when empty.
  std::optional<std::uint64_t> promotion_recall_threshold;
  friend bool operator==(const ResolvedMemoryPolicy&, const ResolvedMemoryPolicy&) = default;
};

// ---- feature policy ----

struct FeaturePolicy {
  std::optional<bool> memory_enabled;
  std::optional<bool> knowledge_enabled;
  std::optional<bool> plan_tool_enabled;
  // An optional list, so leaving the list out differs from giving an empty one. Only an absent
  // list is taken from defaults.
  std::optional<std::vector<std::string>> stable_core_tool_ids;
  friend bool operator==(const FeaturePolicy&, const FeaturePolicy&) = default;
};

struct ResolvedFeaturePolicy {
  bool memory_enabled = false;
  bool knowledge_enabled = false;
  bool plan_tool_enabled = false;
  // Resolved to a plain list, where empty means no stable core tools.
  std::vector<std::string> stable_core_tool_ids;
  friend bool operator==(const ResolvedFeaturePolicy&, const ResolvedFeaturePolicy&) = default;
};

// ---- catalogues ----

struct SkillMetadata {
  std::string name;
  std::string description;  // empty when not given
  std::optional<std::string> when_to_use;
  std::vector<std::string> allowed_tools;
  std::vector<Capability> capability_grants;
  // A u8, so values run 0..=255.
  std::optional<std::uint8_t> effort;
  // Absent when the skill gives no estimate.
  std::optional<std::uint32_t> estimated_tokens;
  friend bool operator==(const SkillMetadata&, const SkillMetadata&) = default;
};

// ---- verification contracts and host effect support ----

struct MilestonePhase {
  // phase_id names the phase. unlocks lists the names the phase opens.
  std::string phase_id;
  std::vector<std::string> unlocks;
  friend bool operator==(const MilestonePhase&, const MilestonePhase&) = default;
};

struct VerificationContract {
  std::string contract_id;
  std::vector<MilestonePhase> phases;
  friend bool operator==(const VerificationContract&, const VerificationContract&) = default;
};

struct HostEffectSupport {
  // The host effect kinds the host can carry out. Per resolved.hpp, a kind given as its index is
  // taken only when reading in the record form.
  std::vector<HostEffectKind> supported;
  friend bool operator==(const HostEffectSupport&, const HostEffectSupport&) = default;
};

// ---- the document ----

struct OperationConfig {
  std::optional<ArtifactSetBinding> artifact_set_binding;
  std::optional<ExecutionPolicy> execution_policy;
  std::optional<GovernancePolicy> governance_policy;
  std::optional<SchedulerPolicy> scheduler_policy;
  std::optional<ResourceQuota> resource_quota;
  std::optional<BudgetGrant> budget_grant;
  std::optional<SignalPolicy> signal_policy;
  std::optional<ContextPolicy> context_policy;
  std::optional<RecoveryPolicy> recovery_policy;
  std::optional<PayloadPolicy> payload_policy;
  std::optional<KernelLimits> kernel_limits;
  std::optional<MemoryAccessBinding> memory_access;
  std::optional<MemoryPolicy> memory_policy;
  std::vector<ToolSchema> tool_catalog;
  std::vector<SkillMetadata> skill_catalog;
  std::vector<VerificationContract> verification_contracts;
  std::optional<FeaturePolicy> feature_policy;
  HostEffectSupport host_effect_support;
  TC_COPY_RECORD_MEMBERS(OperationConfig);
};

// Resolved policies replace the optional input policies. The members shared with the input keep
// their input types, and per resolved.hpp they are read by the configuration's own record
// declarations.
struct ResolvedOperationConfig {
  // Stays optional and, unlike the grant and memory binding, may be left off when read.
  std::optional<ArtifactSetBinding> artifact_set_binding;
  ResolvedExecutionPolicy execution_policy;
  ResolvedGovernancePolicy governance_policy;
  ResolvedSchedulerPolicy scheduler_policy;
  ResourceQuota resource_quota;
  std::optional<BudgetGrant> budget_grant;
  ResolvedSignalPolicy signal_policy;
  ResolvedContextPolicy context_policy;
  ResolvedRecoveryPolicy recovery_policy;
  ResolvedPayloadPolicy payload_policy;
  ResolvedKernelLimits kernel_limits;
  std::optional<MemoryAccessBinding> memory_access;
  ResolvedMemoryPolicy memory_policy;
  std::vector<ToolSchema> tool_catalog;
  std::vector<SkillMetadata> skill_catalog;
  std::vector<VerificationContract> verification_contracts;
  ResolvedFeaturePolicy feature_policy;
  HostEffectSupport host_effect_support;
  // Pairs with TC_RECORD_MEMBERS_DEFINE in resolved.cpp.
  TC_RECORD_MEMBERS(ResolvedOperationConfig);
};

// The payloads of the configure_operation input and of its normalized form.
struct ConfigureOperation {
  OperationConfig config;
  friend bool operator==(const ConfigureOperation&, const ConfigureOperation&) = default;
};
// The normalized payload. Its field names are checked against ConfigureOperation's in
// resolved.cpp.
struct ResolvedConfiguration {
  ResolvedOperationConfig config;
  friend bool operator==(const ResolvedConfiguration&, const ResolvedConfiguration&) = default;
};

}  // namespace tc::config
