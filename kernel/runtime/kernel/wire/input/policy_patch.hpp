// Live policy patches: the four changes a running operation's policies accept (replace the
// signal, governance or recovery policy; tighten the resource quota), as carried by the
// apply_policy_patch host command. The policies are the configuration's own records, read
// and written by the configuration's codecs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "json/record.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/config/types.hpp"
#include "util/variant_members.hpp"

namespace tc::input {

struct ReplaceSignalPolicy {
  config::SignalPolicy policy;
  friend bool operator==(const ReplaceSignalPolicy&, const ReplaceSignalPolicy&) = default;
};
struct ReplaceGovernancePolicy {
  config::GovernancePolicy policy;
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
  config::RecoveryPolicy policy;
  friend bool operator==(const ReplaceRecoveryPolicy&, const ReplaceRecoveryPolicy&) = default;
};

// Tagged by "kind"; the alternative's index is the patch kind's index 0..3.
struct LivePolicyPatch
    : std::variant<ReplaceSignalPolicy, ReplaceGovernancePolicy, TightenResourceQuota, ReplaceRecoveryPolicy> {
  using variant::variant;
  TC_VARIANT_MEMBERS(LivePolicyPatch);
};

inline constexpr std::array<std::string_view, 4> kLivePolicyPatchKindNames = {
    "replace_signal_policy", "replace_governance_policy", "tighten_resource_quota", "replace_recovery_policy"};

Status<json::Error> read_live_policy_patch(json::Source& s, LivePolicyPatch& out);
// The kind: a name or an index below 4.
json::Read<std::size_t> read_live_policy_patch_kind(const json::Json& kind);

// The patch's canonical value: "kind" and its members, absent ones left out.
json::Json write_live_policy_patch(const LivePolicyPatch& patch);

}  // namespace tc::input

template <>
struct tc::json::RecordSpec<tc::input::ReplaceSignalPolicy> {
  static constexpr std::string_view name = "ReplaceSignalPolicy";
  static constexpr auto fields = Fields{req("policy", &tc::input::ReplaceSignalPolicy::policy)};
};
template <>
struct tc::json::RecordSpec<tc::input::ReplaceGovernancePolicy> {
  static constexpr std::string_view name = "ReplaceGovernancePolicy";
  static constexpr auto fields = Fields{req("policy", &tc::input::ReplaceGovernancePolicy::policy)};
};
template <>
struct tc::json::RecordSpec<tc::input::TightenResourceQuota> {
  static constexpr std::string_view name = "TightenResourceQuota";
  static constexpr auto fields = Fields{opt("max_concurrent_subagents", &tc::input::TightenResourceQuota::max_concurrent_subagents),
                                        opt("max_total_subagents", &tc::input::TightenResourceQuota::max_total_subagents),
                                        opt("max_spawn_depth", &tc::input::TightenResourceQuota::max_spawn_depth),
                                        opt("max_workflow_nodes", &tc::input::TightenResourceQuota::max_workflow_nodes)};
};
template <>
struct tc::json::RecordSpec<tc::input::ReplaceRecoveryPolicy> {
  static constexpr std::string_view name = "ReplaceRecoveryPolicy";
  static constexpr auto fields = Fields{req("policy", &tc::input::ReplaceRecoveryPolicy::policy)};
};
template <>
struct tc::json::UnionSpec<tc::input::LivePolicyPatch> {
  static constexpr std::string_view name = "LivePolicyPatch";
  static constexpr std::string_view tag = "kind";
  static constexpr auto names = tc::input::kLivePolicyPatchKindNames;
};
