// The root entry of start_operation: an agent, a workflow or a dynamic workflow, chosen
// once, each publishing its first effect (or none, for the dynamic root).
#include <gtest/gtest.h>

#include "driver/driver_fixture.hpp"

namespace tc::driver::testing::root_entry_test {
namespace {

constexpr std::string_view kAlreadyRooted =
    "invalid_lifecycle: this operation already has a root; a root entry is chosen once and is immutable "
    "(§6.1.3–6.1.5)";

std::vector<HostEffectKind> kinds_of(const std::vector<effect::KernelEffect>& effects) {
  std::vector<HostEffectKind> kinds;
  for (const effect::KernelEffect& e : effects) kinds.push_back(effect::effect_kind_of(e.effect));
  return kinds;
}

TEST(Root, AnAgentRootPublishesItsFirstProviderCall) {
  DriverFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  auto started = f.step(agent_start("write the report"));
  ASSERT_EQ(show(started), "ok");
  EXPECT_EQ(started->root_kind, effect::RootKind::Agent);
  EXPECT_EQ(started->focus, (effect::ExecutionFocus{effect::AgentTurnFocus{root_task_id()}}));
  const std::vector<effect::KernelEffect> effects = effects_of(started);
  ASSERT_EQ(kinds_of(effects), std::vector<HostEffectKind>{HostEffectKind::CallProvider});
  EXPECT_EQ(effects[0].effect_id.text(), "op:step:1:effect:0");
  EXPECT_EQ(effects[0].causation_input_id.text(), "in-1");
  // The provider-call ledger knows the call and the task it serves.
  ASSERT_EQ(f.kernel().provider_calls.count("op:step:1:effect:0"), 1u);
  EXPECT_EQ(f.kernel().provider_calls.at("op:step:1:effect:0").task_id.text(), "root");
  EXPECT_EQ(f.kernel().context.plain.task_state.goal, "write the report");
  EXPECT_EQ(f.driver.committed.root_kind, effect::RootKind::Agent);
}

TEST(Root, AStartIsChosenOnce) {
  for (std::string_view first : {std::string_view(kDynamicStart), std::string_view(kWorkflowStart)}) {
    DriverFixture f;
    ASSERT_EQ(show(f.configure()), "ok");
    ASSERT_EQ(show(f.step(first)), "ok");
    EXPECT_EQ(show(f.step(agent_start())), kAlreadyRooted);
    EXPECT_EQ(show(f.step(kDynamicStart)), kAlreadyRooted);
    EXPECT_FALSE(f.driver.poison);
  }
}

TEST(Root, ADynamicWorkflowRootPlansNothingFocusedOnItsWorkflow) {
  DriverFixture f("", R"("call_provider")");
  ASSERT_EQ(show(f.configure()), "ok");
  auto started = f.step(kDynamicStart);
  ASSERT_EQ(show(started), "ok");
  EXPECT_EQ(started->root_kind, effect::RootKind::Workflow);
  EXPECT_EQ(started->focus,
            (effect::ExecutionFocus{effect::WorkflowControllerFocus{wire::WorkflowId::parse("op:workflow:1").value(), std::nullopt}}));
  EXPECT_EQ(started->disposition, effect::StepDisposition{effect::EffectsDisposition{}});
  EXPECT_TRUE(f.kernel().root_is_workflow);
  EXPECT_TRUE(f.kernel().plain.dynamic_workflow_open);
  EXPECT_TRUE(f.driver.workflow.declared_node_ids.empty());
  EXPECT_EQ(f.driver.workflow.plain.workflow_id->text(), "op:workflow:1");
}

TEST(Root, AWorkflowRootSpawnsItsFirstTasks) {
  DriverFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  auto started = f.step(kWorkflowStart);
  ASSERT_EQ(show(started), "ok");
  EXPECT_EQ(started->root_kind, effect::RootKind::Workflow);
  EXPECT_EQ(started->focus,
            (effect::ExecutionFocus{effect::WorkflowControllerFocus{wire::WorkflowId::parse("op:workflow:1").value(), std::nullopt}}));
  EXPECT_EQ(kinds_of(effects_of(started)), std::vector<HostEffectKind>{HostEffectKind::SpawnTasks});
  EXPECT_EQ(f.driver.workflow.declared_node_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.driver.workflow.plain.nodes.size(), 2u);
  EXPECT_TRUE(f.driver.workflow.plain.root_workflow);
}

TEST(Root, RefusalsBeforeAnythingMoves) {
  struct Case {
    std::string members;
    std::string supported;
    std::string start;
    std::string expected;
  };
  const std::string unsupported = "unsupported_effect: this operation's host does not declare support for ";
  const std::string tail = " effects, so the transition that would publish one is refused before anything moves";
  const std::string contract_text =
      "invalid_config: the run spec names verification contract missing, which this operation's catalog does not "
      "declare; a contract reference that resolves to nothing is a milestone gate the run believes it has (§7.3)";
  const std::vector<Case> cases = {
      {"", R"("call_provider")", std::string(kWorkflowStart), unsupported + "spawn_tasks" + tail},
      {"", std::string(kAllSupport), agent_start("g", R"("run_spec":{"goal":"g","verification_contract_id":"missing"})"),
       contract_text},
      {"", std::string(kAllSupport),
       R"({"kind":"start_operation","entry":{"kind":"workflow","spec":{"name":"w","nodes":[{"node_id":"a","task":{"goal":"g"},"run_spec":{"goal":"g","verification_contract_id":"missing"}}]}},"initial_context":{}})",
       contract_text},
      {R"("verification_contracts":[{"contract_id":"c","phases":[{"phase_id":"p"}]}])",
       R"("call_provider","evaluate_milestone")", agent_start("g", R"("run_spec":{"goal":"g","verification_contract_id":"c"})"),
       "ok"},
      {"", std::string(kAllSupport),
       R"({"kind":"start_operation","entry":{"kind":"workflow","spec":{"name":"w","nodes":[]}},"initial_context":{}})",
       "invalid_config: a workflow root with no nodes has no first task to spawn; a root entry must be able to publish "
       "its first effect (§10.1)"},
  };
  for (const Case& c : cases) {
    DriverFixture f(c.members, c.supported);
    ASSERT_EQ(show(f.configure()), "ok") << c.start;
    EXPECT_EQ(show(f.step(c.start)), c.expected) << c.start;
    EXPECT_FALSE(f.driver.poison);
  }
  // Resolution never lets a configuration drop call_provider; the step checks it anyway.
  DriverFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  std::erase(f.config.host_effect_support.supported, HostEffectKind::CallProvider);
  EXPECT_EQ(show(f.step(agent_start())), unsupported + "call_provider" + tail);
  EXPECT_TRUE(f.kernel().context.history.messages.empty());
}

// A configuration the agent root or the ready nodes of a workflow root cannot be started
// under is refused naming what stands in the way, never with the text of the invariant
// behind it; a start within the same limits passes. (The sub-agent totals are checked before
// the plan: transaction/prepare_test.cpp.)
TEST(Root, AStartTheLimitsCannotServeNamesTheLimit) {
  struct Case {
    std::string members;
    std::string start;
    std::string expected;
  };
  const std::string limit = "resource_limit_exceeded: ";
  auto grant = [](std::string_view member) { return R"("budget_grant":{"reservation_id":"r",)" + std::string(member) + "}"; };
  const std::vector<Case> cases = {
      // Rounds and tokens of the grant do not bind a workflow root, which calls no provider.
      {grant(R"("rounds":0,"tokens":"1")"), std::string(kWorkflowStart), "ok"},
      {grant(R"("rounds":0)"), agent_start(),
       limit + "budget_grant.rounds is 0: an agent root takes a round for its first provider call"},
      {grant(R"("rounds":1,"tokens":"1")"), agent_start(), "ok"},
      {R"("execution_policy":{"max_context_tokens":1})", agent_start(),
       limit + "execution_policy.max_context_tokens is 1: an agent root's first prompt does not fit in it"},
      // A node asking for authority the root does not hold is refused at launch.
      {"",
       R"({"kind":"start_operation","entry":{"kind":"workflow","spec":{"name":"w","nodes":[{"node_id":"a",)"
       R"("task":{"goal":"g"},"run_spec":{"goal":"g","metadata":{"requested_capabilities":[{"id":"x","kind":"tool",)"
       R"("resource":"x","actions":[],"constraints":[],"delegatable":false,"issuer":""}]}}}]}},"initial_context":{}})",
       "invalid_authority: workflow node a cannot be spawned by the root: capability delegation would widen "
       "authority beyond caller root: x"},
  };
  for (const Case& c : cases) {
    DriverFixture f(c.members, std::string(kAllSupport));
    ASSERT_EQ(show(f.configure()), "ok") << c.members;
    EXPECT_EQ(show(f.step(c.start)), c.expected) << c.members << "\n" << c.start;
    EXPECT_FALSE(f.driver.poison);
  }
}

TEST(Root, AContractRootInstallsItsMilestonePlan) {
  DriverFixture f(R"("verification_contracts":[{"contract_id":"c","phases":[{"phase_id":"p1"},{"phase_id":"p2"}]}])");
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(agent_start("g", R"("run_spec":{"goal":"g","verification_contract_id":"c"})"))), "ok");
  ASSERT_TRUE(f.kernel().milestones);
  EXPECT_EQ(f.kernel().milestones->plain.contract_id, "c");
  EXPECT_EQ(f.kernel().milestones->phases.size(), 2u);
  EXPECT_EQ(f.kernel().milestones->position, 0u);
  EXPECT_TRUE(f.kernel().plain.run_spec);
}

TEST(Root, TheInitialContextIsInstalled) {
  DriverFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  const std::string start =
      R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":"g"}},"initial_context":{)"
      R"("messages":[{"role":"user","content":"hello"},{"role":"assistant","content":"calling","tool_calls":[{"call_id":"c1","name":"search","arguments":{}}]},)"
      R"({"role":"tool","content":"found","tool_call_id":"c1"}],)"
      R"("knowledge":[{"key":"k1","content":"fact","pinned":true}],)"
      R"("capabilities":[{"kind":"tool","id":"search"}]}})";
  ASSERT_EQ(show(f.step(start)), "ok");
  const context::ContextManager& m = f.kernel().context;
  // Three initial messages, then the start prompt.
  ASSERT_GE(m.history.messages.size(), 4u);
  EXPECT_EQ(m.plain.frozen_history_len, 3u);
  const auto* parts = std::get_if<std::vector<ContentPart>>(&m.history.messages[2].content);
  ASSERT_NE(parts, nullptr);
  const auto* result = std::get_if<ToolResultPart>(&parts->at(0));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->call_id, "c1");
  EXPECT_EQ(m.history.messages[1].tool_calls.size(), 1u);
  ASSERT_EQ(m.knowledge.size(), 1u);
  EXPECT_TRUE(m.knowledge[0].plain.pinned);
  const sched::TaskControlBlock* root = sched::find_task(f.kernel().tasks.tasks, "root");
  ASSERT_EQ(root->plain.capabilities.size(), 1u);
  EXPECT_EQ(root->plain.capabilities[0].id, "search");
  EXPECT_EQ(root->plain.capabilities[0].kind, CapabilityKind::Tool);
}

}  // namespace
}  // namespace tc::driver::testing::root_entry_test
