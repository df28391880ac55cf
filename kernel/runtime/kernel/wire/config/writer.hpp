// The writer of the resolved configuration (`write_operation_config`) and its member and
// field writers. Each builds a JSON value tree; only the canonical writer turns a tree into
// bytes, so the order in which keys are inserted never reaches the bytes.
//
// Three absent values are written three ways: no artifact binding leaves its key out, no
// budget grant and no memory binding are written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "runtime/kernel/wire/config/types.hpp"

namespace tc::config {

// The whole resolved document as a JSON object. Writing cannot fail: every member is a
// plain value whose JSON form always exists.
json::Json write_operation_config(const ResolvedOperationConfig& config);

// Inserts `key` ("config", "resolved_config", "live_config") with the written document.
void write_resolved_config_field(json::Json& obj, std::string key, const ResolvedOperationConfig& config);

// ---- small field writers ----

void write_optional_string_field(json::Json& obj, std::string key, const std::optional<std::string>& value);
void write_u8_field(json::Json& obj, std::string key, std::uint8_t value);
void write_i64_field(json::Json& obj, std::string key, std::int64_t value);
void write_ppm_field(json::Json& obj, std::string key, std::uint32_t value);
void write_string_list_field(json::Json& obj, std::string key, const std::vector<std::string>& list);

// ---- governance ----

json::Json write_policy_action(PolicyAction action);  // "allow", "deny", "ask_user"
void write_policy_action_field(json::Json& obj, std::string key, PolicyAction action);
void write_policy_rules_field(json::Json& obj, const std::vector<PolicyRule>& rules);
void write_rate_limits_field(json::Json& obj, const std::vector<RateLimitSpec>& limits);
void write_param_constraints_field(json::Json& obj, const std::vector<ParamConstraint>& constraints);
json::Json write_governance_policy(const ResolvedGovernancePolicy& policy);

// The input form inside a journaled replace_governance_policy patch: default_action and
// hide_denied_tools only when given, each list only when not empty.
json::Json write_governance_policy_input(const GovernancePolicy& policy);
// The input form inside a journaled replace_recovery_policy patch: absent fields left out.
json::Json write_recovery_policy_input(const RecoveryPolicy& policy);

// ---- members ----

json::Json write_execution_policy(const ResolvedExecutionPolicy& policy);
json::Json write_scheduler_policy(const ResolvedSchedulerPolicy& policy);
void write_resource_quota(json::Json& obj, const ResourceQuota& quota);                 // "resource_quota"
void write_budget_grant(json::Json& obj, const std::optional<BudgetGrant>& grant);      // "budget_grant"
void write_signal_policy(json::Json& obj, const ResolvedSignalPolicy& policy);          // "signal_policy"
json::Json write_context_policy(const ResolvedContextPolicy& policy);
void write_context_policy_field(json::Json& obj, const ResolvedContextPolicy& policy);  // "context_policy"
void write_recovery_policy_field(json::Json& obj, const ResolvedRecoveryPolicy& policy);
void write_payload_policy_field(json::Json& obj, const ResolvedPayloadPolicy& policy);
void write_kernel_limits_field(json::Json& obj, const ResolvedKernelLimits& limits);
void write_memory_access_field(json::Json& obj, const std::optional<MemoryAccessBinding>& binding);
void write_memory_policy_field(json::Json& obj, const ResolvedMemoryPolicy& policy);
void write_skill_catalog_field(json::Json& obj, const std::vector<SkillMetadata>& skills);
void write_verification_contracts_field(json::Json& obj, const std::vector<VerificationContract>& contracts);
void write_feature_policy_field(json::Json& obj, const ResolvedFeaturePolicy& policy);
void write_host_effect_support_field(json::Json& obj, const HostEffectSupport& support);
json::Json write_artifact_set_binding(const ArtifactSetBinding& binding);

}  // namespace tc::config
