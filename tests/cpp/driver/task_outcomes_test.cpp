#include "runtime/kernel/wire/driver/effects/task_outcomes.hpp"

#include <gtest/gtest.h>

#include "events_fixture.hpp"

namespace tc::driver::task_outcomes_test {
namespace {

using testing::agent_start;
using testing::effect_kind_names;
using testing::EventsFixture;
using testing::show;

wire::EffectId any_effect() { return wire::EffectId::parse("op:step:1:effect:0").value(); }

// The resolver over its success payload, as one step.
template <class Success, class Resolver>
Result<obs::PlannedStep, KernelFault> resolve_with(EventsFixture& f, Success success, Resolver resolver) {
  input::ResolveEffect resolution{any_effect(), effect::EffectOutcome{effect::EffectSucceeded{effect::EffectSuccess{success}}}};
  return f.arm_step(input::NormalizedPayload{std::move(resolution)},
                    [&](CanonicalDriver& d, const KernelStepInput& in, StepScratch& s) {
                      return resolver(d, in, s, any_effect(), success);
                    });
}

effect::TaskLaunchOutcome launch_outcome(std::string task, std::optional<std::string> failure = std::nullopt) {
  effect::TaskLaunchOutcome o{wire::TaskId::parse(task).value(), wire::AttemptId::parse(task + ":attempt:1").value(), {}};
  if (failure) o.outcome = effect::TaskLaunchStatus{effect::TaskLaunchFailed{effect::TaskLaunchFailure{effect::HostEffectFailureKind::Unknown, *failure}}};
  return o;
}

constexpr std::string_view kTwoIndependentNodes =
    R"({"kind":"start_operation","entry":{"kind":"workflow","spec":{"name":"w","nodes":[)"
    R"({"node_id":"a","task":{"goal":"first"}},{"node_id":"b","task":{"goal":"second"}}]}},"initial_context":{}})";

TEST(DriverTaskLaunches, AFailedLaunchLeavesTheLedgerAndAStartedOneStays) {
  EventsFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(kTwoIndependentNodes)), "ok");
  ASSERT_EQ(f.kernel().attempts.size(), 2u);

  auto r = resolve_with(f, effect::TasksSpawnedSuccess{{launch_outcome("wf-node0"), launch_outcome("wf-node1", "no capacity")}},
                   resolve_task_launches);

  ASSERT_EQ(show(r), "ok");
  EXPECT_TRUE(f.kernel().attempts.contains("wf-node0"));
  EXPECT_FALSE(f.kernel().attempts.contains("wf-node1"));
  EXPECT_EQ(f.task("wf-node0")->lifecycle, sched::kLifecycleRunning);
  EXPECT_EQ(f.task("wf-node1")->lifecycle, sched::done_lifecycle(LoopTermination::Error));
}

TEST(DriverTaskLaunches, BeforeAnyRootTheOutcomesAreReadThenTheStepIsRefused) {
  EventsFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  f.kernel().attempts["t"] = "t:attempt:1";

  EXPECT_EQ(show(resolve_with(f, effect::TasksSpawnedSuccess{{launch_outcome("t", "boom")}}, resolve_task_launches)),
            "invalid_lifecycle: no root has started, so there is nothing to advance");
  EXPECT_FALSE(f.kernel().attempts.contains("t"));
}

// Every task the effect named leaves the launch ledger, also one the answer leaves out.
TEST(DriverTaskPreemptions, WithoutAPendingPreemptionNothingIsPublished) {
  EventsFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(agent_start())), "ok");
  f.kernel().attempts["child"] = "child:attempt:1";
  f.kernel().attempts["other"] = "other:attempt:1";
  const effect::TaskAttemptRef child{wire::TaskId::parse("child").value(), wire::AttemptId::parse("child:attempt:1").value()};
  const effect::TaskAttemptRef other{wire::TaskId::parse("other").value(), wire::AttemptId::parse("other:attempt:1").value()};
  f.pending.push_back(effect::KernelEffect{any_effect(), wire::InputId::parse("in-1").value(),
                                           effect::EffectKind{effect::PreemptTasksEffect{{child, other}, "stop"}}});
  effect::TaskPreemptOutcome answered{child.task_id, child.attempt_id,
                                      effect::TaskPreemptStatus{effect::TaskAlreadyFinished{}}};

  auto r = resolve_with(f, effect::TasksPreemptedSuccess{{answered}}, resolve_task_preemptions);

  ASSERT_EQ(show(r), "ok");
  EXPECT_TRUE(effect_kind_names(r).empty());
  EXPECT_TRUE(f.observed<obs::AgentPreempted>().empty());
  EXPECT_FALSE(f.kernel().attempts.contains("child"));
  EXPECT_FALSE(f.kernel().attempts.contains("other"));
}

TEST(DriverTaskPreemptions, APendingPreemptionEndsItsTasksAndTheRootGoesOn) {
  EventsFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(agent_start())), "ok");
  sched::TaskControlBlock child = sched::new_task_control_block("child", f.kernel().loop_policy);
  child.parent_task_id = "root";
  sched::insert_task_control_block(f.kernel().tasks, std::move(child));
  f.kernel().pending_interrupt = sched::PendingInterrupt{{"child"}, "stop"};

  auto r = resolve_with(f, effect::TasksPreemptedSuccess{}, resolve_task_preemptions);

  ASSERT_EQ(show(r), "ok");
  EXPECT_EQ(effect_kind_names(r), std::vector<std::string>{"call_provider"});
  EXPECT_EQ(f.task("child"), nullptr);
  EXPECT_EQ(f.observed<obs::AgentPreempted>(), (std::vector<obs::AgentPreempted>{{0, {"child"}, "stop"}}));
}

// A workflow root never calls the model: preempting its running node ends the operation
// with the abandoned run instead of publishing a provider call.
TEST(DriverTaskPreemptions, APreemptedWorkflowRootEndsWithItsRun) {
  EventsFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(testing::kWorkflowStart)), "ok");
  ASSERT_EQ(show(resolve_with(f, effect::TasksSpawnedSuccess{{launch_outcome("wf-node0")}}, resolve_task_launches)), "ok");
  f.kernel().pending_interrupt = sched::PendingInterrupt{{"wf-node0"}, "halt"};

  auto r = resolve_with(f, effect::TasksPreemptedSuccess{}, resolve_task_preemptions);

  ASSERT_EQ(show(r), "ok");
  const auto* terminal = std::get_if<effect::TerminalDisposition>(&r->disposition);
  ASSERT_NE(terminal, nullptr);
  const auto* workflow = std::get_if<effect::WorkflowTerminal>(&terminal->terminal);
  ASSERT_NE(workflow, nullptr);
  EXPECT_EQ(workflow->outcome.status, effect::ChildStatus::Failed);
  EXPECT_EQ(f.observed<obs::AgentPreempted>(), (std::vector<obs::AgentPreempted>{{0, {"wf-node0"}, "halt"}}));
}

TEST(DriverMilestoneResults, TheVerdictReason) {
  struct Case {
    bool passed;
    std::vector<std::string> failed_criteria;
    std::string notes;
    std::optional<std::string> blocked_reason;  // none: no milestone_blocked
  };
  const Case cases[] = {
      {false, {"tests pass", "docs"}, "n", "unmet criteria: tests pass; docs"},
      {false, {}, "see notes", "see notes"},
      {false, {}, "", ""},
      {true, {"ignored"}, "ignored", std::nullopt},
  };
  for (const Case& c : cases) {
    EventsFixture f;
    ASSERT_EQ(show(f.configure()), "ok");
    ASSERT_EQ(show(f.step(agent_start())), "ok");
    effect::MilestoneCheckResult result{"p1", c.passed, c.failed_criteria, std::nullopt, c.notes};

    auto r = resolve_with(f, effect::MilestoneEvaluatedSuccess{result}, resolve_milestone_result);

    ASSERT_EQ(show(r), "ok") << c.notes;
    const auto blocked = f.observed<obs::MilestoneBlocked>();
    if (!c.blocked_reason) {
      EXPECT_TRUE(blocked.empty());
      continue;
    }
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0].phase_id, "p1");
    EXPECT_EQ(blocked[0].reason, *c.blocked_reason);
  }
}

TEST(DriverApprovalResults, ResolvesThePendingBatchAndWakesTheApprovalWaiter) {
  EventsFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(agent_start())), "ok");
  sched::SemanticKernel& k = f.kernel();
  const ToolCall call{wire::CallId::parse("c1").value(), "shell", json::Json::object()};
  k.plain.pending_tool_calls = std::vector<ToolCall>{call};
  k.plain.pending_approval = sched::PendingApproval{{call}, {{"c1", "needs a human"}}};
  sched::TaskControlBlock waiter = sched::new_task_control_block("waiter", k.loop_policy);
  waiter.parent_task_id = "root";
  waiter.lifecycle = sched::kLifecycleSuspended;
  waiter.wait_set = sched::TaskWaitSet{sched::WaitMode::Any, {{sched::WaitOnApproval{"pending"}}}, {}};
  sched::insert_task_control_block(k.tasks, std::move(waiter));
  sched::register_task_waits(k.tasks, "waiter", {sched::WaitOnApproval{"pending"}});

  auto r = resolve_with(f, effect::ApprovalSuccess{{}, {wire::CallId::parse("c1").value()}}, resolve_approval_result);

  ASSERT_EQ(show(r), "ok");
  EXPECT_FALSE(f.kernel().plain.pending_approval.has_value());
  EXPECT_EQ(f.task("waiter")->lifecycle, sched::kLifecycleReady);
}

}  // namespace
}  // namespace tc::driver::task_outcomes_test
