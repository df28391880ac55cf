/*
 * Tests build_genesis_kernel, which turns a resolved operation config into the first semantic
 * kernel. resolved builds a config document with a fixed list of supported effects, then checks it
 * and resolves it. On either failure it records a test failure and falls back to the default
 * config. The tests cover the defaults, each kernel owning its token counter, config members
 * reaching kernel fields, and the order in which capabilities are mounted.
 */
#include "runtime/kernel/wire/driver/genesis.hpp"

#include <gtest/gtest.h>

#include "config/config_fixture.hpp"
#include "context/token_counter.hpp"

namespace tc::driver::genesis_test {
namespace {

config::ResolvedOperationConfig resolved(std::string_view members = "") {
  const std::string text = config::testing::doc(members, R"("call_provider","execute_tools","load_payload","persist_memory","query_memory","archive_page_out")");
  // Returning the default config after ADD_FAILURE lets the calling test run on, while the failure
  // is already recorded.
  if (std::string read = config::testing::read_message(text); read != "ok") {
    ADD_FAILURE() << read;
    return config::default_operation_config();
  }
  auto config = config::testing::resolve_text(text);
  if (!config) {
    ADD_FAILURE() << config.error().message;
    return config::default_operation_config();
  }
  return std::move(*config);
}

// Kind and id pairs in the kernel's mount order, for comparing capability lists in one assertion.
std::vector<std::pair<CapabilityKind, std::string>> capability_keys(const sched::SemanticKernel& k) {
  std::vector<std::pair<CapabilityKind, std::string>> out;
  for (const sched::MountedCapability& c : k.capabilities) out.emplace_back(c.kind, c.id);
  return out;
}

TEST(Genesis, DefaultsGiveAReadyRootUnderTheDefaultLimitsAndNothingElse) {
  const sched::SemanticKernel k = build_genesis_kernel(resolved());
  ASSERT_EQ(k.tasks.tasks.size(), 1u);
  const sched::TaskControlBlock& root = k.tasks.tasks[0];
  EXPECT_EQ(root.task_id, "root");
  EXPECT_EQ(root.lifecycle, sched::kLifecycleReady);
  EXPECT_EQ(root.loop_policy, (sched::LoopPolicy{128000, 25, 1000000, std::nullopt}));
  EXPECT_FALSE(k.plain.wall_budget_ms);
  EXPECT_FALSE(k.governance);
  EXPECT_TRUE(k.capabilities.empty());  // no meta-tool, no skill
  EXPECT_FALSE(k.budget_grant);
  // Default signal queue: capacity 64, with no TTL and no deadline escalation.
  EXPECT_EQ(k.signals.capacity(), 64u);
  EXPECT_FALSE(k.signals.ttl_ms());
  EXPECT_FALSE(k.signals.deadline_escalation());
  EXPECT_EQ(k.context.compaction_strategies.size(), 4u);
  EXPECT_DOUBLE_EQ(k.context.knowledge_budget, 0.25);
  EXPECT_TRUE(k.context.collapse_old_assistant_narration);
  EXPECT_TRUE(k.outbox.empty());
  EXPECT_TRUE(k.context.history.messages.empty());
}

TEST(Genesis, EveryKernelCountsWithItsOwnCounter) {
  const config::ResolvedOperationConfig config = resolved();
  const sched::SemanticKernel a = build_genesis_kernel(config);
  const sched::SemanticKernel b = build_genesis_kernel(config);
  ASSERT_TRUE(a.context.token_counter && b.context.token_counter);
  // Each kernel gets its own counter instance, separate from the process-wide one, yet both give
  // the same count for the same text.
  EXPECT_NE(a.context.token_counter.get(), b.context.token_counter.get());
  EXPECT_NE(a.context.token_counter.get(), context::process_token_counter().get());
  EXPECT_EQ(a.context.counter().count("hello world"), context::process_token_counter()->count("hello world"));
}

TEST(Genesis, ConfigurationMembersReachTheKernel) {
  const sched::SemanticKernel k = build_genesis_kernel(resolved(
      R"("execution_policy":{"max_wall_ms":"9000","entropy_watch":{"enabled":true,"threshold_ppm":700000,"hysteresis_ppm":50000}},)"
      R"("budget_grant":{"reservation_id":"r1","tokens":"5000"},)"
      R"("context_policy":{"knowledge_budget_ppm":400000,"collapse_old_assistant_narration":false},)"
      R"("scheduler_policy":{"deadline_weight":7},)"
      R"("feature_policy":{"stable_core_tool_ids":["search"]},)"
      R"("tool_catalog":[{"name":"search","description":"find","parameters":{}}])"));
  // max_wall_ms sets both the kernel's wall budget and the root's loop timeout.
  EXPECT_EQ(k.plain.wall_budget_ms, 9000u);
  EXPECT_EQ(k.tasks.tasks[0].loop_policy.timeout_ms, 9000u);
  EXPECT_TRUE(k.entropy_watch.enabled);
  // ppm values are divided by 1,000,000: 700000 gives 0.7, 50000 gives 0.05, and 400000 gives 0.4.
  EXPECT_DOUBLE_EQ(k.entropy_watch.threshold, 0.7);
  EXPECT_DOUBLE_EQ(k.entropy_watch.hysteresis, 0.05);
  ASSERT_TRUE(k.budget_grant);
  EXPECT_EQ(k.budget_grant->reservation_id, "r1");
  EXPECT_EQ(k.budget_grant->tokens, 5000u);
  EXPECT_FALSE(k.budget_grant->rounds);
  EXPECT_FALSE(k.budget_grant->subagents);
  EXPECT_DOUBLE_EQ(k.context.knowledge_budget, 0.4);
  EXPECT_FALSE(k.context.collapse_old_assistant_narration);
  // Only deadline_weight (7) differs from the other weights in this expected tuple.
  EXPECT_EQ(k.scheduler_weights, (sched::SchedulingWeights{1000000, 10000, 1000, 1, 7, 0, 0, 0}));
  EXPECT_EQ(k.stable_core_tool_ids, (std::set<std::string>{"search"}));
  ASSERT_EQ(k.tool_catalog.size(), 1u);
  EXPECT_EQ(k.tool_catalog[0].name, "search");
}

TEST(Genesis, MetaToolsAndSkillCapabilities) {
  // Memory enabled with a read binding mounts a single Memory capability.
  const sched::SemanticKernel memory_only = build_genesis_kernel(resolved(
      R"("feature_policy":{"memory_enabled":true},"memory_access":{"binding_id":"mem","capabilities":{"read":true,"write":false}})"));
  ASSERT_EQ(memory_only.capabilities.size(), 1u);
  const sched::MountedCapability& memory = memory_only.capabilities[0];
  EXPECT_EQ(memory.kind, CapabilityKind::Memory);
  EXPECT_EQ(memory.id, "memory");
  EXPECT_EQ(memory.description, "Search long-term memory through the memory meta-tool.");

  // Skills follow the meta-tools in catalog order; a skill named like a meta-tool of another
  // kind replaces nothing.
  const sched::SemanticKernel k = build_genesis_kernel(resolved(
      R"("feature_policy":{"memory_enabled":true,"knowledge_enabled":true,"plan_tool_enabled":true},)"
      R"("memory_access":{"binding_id":"mem","capabilities":{"read":true,"write":false}},)"
      R"("skill_catalog":[{"name":"memory","description":"m"},{"name":"alpha","description":"a"}])"));
  using P = std::pair<CapabilityKind, std::string>;
  EXPECT_EQ(capability_keys(k),
            (std::vector<P>{{CapabilityKind::Memory, "memory"},
                            {CapabilityKind::Knowledge, "knowledge"},
                            {CapabilityKind::Tool, "update_plan"},
                            {CapabilityKind::Skill, "memory"},
                            {CapabilityKind::Skill, "alpha"}}));
}

}  // namespace
}  // namespace tc::driver::genesis_test
