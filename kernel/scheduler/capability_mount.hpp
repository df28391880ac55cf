// Mounting and unmounting capabilities in a semantic kernel's table; each change is
// reported as a capability_changed observation at the kernel's current turn.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "scheduler/kernel.hpp"

namespace tc::sched {

// Given mounted_by / mount_reason replace the entry's; the observation reports only the
// arguments as given.
void mount_capability(SemanticKernel& kernel, MountedCapability entry, std::optional<std::string> mounted_by,
                      std::optional<std::string> mount_reason);
// Reported even when no entry matched.
void unmount_capability(SemanticKernel& kernel, CapabilityKind kind, std::string_view id);
// Grants a skill lease that ends at turn + lease_turns (saturating at the largest 32-bit
// turn), or never without lease_turns, and reports skill_admitted.
void activate_skill(SemanticKernel& kernel, std::string name, std::optional<std::uint32_t> lease_turns);
// Unmounts, in table order, every entry whose lease turn is at or before the current turn.
void expire_capability_leases(SemanticKernel& kernel);

}  // namespace tc::sched
