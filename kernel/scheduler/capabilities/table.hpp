// The kernel's capability table: the capabilities mounted in an operation (meta tools,
// skills, catalogue tools and other kinds), each named by its kind and id, with an optional
// lease turn. This header holds the entry and the operations on a bare table; mounting and
// unmounting against a semantic kernel (which report capability_changed) live in scheduler/capability_mount.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "runtime/kernel/wire/config/types.hpp"
#include "types/capability.hpp"
#include "types/tool_schema.hpp"
#include "util/special_members.hpp"

namespace tc::sched {

// A catalogue skill as the kernel keeps it; an absent estimated_tokens becomes 0.
struct KernelSkillEntry {
  std::string name;
  std::string description;
  std::optional<std::string> when_to_use;
  std::vector<std::string> allowed_tools;
  std::vector<Capability> capability_grants;
  std::optional<std::uint8_t> effort;
  std::uint32_t estimated_tokens = 0;
  friend bool operator==(const KernelSkillEntry&, const KernelSkillEntry&) = default;
};

struct MountedCapability {
  std::string description;                 // empty for a bare grant
  std::optional<ToolSchema> tool;          // a catalogue tool's definition
  std::optional<KernelSkillEntry> skill;   // a catalogue skill's definition
  std::optional<std::string> version;
  std::optional<std::string> mounted_by;
  std::optional<std::string> mount_reason;
  std::optional<std::uint32_t> lease;      // the turn at which the entry expires
  std::string id;
  CapabilityKind kind = CapabilityKind::Tool;
  json::Json data;                         // reserved; null when created
  bool flag = false;                       // reserved; false when created
  TC_COPY_RECORD_MEMBERS(MountedCapability);
};

using CapabilityTable = std::vector<MountedCapability>;

// "Tool", "Skill", "Memory", "Knowledge", "McpServer", "Command", "Agent".
std::string_view capability_kind_label(CapabilityKind kind);
// "{label}:{id}", the form of capability_changed's added and removed lists.
std::string capability_entry_label(CapabilityKind kind, std::string_view id);

MountedCapability new_capability(CapabilityKind kind, std::string id, std::string description);
// Replaces an entry of the same kind and id in place, or appends.
void upsert_capability(CapabilityTable& table, MountedCapability entry);
// Removes every entry with the kind and id; the others keep their order.
void remove_capability(CapabilityTable& table, CapabilityKind kind, std::string_view id);

ToolSchema capability_from_tool_schema(const ToolSchema& tool);
KernelSkillEntry capability_from_skill_metadata(const config::SkillMetadata& skill);

// One phase of a verification contract with the capabilities it unlocks, resolved against
// the catalogues. The milestone tracker adds its own bookkeeping around it.
struct RuntimePhase {
  std::string phase_id;
  std::vector<MountedCapability> unlocks;
  friend bool operator==(const RuntimePhase&, const RuntimePhase&) = default;
};

// Each unlocked name becomes the first catalogue tool of that name, else the first skill,
// else a bare tool entry; a tool wins over a skill of the same name.
std::vector<RuntimePhase> resolve_capability_grants(const std::vector<config::MilestonePhase>& phases,
                                                    const std::vector<ToolSchema>& tool_catalog,
                                                    const std::vector<config::SkillMetadata>& skill_catalog);

// The table at genesis: memory, knowledge and update_plan when the feature policy enables
// them, then one skill entry per catalogue skill.
CapabilityTable genesis_capability_table(const config::ResolvedFeaturePolicy& features,
                                         const std::vector<config::SkillMetadata>& skill_catalog);

}  // namespace tc::sched
