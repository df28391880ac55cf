/*
 * Builds and edits the kernel's capability table, a plain vector of entries keyed by kind and id.
 * new_capability makes a bare entry, which is then filled with a catalogue tool or skill.
 * upsert_capability keeps one entry per key, and genesis_capability_table relies on that.
 * resolve_capability_grants turns each milestone phase's unlock names into entries without merging
 * them.
 */
#include "scheduler/capabilities/table.hpp"

#include <algorithm>
#include <array>

namespace tc::sched {

TC_COPY_RECORD_MEMBERS_DEFINE(MountedCapability);

std::string_view capability_kind_label(CapabilityKind kind) {
  // The array is indexed by the enum's underlying value, so this order must follow
  // CapabilityKind's declaration order.
  static constexpr std::array<std::string_view, 7> kLabels = {"Tool",      "Skill",   "Memory", "Knowledge",
                                                               "McpServer", "Command", "Agent"};
  return kLabels[static_cast<std::size_t>(kind)];
}

// Example: kind Skill and id review give "Skill:review".
std::string capability_entry_label(CapabilityKind kind, std::string_view id) {
  std::string out(capability_kind_label(kind));
  out += ':';
  out += id;
  return out;
}

MountedCapability new_capability(CapabilityKind kind, std::string id, std::string description) {
  // Every other field keeps its default: no tool or skill, no version, mounter, reason or lease,
  // null data and a false flag.
  MountedCapability entry;
  entry.description = std::move(description);
  entry.id = std::move(id);
  entry.kind = kind;
  return entry;
}

void upsert_capability(CapabilityTable& table, MountedCapability entry) {
  // A linear scan finds the first entry with the same kind and id and overwrites it whole. It
  // keeps its position, but its mounted_by, lease and other fields become the new entry's.
  for (MountedCapability& held : table) {
    if (held.kind == entry.kind && held.id == entry.id) {
      held = std::move(entry);
      return;
    }
  }
  table.push_back(std::move(entry));
}

void remove_capability(CapabilityTable& table, CapabilityKind kind, std::string_view id) {
  // This removes every match, not just the first. A table kept only through upsert_capability
  // holds at most one.
  std::erase_if(table, [&](const MountedCapability& e) { return e.kind == kind && e.id == id; });
}

ToolSchema capability_from_tool_schema(const ToolSchema& tool) { return tool; }

KernelSkillEntry capability_from_skill_metadata(const config::SkillMetadata& skill) {
  return KernelSkillEntry{skill.name,          skill.description,           skill.when_to_use,
                          skill.allowed_tools, skill.capability_grants,     skill.effort,
                          skill.estimated_tokens.value_or(0)};
}

std::vector<RuntimePhase> resolve_capability_grants(const std::vector<config::MilestonePhase>& phases,
                                                    const std::vector<ToolSchema>& tool_catalog,
                                                    const std::vector<config::SkillMetadata>& skill_catalog) {
  std::vector<RuntimePhase> out;
  out.reserve(phases.size());
  for (const config::MilestonePhase& phase : phases) {
    RuntimePhase runtime{phase.phase_id, {}};
    // Names keep the phase's order and each yields one entry, so a repeated name yields repeated
    // entries.
    for (const std::string& name : phase.unlocks) {
      auto tool = std::find_if(tool_catalog.begin(), tool_catalog.end(), [&](const ToolSchema& t) { return t.name == name; });
      if (tool != tool_catalog.end()) {
        MountedCapability entry = new_capability(CapabilityKind::Tool, name, tool->description);
        entry.tool = capability_from_tool_schema(*tool);
        runtime.unlocks.push_back(std::move(entry));
        continue;
      }
      auto skill = std::find_if(skill_catalog.begin(), skill_catalog.end(),
                                [&](const config::SkillMetadata& s) { return s.name == name; });
      if (skill != skill_catalog.end()) {
        MountedCapability entry = new_capability(CapabilityKind::Skill, name, skill->description);
        entry.skill = capability_from_skill_metadata(*skill);
        runtime.unlocks.push_back(std::move(entry));
        continue;
      }
      // A name in neither catalogue still unlocks a Tool entry, with an empty description and no
      // tool definition.
      runtime.unlocks.push_back(new_capability(CapabilityKind::Tool, name, ""));
    }
    out.push_back(std::move(runtime));
  }
  return out;
}

CapabilityTable genesis_capability_table(const config::ResolvedFeaturePolicy& features,
                                         const std::vector<config::SkillMetadata>& skill_catalog) {
  CapabilityTable table;
  if (features.memory_enabled) {
    upsert_capability(table, new_capability(CapabilityKind::Memory, "memory",
                                            "Search long-term memory through the memory meta-tool."));
  }
  if (features.knowledge_enabled) {
    upsert_capability(table, new_capability(CapabilityKind::Knowledge, "knowledge",
                                            "Search external knowledge through the knowledge meta-tool."));
  }
  if (features.plan_tool_enabled) {
    upsert_capability(table, new_capability(CapabilityKind::Tool, "update_plan",
                                            "Update task plan and progress through the planning meta-tool."));
  }
  // A skill name repeated in the catalogue leaves one entry, at the first one's position, holding
  // the last one's metadata. A skill never replaces the entries above, because their kind differs.
  for (const config::SkillMetadata& skill : skill_catalog) {
    MountedCapability entry = new_capability(CapabilityKind::Skill, skill.name, skill.description);
    entry.skill = capability_from_skill_metadata(skill);
    upsert_capability(table, std::move(entry));
  }
  return table;
}

}  // namespace tc::sched
