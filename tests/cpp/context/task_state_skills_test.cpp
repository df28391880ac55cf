// The task-state block, skill leases, builtin tools and recent-action notes.
#include <gtest/gtest.h>

#include "context/context_fixtures.hpp"
#include "context/skills.hpp"
#include "context/task_state.hpp"

namespace tc::context::task_state_skills_test {
namespace {

using namespace testing;

TEST(TaskStateBlock, ShipExampleAndOptionalLines) {
  TaskState t;
  t.goal = "ship";
  t.criteria = {"tests pass", "docs"};
  t.plan = {{"build", true}, {"test", false}, {"release", false}};
  t.current_step = 1;
  EXPECT_EQ(render_task_state(t),
            "[TASK STATE] goal: ship\ncriteria: tests pass | docs\nplan:\n  [done] 1. build\n  [active] 2. test\n"
            "  [todo] 3. release");

  // Directives, progress, blocked_on, scratchpad and compression history print only when set, in
  // the order shown. Of the five log entries only the last three appear, and an entry with an
  // empty detail prints its label alone with no trailing space.
  t.current_step = 0;  // a done item at the current step stays done
  t.directives = {"be brief", "no force push"};
  t.blocked_on = {"ci", "review"};
  t.scratchpad = "s";
  t.progress = "half";
  t.compression_log = {{"a1", "x"}, {"a2", "y"}, {"a3", ""}, {"a4", "w"}, {"a5", "v"}};
  EXPECT_EQ(render_task_state(t),
            "[TASK STATE] goal: ship\ncriteria: tests pass | docs\nactive_directives (most recent last):\n  - be brief\n"
            "  - no force push\nplan:\n  [done] 1. build\n  [todo] 2. test\n  [todo] 3. release\nprogress: half\n"
            "blocked_on: ci, review\nscratchpad: s\ncompression_history:\n  [a3]\n  [a4] w\n  [a5] v");
}

// Criteria, directives, blockers, scratchpad and the log together still render nothing. Progress
// alone is enough, and it still prints the goal line with an empty goal.
TEST(TaskStateBlock, EmptyUnlessGoalPlanOrProgress) {
  TaskState t;
  EXPECT_EQ(render_task_state(t), "");
  t.criteria = {"c"};
  t.directives = {"d"};
  t.blocked_on = {"b"};
  t.scratchpad = "s";
  t.compression_log = {{"snip_compact", "x"}};
  EXPECT_EQ(render_task_state(t), "");
  TaskState p;
  p.progress = "going";
  EXPECT_EQ(render_task_state(p), "[TASK STATE] goal: \nprogress: going");
}

// Leases carry an expiry turn or none. Re-activating "a" with 7 replaces its earlier 9, so at turn
// 6 nothing expires and at turn 7 both "a" and "b" do. They unload in name order, each adding one
// signal and one state generation, and the skill:b knowledge entry is marked to go at the boundary
// with no pending change. A lease with no expiry outlives any turn, and unloading an unknown name
// changes nothing.
TEST(SkillLeases, ExpiryUnloadsInNameOrderWithNotices) {
  ContextManager m = fresh_manager();
  upsert_knowledge_entry(m, "skill:b", "how to b", 5, false);
  upsert_knowledge_entry(m, "skill:b", "newer b", 6, false);
  activate_skill_lease(m, "b", 7);
  activate_skill_lease(m, "a", 9);
  activate_skill_lease(m, "a", 7);  // replaced
  activate_skill_lease(m, "forever", std::nullopt);
  expire_skill_leases(m, 6);
  EXPECT_EQ(m.active_skills.size(), 3u);
  EXPECT_EQ(m.plain.state_generation, 0u);
  expire_skill_leases(m, 7);
  EXPECT_EQ(m.active_skills.size(), 1u);
  EXPECT_TRUE(m.active_skills.contains("forever"));
  EXPECT_EQ(m.plain.signals, (std::vector<std::string>{
                           "[SKILL] lease expired: a unloaded; the full toolset is restored.",
                           "[SKILL] lease expired: b unloaded; the full toolset is restored.",
                       }));
  EXPECT_EQ(m.plain.state_generation, 2u);
  EXPECT_TRUE(m.knowledge[0].plain.evict_at_boundary);
  EXPECT_FALSE(m.knowledge[0].pending.has_value());
  expire_skill_leases(m, 4000000000u);
  EXPECT_TRUE(m.active_skills.contains("forever"));
  unload_skill(m, "unknown");
  EXPECT_EQ(m.plain.state_generation, 2u);
}

// Builtin tools appear only when their condition holds, so there are none with the features off
// and every handle resident. The list comes sorted by name. The skill description lists the
// catalog sorted by name, with when_to_use and effort only where set.
TEST(BuiltinTools, OrderDescriptionsAndConditions) {
  ContextManager m = fresh_manager();
  EXPECT_TRUE(builtin_tool_schemas(m).empty());
  append_history_message(m, tool_result("c", "x"), 1);
  EXPECT_TRUE(builtin_tool_schemas(m).empty());  // every handle resident

  m.features.memory_enabled = m.features.knowledge_enabled = m.features.plan_tool_enabled = true;
  config::SkillMetadata b;
  b.name = "b";
  b.description = "Bee";
  config::SkillMetadata a;
  a.name = "a";
  a.description = "Ay";
  a.when_to_use = "always";
  a.effort = 3;
  m.skill_catalog = {b, a};
  // Collapsing the "c" result leaves a handle that can be re-read, which is what brings
  // read_result into the list.
  set_handle_residency(m, "c", PayloadHandleKind::ToolResult, 1, CollapsedPayload{});

  const auto tools = builtin_tool_schemas(m);
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"knowledge", "memory", "read_result", "skill", "update_plan"}));
  EXPECT_EQ(tools[0].description, "Search the external knowledge base for facts, documentation, or reference data.");
  EXPECT_EQ(tools[1].description, "Search your long-term memory for relevant past experiences and knowledge.");
  EXPECT_EQ(tools[2].description,
            "Re-read the full content of a tool result that was truncated to save context (marked '[Output truncated: "
            "… call the read_result tool …]'). Pass that marker's call_id; use offset/max_bytes to page through large "
            "content.");
  EXPECT_EQ(tools[3].description,
            "Load a skill into your context to access specialized instructions for a task.\n\n<available_skills>\n"
            "  <skill>\n    <name>a</name>\n    <description>Ay</description>\n    <when_to_use>always</when_to_use>\n"
            "    <effort>3</effort>\n  </skill>\n  <skill>\n    <name>b</name>\n    <description>Bee</description>\n"
            "  </skill>\n</available_skills>");
  EXPECT_EQ(tools[4].description,
            "Update your task plan and progress. Call this after completing a step or when the plan changes.");
  // Compact JSON prints object keys in sorted order, so these strings pin the full parameter
  // schemas. update_plan has no required field.
  EXPECT_EQ(json::to_compact_json(tools[0].parameters),
            R"({"properties":{"query":{"type":"string"},"top_k":{"type":"integer"}},"required":["query"],"type":"object"})");
  EXPECT_EQ(json::to_compact_json(tools[2].parameters),
            R"({"properties":{"call_id":{"type":"string"},"max_bytes":{"description":"Max bytes to return (default 4000).","type":"integer"},"offset":{"description":"Byte offset to start from (default 0).","type":"integer"}},"required":["call_id"],"type":"object"})");
  EXPECT_EQ(json::to_compact_json(tools[3].parameters),
            R"({"properties":{"name":{"description":"The name of the skill to load.","type":"string"}},"required":["name"],"type":"object"})");
  EXPECT_EQ(json::to_compact_json(tools[4].parameters),
            R"({"properties":{"blocked_on":{"items":{"type":"string"},"type":"array"},"current_step":{"type":"integer"},"plan":{"items":{"type":"string"},"type":"array"},"progress":{"type":"string"}},"type":"object"})");
}

// note_tool_calls skips builtin names such as pace and skill but still bumps the state generation.
// The remaining calls join into one note, with arguments in parentheses when not empty. Six
// one-call notes after the first push it out, so only the six most recent stay.
TEST(RecentActions, NotesSkipBuiltinsAndKeepSix) {
  ContextManager m = fresh_manager();
  note_tool_calls(m, {{"pace", ""}, {"skill", "x"}});
  EXPECT_TRUE(m.plain.task_state.recent_actions.empty());
  EXPECT_EQ(m.plain.state_generation, 1u);
  note_tool_calls(m, {{"grep", "foo"}, {"pace", ""}, {"ls", ""}});
  EXPECT_EQ(m.plain.task_state.recent_actions, std::vector<std::string>{"grep(foo), ls"});
  for (int i = 0; i < 6; ++i) note_tool_calls(m, {{"t" + std::to_string(i), ""}});
  EXPECT_EQ(m.plain.task_state.recent_actions.size(), 6u);
  EXPECT_EQ(m.plain.task_state.recent_actions.front(), "t0");
  // The builtin-name check is case-sensitive.
  EXPECT_FALSE(is_builtin_tool_name("Pace"));
  EXPECT_TRUE(is_builtin_tool_name("submit_workflow_nodes"));
}

}  // namespace
}  // namespace tc::context::task_state_skills_test
