/*
 * Builds the resolved operation configuration from an input configuration. Each absent member is
 * filled from the defaults, each member's checks run in turn, and the first refusal is returned.
 * Kernel limits come first because their collection limits bound the governance rules, catalogs
 * and contracts, and later steps read earlier results. Cross-member rules run last: a memory
 * binding when memory is enabled, host effect support for what is enabled, and stable core tools
 * the catalog declares.
 */
#include "runtime/kernel/wire/config/resolve.hpp"

#include <unordered_set>

#include "json/error.hpp"
#include "runtime/kernel/wire/config/validate.hpp"

namespace tc::config {

Checked<ResolvedOperationConfig> resolve_operation_config(const OperationConfig& config,
                                                          const ResolvedOperationConfig& defaults,
                                                          const AbsoluteInputBounds& bounds) {
  ResolvedOperationConfig r;
  r.artifact_set_binding = config.artifact_set_binding;

  // Kernel limits resolve against the absolute input bounds, not the defaults. `limits` refers
  // into r, so it tracks these resolved values.
  TC_TRY_ASSIGN(r.kernel_limits, resolve_kernel_limits(config.kernel_limits, bounds));
  const ResolvedCollectionLimits& limits = r.kernel_limits.collection_limits;

  TC_TRY_ASSIGN(r.execution_policy, resolve_execution_policy(config.execution_policy, defaults.execution_policy));

  // A given governance policy is completed over the defaults. Either way, the result is checked
  // against the governance rule limit.
  r.governance_policy = config.governance_policy
                            ? complete_governance_policy(defaults.governance_policy, *config.governance_policy, false)
                            : defaults.governance_policy;
  TC_TRY(validate_governance_policy(r.governance_policy, limits.governance_rules));

  TC_TRY_ASSIGN(r.scheduler_policy, resolve_scheduler_policy(config.scheduler_policy, defaults.scheduler_policy));

  r.resource_quota = config.resource_quota ? *config.resource_quota : defaults.resource_quota;
  TC_TRY(validate_resource_quota(r.resource_quota));

  TC_TRY_ASSIGN(r.budget_grant, resolve_budget_grant(config.budget_grant));

  if (config.signal_policy) {
    TC_TRY_ASSIGN(r.signal_policy, resolve_signal_policy(*config.signal_policy, defaults.signal_policy));
  } else {
    r.signal_policy = defaults.signal_policy;
    if (r.signal_policy.queue_max == 0) return Err{configuration_refusal("signal_policy.queue_max must be positive")};
    if (r.signal_policy.ttl_ms && *r.signal_policy.ttl_ms == 0)
      return Err{configuration_refusal("signal_policy.ttl_ms must be positive; omit it for no expiry")};
  }

  // The context policy is bounded by the resolved execution policy's max_context_tokens, so the
  // execution policy must be resolved first.
  TC_TRY_ASSIGN(r.context_policy, validate_context_policy(config.context_policy, defaults.context_policy,
                                                          r.execution_policy.max_context_tokens));
  TC_TRY_ASSIGN(r.recovery_policy, validate_recovery_policy(config.recovery_policy, defaults.recovery_policy));
  TC_TRY_ASSIGN(r.payload_policy,
                validate_payload_policy(config.payload_policy, defaults.payload_policy.inline_threshold_bytes,
                                        defaults.payload_policy.preview_bytes));
  TC_TRY_ASSIGN(r.memory_policy, validate_memory_policy(config.memory_policy, defaults.memory_policy));
  TC_TRY_ASSIGN(r.feature_policy, merge_feature_policy(config.feature_policy, defaults.feature_policy));
  TC_TRY_ASSIGN(r.tool_catalog, validate_tool_catalog(config.tool_catalog, limits.tool_catalog));
  // Skills are checked against the resolved tool catalog, and contracts against both catalogs, so
  // this order is required.
  TC_TRY_ASSIGN(r.skill_catalog, validate_skill_catalog(config.skill_catalog, limits.skill_catalog,
                                                        limits.capability_grants, r.tool_catalog));
  TC_TRY_ASSIGN(r.host_effect_support, validate_host_effect_support(config.host_effect_support));
  TC_TRY_ASSIGN(r.verification_contracts,
                validate_verification_contracts(config.verification_contracts, r.kernel_limits.max_collection_entries,
                                                r.tool_catalog, r.skill_catalog));

  // memory_access is copied into r only at the end, after every check has passed.
  if (r.feature_policy.memory_enabled && !config.memory_access) return Err{missing_memory_binding_error()};

  TC_TRY(require_host_effect_support(r.host_effect_support, r.feature_policy.memory_enabled,
                                     r.feature_policy.knowledge_enabled, config.memory_access, r.resource_quota,
                                     r.budget_grant, r.governance_policy, r.tool_catalog.size(),
                                     r.verification_contracts.size()));

  // The views point into r.tool_catalog, which is not changed while the set is in use. For
  // example, stable_core_tool_ids ["read"] with a catalog declaring only "write" is refused,
  // naming "read".
  std::unordered_set<std::string_view> tool_names;
  for (const ToolSchema& t : r.tool_catalog) tool_names.insert(t.name);
  for (const std::string& id : r.feature_policy.stable_core_tool_ids)
    if (!tool_names.contains(id))
      return Err{configuration_refusal("feature_policy.stable_core_tool_ids names " + json::quote_text(id) +
                                       ", which the tool catalog does not declare")};

  r.memory_access = config.memory_access;
  return r;
}

}  // namespace tc::config
