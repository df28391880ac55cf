/*
 * Supplies the built-in tool schemas offered beside the user's tools, manages skill leases, and
 * keeps the list of recent actions that the task state shows. Skill activation and unloading
 * change active_skills, and unloading also marks the matching "skill:" knowledge slot for eviction
 * at the next boundary. Lease expiry, unloading and noted tool calls bump the saturating state
 * generation and may queue signals or action entries into the plain task state.
 */
#include "context/skills.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "util/saturating.hpp"

namespace tc::context {

namespace {

// note_tool_calls keeps the six newest entries; status_line shows three of them.
constexpr std::size_t kMaxRecentActions = 6;

// Saturates at the type's maximum instead of wrapping back to an old value.
void bump_generation(ContextManager& m) {
  saturating_increment(m.plain.state_generation);
}

json::Json typed(std::string_view type) {
  json::Json v = json::Json::object();
  v.set("type", json::Json(type));
  return v;
}

json::Json typed_with_description(std::string_view type, std::string_view description) {
  json::Json v = typed(type);
  v.set("description", json::Json(description));
  return v;
}

json::Json string_list_schema() {
  json::Json v = typed("array");
  v.set("items", typed("string"));
  return v;
}

// "required" is left out rather than written as an empty array.
json::Json object_schema(json::Json properties, std::vector<std::string_view> required) {
  json::Json v = typed("object");
  v.set("properties", std::move(properties));
  if (!required.empty()) {
    json::Json r = json::Json::array();
    for (std::string_view name : required) r.push(json::Json(name));
    v.set("required", std::move(r));
  }
  return v;
}

json::Json search_parameters() {
  json::Json props = json::Json::object();
  props.set("query", typed("string"));
  props.set("top_k", typed("integer"));
  return object_schema(std::move(props), {"query"});
}

ToolSchema memory_tool() {
  return {"memory", "Search your long-term memory for relevant past experiences and knowledge.", search_parameters()};
}

ToolSchema knowledge_tool() {
  return {"knowledge", "Search the external knowledge base for facts, documentation, or reference data.",
          search_parameters()};
}

ToolSchema update_plan_tool() {
  json::Json props = json::Json::object();
  props.set("blocked_on", string_list_schema());
  props.set("current_step", typed("integer"));
  props.set("plan", string_list_schema());
  props.set("progress", typed("string"));
  // No property is required, so the model can update any subset.
  return {"update_plan", "Update your task plan and progress. Call this after completing a step or when the plan changes.",
          object_schema(std::move(props), {})};
}

ToolSchema read_result_tool() {
  json::Json props = json::Json::object();
  props.set("call_id", typed("string"));
  props.set("max_bytes", typed_with_description("integer", "Max bytes to return (default 4000)."));
  props.set("offset", typed_with_description("integer", "Byte offset to start from (default 0)."));
  return {"read_result",
          "Re-read the full content of a tool result that was truncated to save context (marked '[Output truncated: "
          "\xE2\x80\xA6 call the read_result tool \xE2\x80\xA6]'). Pass that marker's call_id; use offset/max_bytes to "
          "page through large content.",
          object_schema(std::move(props), {"call_id"})};
}

// The catalog text is appended to the description, so the model sees the available skills in the
// tool itself.
ToolSchema skill_tool(const std::vector<config::SkillMetadata>& catalog) {
  json::Json props = json::Json::object();
  props.set("name", typed_with_description("string", "The name of the skill to load."));
  return {"skill",
          "Load a skill into your context to access specialized instructions for a task.\n\n" +
              skill_catalog_text(catalog),
          object_schema(std::move(props), {"name"})};
}

}  // namespace

const config::SkillMetadata* find_declared_skill(const ContextManager& m, std::string_view name) {
  for (const config::SkillMetadata& s : m.skill_catalog) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

void activate_skill_lease(ContextManager& m, std::string name, std::optional<std::uint32_t> lease_until_turn) {
  // Activating an active skill again replaces its lease; nullopt means the lease never expires.
  m.active_skills.insert_or_assign(std::move(name), lease_until_turn);
}

// An unknown name changes nothing. Otherwise the skill is dropped, and only the first slot keyed
// "skill:<name>" is marked for eviction at the boundary, with its pending content discarded.
void unload_skill(ContextManager& m, std::string_view name) {
  auto it = m.active_skills.find(std::string(name));
  if (it == m.active_skills.end()) return;
  m.active_skills.erase(it);
  const std::string key = "skill:" + std::string(name);
  for (KnowledgeSlot& slot : m.knowledge) {
    if (slot.plain.key && *slot.plain.key == key) {
      slot.plain.evict_at_boundary = true;
      slot.pending.reset();
      break;
    }
  }
}

void expire_skill_leases(ContextManager& m, std::uint32_t turn) {
  // Names are collected first because unload_skill erases from active_skills, which would
  // invalidate the loop's iterator.
  std::vector<std::string> expired;
  for (const auto& [name, until] : m.active_skills) {
    // A lease expires on the turn it names: until 5 expires at turn 5.
    if (until && *until <= turn) expired.push_back(name);
  }
  for (const std::string& name : expired) {
    unload_skill(m, name);
    // Bumped once per expired skill, so two expiries raise the generation by 2 and queue two
    // signals.
    bump_generation(m);
    m.plain.signals.push_back("[SKILL] lease expired: " + name + " unloaded; the full toolset is restored.");
  }
}

std::vector<ToolSchema> builtin_tool_schemas(const ContextManager& m) {
  std::vector<ToolSchema> tools;
  if (!m.skill_catalog.empty()) tools.push_back(skill_tool(m.skill_catalog));
  if (m.features.memory_enabled) tools.push_back(memory_tool());
  if (m.features.knowledge_enabled) tools.push_back(knowledge_tool());
  if (m.features.plan_tool_enabled) tools.push_back(update_plan_tool());
  // read_result is offered only while some handle's payload is not resident, since only then is
  // there truncated output to page through.
  if (std::any_of(m.handles.begin(), m.handles.end(), [](const PayloadHandle& h) { return !is_resident(h.residency); })) {
    tools.push_back(read_result_tool());
  }
  // Sorting by name keeps the tool list in the same order whichever features are enabled.
  std::sort(tools.begin(), tools.end(), [](const ToolSchema& a, const ToolSchema& b) { return a.name < b.name; });
  return tools;
}

std::string skill_catalog_text(const std::vector<config::SkillMetadata>& catalog) {
  std::vector<const config::SkillMetadata*> sorted;
  for (const auto& s : catalog) sorted.push_back(&s);
  // A stable sort over pointers: skills with equal names keep their catalog order, and the catalog
  // itself is left unsorted.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
  std::string out = "<available_skills>\n";
  for (const config::SkillMetadata* s : sorted) {
    out += "  <skill>\n    <name>" + s->name + "</name>\n    <description>" + s->description + "</description>\n";
    if (s->when_to_use) out += "    <when_to_use>" + *s->when_to_use + "</when_to_use>\n";
    // The cast makes effort print as a number.
    if (s->effort) out += "    <effort>" + std::to_string(static_cast<unsigned>(*s->effort)) + "</effort>\n";
    out += "  </skill>\n";
  }
  out += "</available_skills>";
  return out;
}

void note_tool_calls(ContextManager& m, const std::vector<std::pair<std::string, std::string>>& calls) {
  // The generation is bumped even when no action ends up recorded.
  bump_generation(m);
  std::string joined;
  bool first = true;
  for (const auto& [name, args] : calls) {
    // Built-in tools are left out of the action list, so a turn calling only built-ins records
    // nothing.
    if (is_builtin_tool_name(name)) continue;
    if (!first) joined += ", ";
    first = false;
    joined += name;
    if (!args.empty()) joined += "(" + args + ")";
  }
  // An empty or whitespace-only entry is not recorded; all_of over an empty string is true.
  const bool blank = std::all_of(joined.begin(), joined.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
  if (blank) return;
  auto& recent = m.plain.task_state.recent_actions;
  recent.push_back(std::move(joined));
  // With seven entries the oldest one is erased, leaving the six newest.
  if (recent.size() > kMaxRecentActions) recent.erase(recent.begin(), recent.end() - kMaxRecentActions);
}

bool is_builtin_tool_name(std::string_view name) {
  static constexpr std::array<std::string_view, 8> names = {"pace",        "skill",       "memory",
                                                            "knowledge",   "update_plan", "read_result",
                                                            "start_workflow", "submit_workflow_nodes"};
  // Exact, case-sensitive match against the eight built-in names.
  return std::find(names.begin(), names.end(), name) == names.end() ? false : true;
}

}  // namespace tc::context
