// Live policy patches: after genesis the signal, governance and recovery policies can be
// replaced and the resource quota tightened, each against the revision of the live
// configuration it was computed for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "json/record.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/config/types.hpp"

namespace tc::config {

struct ReplaceSignalPolicy {
  SignalPolicy policy;
  friend bool operator==(const ReplaceSignalPolicy&, const ReplaceSignalPolicy&) = default;
};
struct ReplaceGovernancePolicy {
  GovernancePolicy policy;
  friend bool operator==(const ReplaceGovernancePolicy&, const ReplaceGovernancePolicy&) = default;
};
struct TightenResourceQuota {
  std::optional<std::uint32_t> max_concurrent_subagents;
  std::optional<std::uint32_t> max_total_subagents;
  std::optional<std::uint32_t> max_spawn_depth;
  std::optional<std::uint32_t> max_workflow_nodes;
  friend bool operator==(const TightenResourceQuota&, const TightenResourceQuota&) = default;
};
struct ReplaceRecoveryPolicy {
  RecoveryPolicy policy;
  friend bool operator==(const ReplaceRecoveryPolicy&, const ReplaceRecoveryPolicy&) = default;
};

struct LivePolicyPatch : std::variant<ReplaceSignalPolicy, ReplaceGovernancePolicy, TightenResourceQuota,
                                      ReplaceRecoveryPolicy> {
  using variant::variant;
};

inline constexpr std::array<std::string_view, 4> kLivePolicyPatchNames = {
    "replace_signal_policy", "replace_governance_policy", "tighten_resource_quota", "replace_recovery_policy"};

// Position 0..3 of a patch kind, or "unknown variant `{}`, expected one of ..." (the four).
json::Read<std::size_t> identify_live_policy_patch(std::string_view name);
json::Read<std::size_t> identify_live_policy_patch_bytes(std::string_view name_bytes);

// The word that names the patched policy in the live_policy_changed observation:
// "signal", "governance", "resource_quota", "recovery".
std::string_view patched_policy_name(const LivePolicyPatch& patch);

struct ApplyPolicyPatchCommand {
  std::uint64_t expected_revision = 0;
  LivePolicyPatch patch;
  friend bool operator==(const ApplyPolicyPatchCommand&, const ApplyPolicyPatchCommand&) = default;
};

// Checks the revision, applies the patch to a copy of `live_config`, runs the changed
// policy's checks and, on success, installs the copy and advances `policy_revision` by one
// (saturating), returning the new revision. A refusal leaves both untouched.
Result<std::uint64_t, ConfigRefusal> apply_policy_patch(ResolvedOperationConfig& live_config,
                                                        std::uint64_t& policy_revision,
                                                        const ApplyPolicyPatchCommand& command);

}  // namespace tc::config

namespace tc::json {

template <>
struct RecordSpec<tc::config::ReplaceSignalPolicy> {
  static constexpr std::string_view name = "ReplaceSignalPolicy";
  static constexpr auto fields = std::tuple{req("policy", &tc::config::ReplaceSignalPolicy::policy)};
};
template <>
struct RecordSpec<tc::config::ReplaceGovernancePolicy> {
  static constexpr std::string_view name = "ReplaceGovernancePolicy";
  static constexpr auto fields = std::tuple{req("policy", &tc::config::ReplaceGovernancePolicy::policy)};
};
template <>
struct RecordSpec<tc::config::TightenResourceQuota> {
  using R = tc::config::TightenResourceQuota;
  static constexpr std::string_view name = "TightenResourceQuota";
  static constexpr auto fields = std::tuple{opt("max_concurrent_subagents", &R::max_concurrent_subagents),
                                            opt("max_total_subagents", &R::max_total_subagents),
                                            opt("max_spawn_depth", &R::max_spawn_depth),
                                            opt("max_workflow_nodes", &R::max_workflow_nodes)};
};
template <>
struct RecordSpec<tc::config::ReplaceRecoveryPolicy> {
  static constexpr std::string_view name = "ReplaceRecoveryPolicy";
  static constexpr auto fields = std::tuple{req("policy", &tc::config::ReplaceRecoveryPolicy::policy)};
};
template <>
struct UnionSpec<tc::config::LivePolicyPatch> {
  static constexpr std::string_view name = "LivePolicyPatch";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 4> names = tc::config::kLivePolicyPatchNames;
  static constexpr TagIndex index = TagIndex::Allowed;
};

}  // namespace tc::json
