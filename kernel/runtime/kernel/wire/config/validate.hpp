// The validators and completion rules of the configuration members. Each reads its inputs
// only and answers with the member's resolved form (or nothing) or one ConfigRefusal; the
// first failing check decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/kernel/wire/config/types.hpp"

namespace tc::config {

using Checks = Result<Ok, ConfigRefusal>;

ConfigRefusal configuration_refusal(std::string message);
ConfigRefusal bound_refusal(std::string message);

// ---- kernel limits, execution, scheduler (checked inline by resolution) ----

Checked<ResolvedKernelLimits> resolve_kernel_limits(const std::optional<KernelLimits>& given,
                                                    const AbsoluteInputBounds& bounds);
Checked<ResolvedExecutionPolicy> resolve_execution_policy(const std::optional<ExecutionPolicy>& given,
                                                          const ResolvedExecutionPolicy& defaults);
Checked<ResolvedSchedulerPolicy> resolve_scheduler_policy(const std::optional<SchedulerPolicy>& given,
                                                          const ResolvedSchedulerPolicy& defaults);
Checked<std::optional<BudgetGrant>> resolve_budget_grant(const std::optional<BudgetGrant>& given);

// queue_max and ttl_ms as given, deadline_escalation over the base; then the two checks.
// Serves resolution (base: the default policy) and the live patch (base: the live policy).
Checked<ResolvedSignalPolicy> resolve_signal_policy(const SignalPolicy& given, const ResolvedSignalPolicy& base);

// ---- governance ----

// Completes `base` with `given`: the four lists replaced whole, default_action when given,
// hide_denied_tools when given, else false (configuration) or the base's flag (live patch).
ResolvedGovernancePolicy complete_governance_policy(const ResolvedGovernancePolicy& base, const GovernancePolicy& given,
                                                    bool keep_base_hide_denied_tools);
Checks validate_governance_policy(const ResolvedGovernancePolicy& policy, std::uint32_t governance_rules_bound);

// ---- resource quota ----

Checks validate_resource_quota(const ResourceQuota& quota);

// ---- context, recovery, payload, memory, feature ----

Checked<ResolvedContextPolicy> validate_context_policy(const std::optional<ContextPolicy>& given,
                                                       const ResolvedContextPolicy& defaults,
                                                       std::uint32_t max_context_tokens);
Checked<ResolvedRecoveryPolicy> validate_recovery_policy(const std::optional<RecoveryPolicy>& given,
                                                         const ResolvedRecoveryPolicy& defaults);
// The tests of a completed recovery policy (attempt counts, then tail bounds).
Checks check_recovery_policy(const ResolvedRecoveryPolicy& policy);
Checked<ResolvedPayloadPolicy> validate_payload_policy(const std::optional<PayloadPolicy>& given,
                                                       std::uint32_t default_inline_threshold_bytes,
                                                       std::uint32_t default_preview_bytes);
Checked<ResolvedMemoryPolicy> validate_memory_policy(const std::optional<MemoryPolicy>& given,
                                                     const ResolvedMemoryPolicy& defaults);
Checked<ResolvedFeaturePolicy> merge_feature_policy(const std::optional<FeaturePolicy>& given,
                                                    const ResolvedFeaturePolicy& defaults);

// ---- catalogues, contracts, host effects ----

Checked<std::vector<ToolSchema>> validate_tool_catalog(const std::vector<ToolSchema>& tools, std::uint32_t bound);
Checked<std::vector<SkillMetadata>> validate_skill_catalog(const std::vector<SkillMetadata>& skills,
                                                           std::uint32_t skill_bound, std::uint32_t grants_bound,
                                                           const std::vector<ToolSchema>& tools);
Checked<HostEffectSupport> validate_host_effect_support(const HostEffectSupport& support);
Checked<std::vector<VerificationContract>> validate_verification_contracts(
    const std::vector<VerificationContract>& contracts, std::uint32_t bound, const std::vector<ToolSchema>& tools,
    const std::vector<SkillMetadata>& skills);
Checks require_host_effect_support(const HostEffectSupport& support, bool memory_enabled, bool knowledge_enabled,
                                   const std::optional<MemoryAccessBinding>& memory_access,
                                   const ResourceQuota& quota, const std::optional<BudgetGrant>& grant,
                                   const ResolvedGovernancePolicy& governance, std::size_t tool_count,
                                   std::size_t contract_count);

ConfigRefusal missing_memory_binding_error();

}  // namespace tc::config
