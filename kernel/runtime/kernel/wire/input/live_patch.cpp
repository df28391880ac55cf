/*
 * Maps patch kind names to positions and applies an apply_policy_patch command to the live
 * resolved configuration. apply_policy_patch checks the expected revision first. It then edits a
 * copy according to the patch alternative and runs that policy's checks. Only when every check
 * passes does it move the copy into place and advance the revision.
 */
#include "runtime/kernel/wire/input/live_patch.hpp"

#include <limits>
#include <string>

#include "runtime/kernel/wire/config/validate.hpp"
#include "unicode/utf8.hpp"
#include "util/saturating.hpp"

namespace tc::input {

namespace {

// Searches the four kind names in order. `shown` is used only in the refusal text, so the bytes
// variant can match on the raw bytes and still quote a lossy UTF-8 rendering.
json::Read<std::size_t> identify_patch(std::string_view name, std::string shown) {
  for (std::size_t i = 0; i < kLivePolicyPatchKindNames.size(); ++i)
    if (kLivePolicyPatchKindNames[i] == name) return i;
  return Err{json::unknown_variant(shown, kLivePolicyPatchKindNames)};
}

// An absent wanted value keeps the cap. Otherwise any value not above the current cap is accepted,
// and with no cap any value sets one. For example, cap 8 and wanted 4 gives cap 4, while cap 8 and
// wanted 12 is refused.
config::Checks tighten_cap(std::string_view name, const std::optional<std::uint32_t>& wanted,
                           std::optional<std::uint32_t>& cap) {
  if (!wanted) return Ok{};
  if (cap && *wanted > *cap)
    return Err{config::configuration_refusal("policy patch raises " + std::string(name) + " from " +
                                             std::to_string(*cap) + " to " + std::to_string(*wanted) +
                                             "; a live quota change may only tighten \xE2\x80\x94 growing one is a "
                                             "reservation fact and needs its own contract")};
  cap = *wanted;
  return Ok{};
}

}  // namespace

json::Read<std::size_t> identify_live_policy_patch(std::string_view name) { return identify_patch(name, std::string(name)); }

json::Read<std::size_t> identify_live_policy_patch_bytes(std::string_view name_bytes) {
  return identify_patch(name_bytes, unicode::lossy_utf8(name_bytes));
}

std::string_view patched_policy_name(const LivePolicyPatch& patch) {
  // The table is indexed by the variant alternative, so its order must match LivePolicyPatch and
  // kLivePolicyPatchKindNames.
  static constexpr std::array<std::string_view, 4> kWords = {"signal", "governance", "resource_quota", "recovery"};
  return kWords[patch.index()];
}

Result<std::uint64_t, config::ConfigRefusal> apply_policy_patch(config::ResolvedOperationConfig& live_config,
                                                                std::uint64_t& policy_revision,
                                                                const ApplyPolicyPatchCommand& command) {
  if (command.expected_revision != policy_revision)
    return Err{config::configuration_refusal("policy revision mismatch: patch expects " +
                                             std::to_string(command.expected_revision) + ", the operation is at " +
                                             std::to_string(policy_revision) +
                                             "; re-read the policy and rebase the patch")};
  // Every change below goes to this copy, so any TC_TRY refusal returns before live_config is
  // touched.
  config::ResolvedOperationConfig copy = live_config;
  if (const auto* p = std::get_if<ReplaceSignalPolicy>(&command.patch)) {
    TC_TRY_ASSIGN(copy.signal_policy, config::resolve_signal_policy(p->policy, live_config.signal_policy));
  } else if (const auto* p = std::get_if<ReplaceGovernancePolicy>(&command.patch)) {
    // The patched policy is completed from the live governance policy and then checked against the
    // live limit on governance rules.
    copy.governance_policy = config::complete_governance_policy(live_config.governance_policy, p->policy, true);
    TC_TRY(config::validate_governance_policy(copy.governance_policy,
                                              live_config.kernel_limits.collection_limits.governance_rules));
    // A policy that can answer ask_user needs the host to carry out request_approval; configure
    // refuses that policy without it, and so does a live patch, or the first gated call would
    // leave the operation with an effect nobody can answer.
    TC_TRY(config::require_host_effect_support(copy.host_effect_support, copy.feature_policy.memory_enabled,
                                               copy.feature_policy.knowledge_enabled, copy.memory_access,
                                               copy.resource_quota, copy.budget_grant, copy.governance_policy,
                                               copy.tool_catalog.size(), copy.verification_contracts.size()));
  } else if (const auto* p = std::get_if<TightenResourceQuota>(&command.patch)) {
    // The caps are tightened in turn. The first raise refuses the whole patch, and
    // validate_resource_quota then checks the combined quota.
    config::ResourceQuota& q = copy.resource_quota;
    TC_TRY(tighten_cap("max_concurrent_subagents", p->max_concurrent_subagents, q.max_concurrent_subagents));
    TC_TRY(tighten_cap("max_total_subagents", p->max_total_subagents, q.max_total_subagents));
    TC_TRY(tighten_cap("max_spawn_depth", p->max_spawn_depth, q.max_spawn_depth));
    TC_TRY(tighten_cap("max_workflow_nodes", p->max_workflow_nodes, q.max_workflow_nodes));
    TC_TRY(config::validate_resource_quota(q));
  } else if (const auto* p = std::get_if<ReplaceRecoveryPolicy>(&command.patch)) {
    // tail_bounds must be absent. Each attempt count is replaced only when given, so omitted
    // counts keep their live values.
    if (p->policy.tail_bounds)
      return Err{config::configuration_refusal(
          "recovery_policy.tail_bounds is boot-only: it is frozen in the genesis record and cannot be patched live")};
    if (p->policy.provider_recovery_attempts)
      copy.recovery_policy.provider_recovery_attempts = *p->policy.provider_recovery_attempts;
    if (p->policy.output_recovery_attempts)
      copy.recovery_policy.output_recovery_attempts = *p->policy.output_recovery_attempts;
    TC_TRY(config::check_recovery_policy(copy.recovery_policy));
  }
  // The revision is advanced only after installation, and it saturates at the maximum instead of
  // wrapping to zero.
  live_config = std::move(copy);
  saturating_increment(policy_revision);
  return policy_revision;
}

}  // namespace tc::input
