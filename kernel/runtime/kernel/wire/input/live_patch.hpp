// Live policy patches: after genesis the signal, governance and recovery policies can be
// replaced and the resource quota tightened, each against the revision of the live
// configuration it was computed for. The patch records and the apply_policy_patch command
// are those of the kernel input formats; this is how a patch acts on the configuration.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/kernel/wire/config/types.hpp"
#include "runtime/kernel/wire/input/host_command.hpp"
#include "runtime/kernel/wire/input/policy_patch.hpp"

namespace tc::input {

// Position 0..3 of a patch kind, or "unknown variant `{}`, expected one of ..." (the four).
json::Read<std::size_t> identify_live_policy_patch(std::string_view name);
json::Read<std::size_t> identify_live_policy_patch_bytes(std::string_view name_bytes);

// The word that names the patched policy in the live_policy_changed observation:
// "signal", "governance", "resource_quota", "recovery".
std::string_view patched_policy_name(const LivePolicyPatch& patch);

// Checks the revision, applies the patch to a copy of `live_config`, runs the changed
// policy's checks and, on success, installs the copy and advances `policy_revision` by one
// (saturating), returning the new revision. A refusal leaves both untouched.
Result<std::uint64_t, config::ConfigRefusal> apply_policy_patch(config::ResolvedOperationConfig& live_config,
                                                                std::uint64_t& policy_revision,
                                                                const ApplyPolicyPatchCommand& command);

}  // namespace tc::input
