// The shared endings of effect resolutions and the gate-decision texts.
#include <gtest/gtest.h>

#include "driver/outcome_fixture.hpp"
#include "scheduler/governance/gate_decision.hpp"

namespace tc::driver::testing::success_test {
namespace {

TEST(PlanFromRequest, AWorkflowCompletingUnderAnAgentRootGivesTheTurnBackToItsParent) {
  const wire::WorkflowId workflow = wire::WorkflowId::parse("op:workflow:3").value();
  const effect::ExecutionFocus controller_of_root{effect::WorkflowControllerFocus{workflow, wire::TaskId::parse("root").value()}};
  const effect::ExecutionFocus parentless{effect::WorkflowControllerFocus{workflow, std::nullopt}};
  struct Case {
    effect::RootKind root;
    effect::ExecutionFocus committed;
    bool completed;
    std::optional<effect::ExecutionFocus> expected;
  };
  const std::vector<Case> cases = {
      {effect::RootKind::Agent, controller_of_root, true, effect::ExecutionFocus{effect::AgentTurnFocus{wire::TaskId::parse("root").value()}}},
      {effect::RootKind::Agent, parentless, true, std::nullopt},
      {effect::RootKind::Agent, controller_of_root, false, controller_of_root},
      {effect::RootKind::Workflow, parentless, true, parentless},
  };
  for (const Case& c : cases) {
    OutcomeFixture f;
    f.driver.committed.focus = c.committed;
    if (c.completed) f.kernel().outbox.push_back(obs::KernelObservation{obs::WorkflowCompleted{0, {}}});
    KernelStepInput in = f.input_for(input::ResolveEffect{effect_id("op:step:1:effect:0"), {}}, std::nullopt);
    std::uint32_t ordinal = 0;
    // No request: nothing is asked of the state machine and nothing is published.
    auto planned = plan_from_request(f.driver, in, std::nullopt, c.root, ordinal);
    ASSERT_TRUE(planned.ok());
    EXPECT_EQ(planned->focus, c.expected);
    EXPECT_EQ(planned->root_kind, c.root);
    EXPECT_TRUE(effects_of(*planned).empty());
  }
}

TEST(PlanFromRequest, ARefreshedProviderCallSeesTheChangedContextAndPassesPreparation) {
  OutcomeFixture f;
  sched::EffectRequest request = sched::next_turn_or_terminate(f.kernel());
  context::queue_context_prompt(f.kernel().context, "[SIGNAL] changed after the request was rendered");
  KernelStepInput in = f.input_for(input::ResolveEffect{effect_id("op:step:1:effect:0"), {}}, std::nullopt);
  std::uint32_t ordinal = 0;
  auto stale = plan_from_request(f.driver, in, request, effect::RootKind::Agent, ordinal);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message, "provider context preparation failed: rendered projection changed after selection");
  auto fresh = plan_from_request(f.driver, in, sched::refresh_provider_request(f.kernel(), request), effect::RootKind::Agent,
                                 ordinal);
  ASSERT_TRUE(fresh.ok()) << fresh.error().message;
  EXPECT_EQ(effect_kinds(*fresh), std::vector<std::string>{"call_provider"});
  EXPECT_EQ(ordinal, 1u);
}

TEST(GateDecision, Texts) {
  EXPECT_EQ(gov::describe_gate_decision(gov::GateAllowed{}, "fine"), "fine");
  EXPECT_EQ(gov::describe_gate_decision(gov::GateDenied{"veto", "no"}, "fine"), "veto: no");
  EXPECT_EQ(gov::describe_gate_decision(gov::GateAwaitingApproval{"ask"}, ""), "awaiting approval: ask");
  EXPECT_EQ(gov::describe_gate_decision(gov::GateDeferred{2}, ""), "deferred at slot 2");
  EXPECT_EQ(gov::describe_gate_decision(gov::GateRateLimited{200}, ""), "rate limited; retry after 200ms");
  EXPECT_EQ(gov::describe_gate_decision(gov::gate_decision_of(gov::AdmissionDenial{"over quota", "quota"}), ""),
            "quota: over quota");
}

}  // namespace
}  // namespace tc::driver::testing::success_test
