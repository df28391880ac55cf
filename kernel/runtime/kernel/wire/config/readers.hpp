// The readers of the configuration document and of its members, over buffered content
// (the form in which a tagged kernel input hands its members over), and the field
// identifiers shared with the readers of the resolved form.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/source.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/config/types.hpp"

namespace tc::config {

// ---- field names and identifiers ----

inline constexpr std::array<std::string_view, 18> kOperationConfigFields = {
    "artifact_set_binding", "execution_policy", "governance_policy", "scheduler_policy", "resource_quota",
    "budget_grant",         "signal_policy",    "context_policy",    "recovery_policy",  "payload_policy",
    "kernel_limits",        "memory_access",    "memory_policy",     "tool_catalog",     "skill_catalog",
    "verification_contracts", "feature_policy", "host_effect_support"};

// Position 0..17 of a member key, or "unknown field `{}`, expected one of ..." (the 18 names).
json::Read<std::size_t> identify_operation_config_field(std::string_view name);
json::Read<std::size_t> identify_operation_config_field_bytes(std::string_view name_bytes);
// Position 0 queue_max, 1 ttl_ms, 2 deadline_escalation, or the unknown-field error.
json::Read<std::size_t> identify_signal_policy_field_bytes(std::string_view name_bytes);
// Position 0..2 of artifact_set_digest, promotion_decision_digest, lineage_root_digest.
json::Read<std::size_t> identify_artifact_set_binding_field_bytes(std::string_view name_bytes);
// Position of a key among a record's names in declaration order, or the record's
// "unknown field `{}`, expected ..." refusal. Each serves the record and its resolved form.
json::Read<std::size_t> identify_collection_limits_field(std::string_view name);
json::Read<std::size_t> identify_memory_policy_field(std::string_view name);
json::Read<std::size_t> identify_feature_policy_field(std::string_view name);
json::Read<std::size_t> identify_budget_grant_field(std::string_view name);
// allow, deny, ask_user, or "unknown variant `{}`, expected one of `allow`, `deny`, `ask_user`".
json::Read<PolicyAction> identify_policy_action(std::string_view name);

// Every reader below takes the word that describes JSON null in its "invalid type" refusals
// ("null" unless a caller's format says "unit value").

// ---- document ----

json::Read<OperationConfig> read_operation_config(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<ConfigureOperation> read_configure_operation(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<ArtifactSetBinding> read_artifact_set_binding(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
// Null gives none; anything else must be a string holding a valid content digest.
json::Read<std::optional<wire::ContentDigest>> read_optional_content_digest(const json::Json& content, json::NullWord null_word = json::NullWord::Null);

// ---- members (buffered content) ----

json::Read<ExecutionPolicy> read_execution_policy(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<RepeatFusePolicy> read_repeat_fuse_policy(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<EntropyWatchPolicy> read_entropy_watch_policy(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<SchedulerPolicy> read_scheduler_policy(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<ResourceQuota> read_resource_quota(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<RateWindow> read_rate_window(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<BudgetGrant> read_budget_grant(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<SignalPolicy> read_signal_policy(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<GovernancePolicy> read_governance_policy(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<PolicyAction> read_policy_action(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<std::vector<PolicyRule>> read_policy_rule(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<std::vector<RateLimitSpec>> read_rate_limit_spec(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<std::vector<ParamConstraint>> read_param_constraint(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<RequiredParam> read_required_param(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<EnumParam> read_enum_param(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<RangeParam> read_range_param(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<ContextPolicy> read_context_policy(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<PressureThresholds> read_pressure_thresholds(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<PromptBudget> read_prompt_budget(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<RecoveryPolicy> read_recovery_policy(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<TailBoundsPolicy> read_tail_bounds_policy(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<PayloadPolicy> read_payload_policy(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<KernelLimits> read_kernel_limits(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<CollectionLimits> read_collection_limits(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<MemoryAccessBinding> read_memory_access_binding(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<MemoryCapabilities> read_memory_capabilities(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<MemoryPolicy> read_memory_policy(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<FeaturePolicy> read_feature_policy(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<std::vector<ToolSchema>> read_tool_schema(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<std::vector<SkillMetadata>> read_skill_metadata(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<std::vector<VerificationContract>> read_verification_contract(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<std::vector<MilestonePhase>> read_milestone_phases(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<HostEffectSupport> read_host_effect_support(const json::Json& content, json::NullWord null_word = json::NullWord::Null);
json::Read<std::vector<HostEffectKind>> read_host_effect_kinds(const json::Json& content, json::NullWord null_word = json::NullWord::Null);

// The same member readers over a parsed value (checkpoint state) where the resolved form
// shares the input form's records.
json::Read<MemoryAccessBinding> read_memory_access_binding_value(const json::Json& value, json::NullWord null_word = json::NullWord::Null);
json::Read<std::vector<ToolSchema>> read_tool_schema_value(const json::Json& value, json::NullWord null_word = json::NullWord::Null);
json::Read<std::vector<SkillMetadata>> read_skill_metadata_value(const json::Json& value, json::NullWord null_word = json::NullWord::Null);
json::Read<std::vector<VerificationContract>> read_verification_contract_value(const json::Json& value, json::NullWord null_word = json::NullWord::Null);
json::Read<HostEffectSupport> read_host_effect_support_value(const json::Json& value, json::NullWord null_word = json::NullWord::Null);
json::Read<std::vector<PolicyRule>> read_policy_rule_value(const json::Json& value, json::NullWord null_word = json::NullWord::Null);
json::Read<std::vector<RateLimitSpec>> read_rate_limit_spec_value(const json::Json& value, json::NullWord null_word = json::NullWord::Null);
json::Read<std::vector<ParamConstraint>> read_param_constraint_value(const json::Json& value, json::NullWord null_word = json::NullWord::Null);

// ---- array-form member readers ----
// Each takes the next element of an array-form document as one member: nullopt at the end
// of the array, else the member (optional members: null gives none; list members: null is
// refused, a non-array refused expecting "a sequence").

json::Read<std::optional<std::optional<MemoryAccessBinding>>> next_optional_memory_access_binding(json::Source& s);
json::Read<std::optional<std::vector<ToolSchema>>> next_tool_schema_element(json::Source& s);
json::Read<std::optional<std::vector<SkillMetadata>>> next_skill_metadata_element(json::Source& s);
json::Read<std::optional<std::vector<VerificationContract>>> next_verification_contract_element(json::Source& s);
json::Read<std::optional<std::optional<FeaturePolicy>>> next_optional_feature_policy(json::Source& s);
json::Read<std::optional<HostEffectSupport>> next_host_effect_support_element(json::Source& s);
// A map entry's value as the optional member memory_access.
json::Read<std::optional<MemoryAccessBinding>> read_optional_memory_access_binding(json::Source& s);

}  // namespace tc::config
