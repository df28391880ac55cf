/*
 * Changes a semantic kernel's capability table and skill leases, pushing one observation into the
 * kernel's outbox for each change. Lease expiry is built on unmount_capability, so each expired
 * entry is reported like any other removal.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/capability_mount.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "context/skills.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

void mount_capability(SemanticKernel& kernel, MountedCapability entry, std::optional<std::string> mounted_by,
                      std::optional<std::string> mount_reason) {
  if (mounted_by) entry.mounted_by = *mounted_by;
  if (mount_reason) entry.mount_reason = *mount_reason;
  // Id, version and label are copied first because entry is moved into the table on the next line.
  std::string id = entry.id;
  std::optional<std::string> version = entry.version;
  std::string label = capability_entry_label(entry.kind, entry.id);
  upsert_capability(kernel.capabilities, std::move(entry));
  obs::CapabilityChanged changed;
  changed.turn = kernel.plain.turn;
  changed.added = {std::move(label)};
  changed.change_kind = "mount";
  changed.capability_id = std::move(id);
  changed.version = std::move(version);
  changed.mounted_by = std::move(mounted_by);
  changed.mount_reason = std::move(mount_reason);
  push_kernel_observation(kernel.outbox, obs::KernelObservation{std::move(changed)});
}

void unmount_capability(SemanticKernel& kernel, CapabilityKind kind, std::string_view id) {
  // The version comes from the first matching entry, read before removal; it stays absent when
  // nothing matches.
  std::optional<std::string> version;
  for (const MountedCapability& e : kernel.capabilities) {
    if (e.kind == kind && e.id == id) {
      version = e.version;
      break;
    }
  }
  remove_capability(kernel.capabilities, kind, id);
  obs::CapabilityChanged changed;
  changed.turn = kernel.plain.turn;
  changed.removed = {capability_entry_label(kind, id)};
  changed.change_kind = "unmount";
  changed.capability_id = std::string(id);
  changed.version = std::move(version);
  push_kernel_observation(kernel.outbox, obs::KernelObservation{std::move(changed)});
}

void activate_skill(SemanticKernel& kernel, std::string name, std::optional<std::uint32_t> lease_turns) {
  std::optional<std::uint32_t> until;
  // Example: at turn 10 with lease_turns 3, the lease ends at turn 13.
  if (lease_turns) until = saturating_add(kernel.plain.turn, *lease_turns);
  // Only the context's skill lease is set; the capability table is not touched.
  context::activate_skill_lease(kernel.context, name, until);
  push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::SkillAdmitted{kernel.plain.turn, std::move(name), until}});
}

void expire_capability_leases(SemanticKernel& kernel) {
  // Keys are collected first because unmount_capability erases from the vector being iterated.
  // Example: an entry with lease 13 is unmounted by the first call at turn 13 or later.
  std::vector<std::pair<CapabilityKind, std::string>> expired;
  for (const MountedCapability& e : kernel.capabilities) {
    if (e.lease && *e.lease <= kernel.plain.turn) expired.emplace_back(e.kind, e.id);
  }
  for (const auto& [kind, id] : expired) unmount_capability(kernel, kind, id);
}

}  // namespace tc::sched
