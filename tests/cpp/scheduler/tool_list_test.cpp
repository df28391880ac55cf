/*
 * Tests how the scheduler decides which tools a provider call may see. `governed_kernel` builds a
 * genesis kernel from a configuration with vetoes, deny and ask-user rules and a hide flag. Each
 * test then feeds that kernel, or a `ContextManager`, to one exposure function and compares names,
 * order or flags. The functions covered are the denied-tool collection, capability filters, skill
 * grants, catalogue building and the pinned governance notice. `notice_slot` finds that notice
 * again by its knowledge key so its state can be checked between calls.
 */
#include "scheduler/tool_list.hpp"

#include <gtest/gtest.h>

#include "context/token_counter.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"

namespace tc::sched::tool_list_test {
namespace {

// Every schema gets the same description and null parameters, so catalogue entries differ only by
// name.
ToolSchema tool(std::string name) { return ToolSchema{std::move(name), "d", json::Json()}; }

// Keeps catalogue order, so the expectations below also check where each tool lands.
std::vector<std::string> names(const std::vector<ToolSchema>& tools) {
  std::vector<std::string> out;
  for (const ToolSchema& t : tools) out.push_back(t.name);
  return out;
}

// Governance that hides denied tools: "a" vetoed, "b" denied by rule, "c" needs the user,
// "send_message" vetoed; every catalogue tool is a stable core tool.
SemanticKernel governed_kernel(bool hide = true) {
  config::ResolvedOperationConfig cfg = config::default_operation_config();
  cfg.tool_catalog = {tool("a"), tool("send_message"), tool("b"), tool("c"), tool("d")};
  cfg.feature_policy.stable_core_tool_ids = {"a", "b", "c", "d", "send_message"};
  cfg.feature_policy.plan_tool_enabled = true;
  cfg.feature_policy.memory_enabled = true;
  // `update_plan` is vetoed without being in the catalogue; the catalogue test shows it is still
  // exposed.
  cfg.governance_policy.vetoed_tools = {"a", "send_message", "update_plan"};
  cfg.governance_policy.rules = {config::PolicyRule{"b", config::PolicyAction::Deny},
                                 config::PolicyRule{"c", config::PolicyAction::AskUser}};
  // With `hide` false, the denied-tool list comes back empty (see the first test).
  cfg.governance_policy.hide_denied_tools = hide;
  return build_genesis_kernel(cfg, context::process_token_counter());
}

// Skips slots without a key and returns the first match, or nullptr when the notice was never
// added.
const context::KnowledgeSlot* notice_slot(const SemanticKernel& k) {
  for (const context::KnowledgeSlot& s : k.context.knowledge) {
    if (s.plain.key && *s.plain.key == kGovernanceNoticeKey) return &s;
  }
  return nullptr;
}

TEST(ToolExposure, DeniedToolsSkipKernelToolsAndAskUser) {
  // Only `a` (vetoed) and `b` (denied by rule) are expected; vetoed `send_message` and the
  // ask-user tool `c` are absent.
  EXPECT_EQ(collect_governance_denied_tools(governed_kernel()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(collect_governance_denied_tools(governed_kernel(false)).empty());
}

TEST(ToolExposure, CapabilityFilterByKindAndId) {
  struct Case {
    CapabilityFilter filter;
    std::string tool;
    bool admitted;
  };
  // A filter is a kind set plus an id set; an empty filter admits any tool.
  const CapabilityFilter tools_only{{CapabilityKind::Tool}, {}};
  const CapabilityFilter skills_only{{CapabilityKind::Skill}, {}};
  const CapabilityFilter by_id{{}, {"search"}};
  // `memory` is refused by the tool-kind filter yet admitted by the id filter naming only
  // `search`, while `fetch` is refused there.
  const Case cases[] = {
      {tools_only, "update_plan", true}, {tools_only, "read_result", true}, {tools_only, "memory", false},
      {skills_only, "skill", true},      {skills_only, "search", false},    {by_id, "memory", true},
      {by_id, "search", true},           {by_id, "fetch", false},           {CapabilityFilter{}, "anything", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capability_filter_admits_tool(c.filter, c.tool), c.admitted) << c.tool;
  }
}

// An active skill that grants nothing, or an active name missing from the catalogue, empties the
// whole grant set instead of adding nothing.
TEST(ToolExposure, SkillGrantSetEmptiesWhenAnActiveSkillGrantsNothing) {
  context::ContextManager m;
  m.skill_catalog = {config::SkillMetadata{"alpha", "", std::nullopt, {"x", "y"}, {}, std::nullopt, std::nullopt},
                     config::SkillMetadata{"beta", "", std::nullopt, {}, {}, std::nullopt, std::nullopt}};
  m.active_skills["alpha"] = std::nullopt;
  EXPECT_EQ(skill_grant_set(m), (std::set<std::string>{"x", "y"}));
  m.active_skills["beta"] = 3;
  EXPECT_TRUE(skill_grant_set(m).empty());
  m.active_skills = {{"alpha", std::nullopt}, {"unknown", std::nullopt}};
  EXPECT_TRUE(skill_grant_set(m).empty());
}

TEST(ProviderToolCatalog, GovernanceFiltersCatalogueButNeverBuiltinsAndPaceComesLast) {
  SemanticKernel k = governed_kernel();
  // update_plan is vetoed but is a builtin: it stays; a and b are gone.
  EXPECT_EQ(names(build_provider_tool_catalog(k)),
            (std::vector<std::string>{"send_message", "c", "d", "memory", "update_plan"}));
  // A tool-kind capability filter drops `memory` and keeps the other entries in the same order.
  k.plain.run_spec = RunSpec{};
  k.plain.run_spec->capability_filter = CapabilityFilter{{CapabilityKind::Tool}, {}};
  EXPECT_EQ(names(build_provider_tool_catalog(k)), (std::vector<std::string>{"send_message", "c", "d", "update_plan"}));
  // Setting a loop round appends the pace tool as the last entry.
  k.plain.run_spec->loop_round = LogicalLoopRoundSpec{};
  const std::vector<ToolSchema> with_pace = build_provider_tool_catalog(k);
  ASSERT_FALSE(with_pace.empty());
  EXPECT_EQ(with_pace.back(), pace_tool_schema());
  // The expected schema text has its keys in sorted order at every level.
  EXPECT_EQ(json::to_compact_json(with_pace.back().parameters),
            R"({"properties":{"delay_ms":{"minimum":0,"type":"integer"},"next":{"enum":["continue","sleep","stop"],"type":"string"},"reason":{"type":"string"}},"required":["next","reason"],"type":"object"})");
}

// Without stable core ids, catalogue tools are hidden and only `memory` shows; an exposure
// baseline naming `fetch` adds just that tool, placed before `memory`.
TEST(ProviderToolCatalog, OnlyExposedToolsWithoutBaselineCoreIdsOrSkills) {
  config::ResolvedOperationConfig cfg = config::default_operation_config();
  cfg.tool_catalog = {tool("search"), tool("fetch")};
  cfg.feature_policy.memory_enabled = true;
  SemanticKernel k = build_genesis_kernel(cfg, context::process_token_counter());
  EXPECT_EQ(names(build_provider_tool_catalog(k)), std::vector<std::string>{"memory"});
  k.plain.run_spec = RunSpec{};
  k.plain.run_spec->exposure_baseline = std::vector<std::string>{"fetch"};
  EXPECT_EQ(names(build_provider_tool_catalog(k)), (std::vector<std::string>{"fetch", "memory"}));
}

// Each state change bumps `state_generation` by exactly one, and repeating a call with nothing
// changed leaves it alone. For example g0 → g0+1 on add, unchanged on the repeat, g0+2 when marked
// for eviction, g0+3 when restaged.
TEST(GovernanceNotice, AddedOnceThenLeftAloneThenEvictedOnce) {
  SemanticKernel k = governed_kernel();
  const std::uint64_t g0 = k.context.plain.state_generation;
  governance_denied_tools_notice(k);
  const context::KnowledgeSlot* slot = notice_slot(k);
  ASSERT_TRUE(slot);
  EXPECT_TRUE(slot->plain.pinned);
  EXPECT_EQ(std::get<std::string>(slot->message.content),
            "[governance] the following tools are denied for this run and will fail if called: a, b.");
  EXPECT_EQ(k.context.plain.state_generation, g0 + 1);

  const std::vector<context::KnowledgeSlot> before = k.context.knowledge;
  governance_denied_tools_notice(k);
  EXPECT_EQ(k.context.knowledge, before);
  EXPECT_EQ(k.context.plain.state_generation, g0 + 1);

  k.governance->hide_denied_tools = false;
  governance_denied_tools_notice(k);
  EXPECT_TRUE(notice_slot(k)->plain.evict_at_boundary);
  EXPECT_EQ(k.context.plain.state_generation, g0 + 2);
  governance_denied_tools_notice(k);
  EXPECT_EQ(k.context.plain.state_generation, g0 + 2);

  // Denied tools again while the entry waits for eviction: the notice is staged over it.
  k.governance->hide_denied_tools = true;
  governance_denied_tools_notice(k);
  EXPECT_FALSE(notice_slot(k)->plain.evict_at_boundary);
  EXPECT_EQ(k.context.plain.state_generation, g0 + 3);
}

// The default configuration yields no notice slot at all.
TEST(GovernanceNotice, NoGovernanceNoEntry) {
  SemanticKernel k = build_genesis_kernel(config::default_operation_config(), context::process_token_counter());
  governance_denied_tools_notice(k);
  EXPECT_EQ(notice_slot(k), nullptr);
}

}  // namespace
}  // namespace tc::sched::tool_list_test
