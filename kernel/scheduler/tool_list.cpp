/*
 * Chooses the tool schemas offered to the model for a provider call and keeps a governance notice
 * in the context. build_provider_tool_catalog copies the kernel catalogue, drops what
 * collect_governance_denied_tools reports and appends the builtin schemas. It then filters by the
 * run spec's capability filter and by tool_is_exposed, fed by skill_grant_set, and appends the
 * pace schema for a loop round. governance_denied_tools_notice uses the same denied list to add,
 * replace or mark a pinned knowledge entry, bumping the context's state generation whenever it
 * changes the context.
 */
#include "scheduler/tool_list.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "context/skills.hpp"
#include "json/reader.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

namespace {

constexpr std::array<std::string_view, 5> kMetaTools = {"skill", "memory", "knowledge", "update_plan", "read_result"};
constexpr std::array<std::string_view, 7> kSyscallTools = {"read_object",     "send_message",    "start_workflow",
                                                           "publish_channel", "receive_mailbox", "receive_channel",
                                                           "submit_workflow_nodes"};

void bump_generation(context::ContextManager& m) {
  saturating_increment(m.plain.state_generation);
}

// Null when the content holds a form other than a plain string; the notice comparison then counts
// the entry as different and rewrites it.
const std::string* plain_text(const context::ContextMessage& message) {
  return std::get_if<std::string>(&message.content);
}

}  // namespace

bool is_meta_tool_name(std::string_view name) {
  return std::find(kMetaTools.begin(), kMetaTools.end(), name) != kMetaTools.end();
}

bool is_kernel_tool_name(std::string_view name) {
  return is_meta_tool_name(name) || std::find(kSyscallTools.begin(), kSyscallTools.end(), name) != kSyscallTools.end();
}

// Syscall names, "pace" and unknown names all map to Tool; e.g. a filter allowing only Skill
// admits "skill" but rejects "update_plan".
CapabilityKind tool_capability_kind(std::string_view name) {
  if (name == "skill") return CapabilityKind::Skill;
  if (name == "memory") return CapabilityKind::Memory;
  if (name == "knowledge") return CapabilityKind::Knowledge;
  return CapabilityKind::Tool;
}

std::vector<std::string> collect_governance_denied_tools(const SemanticKernel& kernel) {
  std::vector<std::string> denied;
  // Without governance, or when it does not hide denied tools, nothing is denied, and both the
  // catalogue and the notice see an empty list.
  if (!kernel.governance || !kernel.governance->hide_denied_tools) return denied;
  for (const ToolSchema& tool : kernel.tool_catalog) {
    if (is_kernel_tool_name(tool.name)) continue;
    // The permission stage runs only when the veto stage gave no deny, so a tool denied by either
    // stage is listed once.
    std::optional<gov::GovernanceVerdict> verdict = gov::check_veto(*kernel.governance, tool.name);
    if (!verdict || !std::holds_alternative<gov::VerdictDeny>(*verdict)) {
      verdict = gov::check_permission(*kernel.governance, tool.name);
    }
    if (verdict && std::holds_alternative<gov::VerdictDeny>(*verdict)) denied.push_back(tool.name);
  }
  return denied;
}

bool capability_filter_admits_tool(const CapabilityFilter& filter, std::string_view tool) {
  const CapabilityKind kind = tool_capability_kind(tool);
  // An empty allowed_kinds or allowed_ids list means no restriction on that axis.
  const bool kind_ok = filter.allowed_kinds.empty() ||
                       std::find(filter.allowed_kinds.begin(), filter.allowed_kinds.end(), kind) != filter.allowed_kinds.end();
  // Meta tools are checked by kind alone, so allowed_ids cannot hide them.
  if (is_meta_tool_name(tool)) return kind_ok;
  return kind_ok && (filter.allowed_ids.empty() ||
                     std::find(filter.allowed_ids.begin(), filter.allowed_ids.end(), tool) != filter.allowed_ids.end());
}

std::set<std::string> skill_grant_set(const context::ContextManager& context) {
  std::set<std::string> grants;
  for (const auto& [name, lease] : context.active_skills) {  // std::map: ascending names
    auto skill = std::find_if(context.skill_catalog.begin(), context.skill_catalog.end(),
                              [&skill_name = name](const config::SkillMetadata& s) { return s.name == skill_name; });
    if (skill == context.skill_catalog.end() || skill->allowed_tools.empty()) return {};
    grants.insert(skill->allowed_tools.begin(), skill->allowed_tools.end());
  }
  return grants;
}

bool tool_is_exposed(const std::set<std::string>& exposure_baseline, const std::set<std::string>& stable_core_tool_ids,
                     const std::set<std::string>& skill_grants, std::string_view tool) {
  const std::string name(tool);
  return is_meta_tool_name(tool) || exposure_baseline.contains(name) || stable_core_tool_ids.contains(name) ||
         skill_grants.contains(name);
}

ToolSchema pace_tool_schema() {
  // Parsed once, on the first call, and reused by every later call.
  static const json::Json parameters =
      json::parse_value_text(
          R"({"type":"object","properties":{"next":{"type":"string","enum":["continue","sleep","stop"]},)"
          R"("delay_ms":{"type":"integer","minimum":0},"reason":{"type":"string"}},"required":["next","reason"]})")
          .value();
  return ToolSchema{std::string(kPaceToolName),
                    "End this round and decide what happens next: continue immediately, sleep then run another "
                    "round, or stop the loop. Call this when the round's work is done.",
                    parameters};
}

bool governance_denied_tools_notice(SemanticKernel& kernel) {
  context::ContextManager& m = kernel.context;
  const std::vector<std::string> denied = collect_governance_denied_tools(kernel);
  std::optional<std::string> notice;
  if (!denied.empty()) {
    std::string names;
    for (const std::string& n : denied) {
      if (!names.empty()) names += ", ";
      names += n;
    }
    notice = "[governance] the following tools are denied for this run and will fail if called: " + names + ".";
  }
  const context::KnowledgeSlot* entry = nullptr;
  for (const context::KnowledgeSlot& slot : m.knowledge) {
    // Only the first knowledge slot carrying the notice key is considered.
    if (slot.plain.key && *slot.plain.key == kGovernanceNoticeKey) {
      entry = &slot;
      break;
    }
  }
  if (notice) {
    // A matching text counts only while the entry is not marked for eviction; the pending message
    // is compared when one exists, else the live one.
    if (entry && !entry->plain.evict_at_boundary) {
      const std::string* current = plain_text(entry->pending ? entry->pending->message : entry->message);
      if (current && *current == *notice) return false;
    }
    // The max keeps the recorded size at least 1 even if the counter returns 0; the generation is
    // bumped before the upsert.
    const std::uint32_t tokens = std::max<std::uint32_t>(1, m.counter().count(*notice));
    bump_generation(m);
    context::upsert_knowledge_entry(m, std::string(kGovernanceNoticeKey), *notice, tokens, true);
    return true;
  }
  // With nothing denied, only a present, unmarked entry is marked, so repeated calls report a
  // change once.
  if (entry && !entry->plain.evict_at_boundary && context::mark_knowledge_entry_for_eviction(m, kGovernanceNoticeKey)) {
    bump_generation(m);
    return true;
  }
  return false;
}

std::vector<ToolSchema> build_provider_tool_catalog(const SemanticKernel& kernel) {
  std::vector<ToolSchema> tools = kernel.tool_catalog;
  const std::vector<std::string> denied = collect_governance_denied_tools(kernel);
  if (!denied.empty()) {
    // Denied tools are removed before the builtins are appended, so the governance list never
    // removes a builtin schema.
    std::erase_if(tools, [&](const ToolSchema& t) { return std::find(denied.begin(), denied.end(), t.name) != denied.end(); });
  }
  std::vector<ToolSchema> builtins = context::builtin_tool_schemas(kernel.context);
  tools.insert(tools.end(), std::make_move_iterator(builtins.begin()), std::make_move_iterator(builtins.end()));
  if (kernel.plain.run_spec) {
    // The capability filter applies to catalogue and builtin tools alike.
    std::erase_if(tools, [&](const ToolSchema& t) { return !capability_filter_admits_tool(kernel.plain.run_spec->capability_filter, t.name); });
  }
  std::set<std::string> baseline;
  if (kernel.plain.run_spec && kernel.plain.run_spec->exposure_baseline) {
    baseline.insert(kernel.plain.run_spec->exposure_baseline->begin(), kernel.plain.run_spec->exposure_baseline->end());
  }
  const std::set<std::string> grants = skill_grant_set(kernel.context);
  // With no run spec or no exposure_baseline the baseline is empty, so only meta tools, stable
  // core ids and skill grants survive.
  std::erase_if(tools, [&](const ToolSchema& t) { return !tool_is_exposed(baseline, kernel.stable_core_tool_ids, grants, t.name); });
  // Appended after every filter, so neither the capability filter nor exposure can remove pace.
  if (kernel.plain.run_spec && kernel.plain.run_spec->loop_round) tools.push_back(pace_tool_schema());
  return tools;
}

}  // namespace tc::sched
