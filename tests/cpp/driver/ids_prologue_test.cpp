// Derived identifiers, the effect-id order, the focus task, and the step prologue (clocks,
// due timers, the runnable trace).
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/driver_fixture.hpp"
#include "runtime/kernel/wire/effect/agent_id.hpp"
#include "runtime/kernel/wire/effect/effect_id.hpp"

namespace tc::driver::testing::ids_prologue_test {
namespace {

// Each helper builds an id from its text and takes the value of the parse directly, so the tests
// only pass text that is known to parse.
wire::OperationId op(std::string text = "op") { return wire::OperationId::parse(std::move(text)).value(); }
wire::TaskId task(std::string text) { return wire::TaskId::parse(std::move(text)).value(); }
wire::WorkflowId workflow(std::string text) { return wire::WorkflowId::parse(std::move(text)).value(); }

TEST(Ids, DerivedIdsAndTheirRefusal) {
  // The effect id is the operation id, then ":step:" and the step number, then ":effect:" and the
  // effect ordinal; the workflow id on the next line uses ":workflow:" and a number in the same
  // way.
  EXPECT_EQ(effect::derive_effect_id(op(), 7, 2)->text(), "op:step:7:effect:2");
  EXPECT_EQ(effect::derive_workflow_id(op(), 3)->text(), "op:workflow:3");
  // An operation id near the bound pushes the derived id over it: a fault, not a crash.
  const wire::OperationId long_op = op(std::string(250, 'o'));
  // 250 bytes of operation id plus ":step:7:effect:2" (16 bytes) make 266, over the 256 bound, so
  // derivation returns an error value instead of an id.
  auto effect = effect::derive_effect_id(long_op, 7, 2);
  ASSERT_FALSE(effect);
  // The error is wrapped in a failed Status so that show renders it as the fault code followed by
  // the message.
  EXPECT_EQ(show(Status<KernelFault>(Err{effect.error()})), "malformed_envelope: effect id is 266 bytes; the bound is 256");
  auto wf = effect::derive_workflow_id(long_op, 3);
  ASSERT_FALSE(wf);
  // The workflow suffix ":workflow:3" adds 11 bytes, so 250 + 11 gives 261, which is still over
  // the bound.
  EXPECT_EQ(show(Status<KernelFault>(Err{wf.error()})), "malformed_envelope: workflow id is 261 bytes; the bound is 256");
}

TEST(Ids, EffectIdOrderIsNumericThenBytes) {
  // Step 10 against step 9 checks that step numbers compare as numbers, since "10" sorts before
  // "9" by bytes. "op:step:9" has no effect part, "effect:x" has a non-numeric ordinal, and the
  // "a:" id has two ":step:" parts.
  std::vector<std::string> ids = {"op:step:10:effect:0", "op:step:9:effect:1", "op:step:9:effect:0",
                                  "op:step:9:effect:x", "op:step:9",          "a:step:1:x:step:9:effect:0"};
  // compare_effect_ids returns a negative value for "less", so the lambda turns it into the strict
  // ordering std::sort needs. The "a:" id ties with "op:step:9:effect:0" on step and ordinal, and
  // its first byte puts it ahead.
  std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) { return effect::compare_effect_ids(a, b) < 0; });
  // The last ":step:" counts; malformed effect numbers sort after every well-formed one of
  // the same step, by their bytes.
  EXPECT_EQ(ids, (std::vector<std::string>{"a:step:1:x:step:9:effect:0", "op:step:9:effect:0", "op:step:9:effect:1",
                                           "op:step:9", "op:step:9:effect:x", "op:step:10:effect:0"}));
}

TEST(Ids, InternalAgentIds) {
  const std::vector<std::string> nodes = {"a", "b", "c"};
  struct Case {
    std::string name;
    std::string expected;
  };
  // "wf-node" followed by digits picks that index in nodes: 2 gives "c", and "0x" reads 0 and
  // gives "a". An index past the three nodes, a suffix with no digits, a number too large to read,
  // or a name without the prefix all come back as the name itself.
  for (const Case& c : std::vector<Case>{{"wf-node2", "c"},
                                         {"wf-node0x", "a"},
                                         {"wf-node7", "wf-node7"},
                                         {"wf-node", "wf-node"},
                                         {"wf-nodex", "wf-nodex"},
                                         {"wf-node99999999999999999999", "wf-node99999999999999999999"},
                                         {"plain", "plain"}}) {
    auto id = effect::derive_internal_agent_id(nodes, c.name);
    ASSERT_TRUE(id) << c.name;
    EXPECT_EQ(id->text(), c.expected) << c.name;
  }
  // Only an empty name is refused; every other name above yields an id.
  auto refused = effect::derive_internal_agent_id(nodes, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(show(Status<KernelFault>(Err{refused.error()})), "malformed_envelope: node id must not be empty");
}

TEST(Ids, FocusTaskPrefersTheHeldPlanThenTheCommittedFocus) {
  CanonicalDriver d;
  // A default driver, with no held plan and no committed focus, reports the root task.
  EXPECT_EQ(focus_task_id(d).text(), "root");
  d.committed.focus = effect::ExecutionFocus{effect::AgentTurnFocus{task("t1")}};
  EXPECT_EQ(focus_task_id(d).text(), "t1");
  // While a plan is held, its focus decides the task even though a different committed focus
  // exists.
  d.held_plan = HeldPlan{4, effect::ExecutionFocus{effect::WorkflowControllerFocus{workflow("op:workflow:1"), task("t2")}}, std::nullopt};
  EXPECT_EQ(focus_task_id(d).text(), "t2");
  // A held plan without a focus leaves the committed one in force.
  d.held_plan->focus.reset();
  EXPECT_EQ(focus_task_id(d).text(), "t1");
  // A workflow controller focus with no task falls back to "root" rather than to any earlier
  // focus.
  d.committed.focus = effect::ExecutionFocus{effect::WorkflowControllerFocus{workflow("op:workflow:1"), std::nullopt}};
  EXPECT_EQ(focus_task_id(d).text(), "root");
}

TEST(Ids, SpawnSupport) {
  // The configuration here declares only call_provider among the host's supported kinds, so
  // spawn_tasks is missing.
  DriverFixture without("", R"("call_provider")");
  EXPECT_EQ(show(require_spawn_support(without.config)),
            "unsupported_effect: this operation's host does not declare support for spawn_tasks effects, so the "
            "transition that would publish one is refused before anything moves");
  DriverFixture with;
  EXPECT_EQ(show(require_spawn_support(with.config)), "ok");
}

// A suspended child waiting for the conditions.
void add_waiter(sched::SemanticKernel& k, std::string id, std::vector<sched::TaskWaitCondition> conditions,
                sched::WaitMode mode = sched::WaitMode::Any) {
  // The child is inserted as a suspended child process of "root" whose wait set holds all of its
  // conditions in the given mode.
  sched::TaskControlBlock block = sched::new_task_control_block(id, k.loop_policy);
  block.parent_task_id = "root";
  block.process = sched::ChildProcess{};
  block.lifecycle = sched::kLifecycleSuspended;
  block.wait_set = sched::TaskWaitSet{mode, {conditions}, {}};
  sched::insert_task_control_block(k.tasks, std::move(block));
  // Registration comes after insertion so the waits refer to a task that is already in the table.
  sched::register_task_waits(k.tasks, id, conditions);
}

// Counts only the runnable-trace observations, so other observations in the outbox do not affect
// the count.
std::size_t traces(const std::vector<obs::KernelObservation>& observations) {
  return std::count_if(observations.begin(), observations.end(),
                       [](const obs::KernelObservation& o) { return std::holds_alternative<obs::LocalRunnableTrace>(o); });
}

TEST(Prologue, TimersDueAtTheInputsTimeFireInDeadlineOrder) {
  DriverFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  sched::SemanticKernel& k = f.kernel();
  // The waiters are added out of deadline order: 2000, 1500 and 2001.
  add_waiter(k, "late", {sched::WaitOnTimer{2000}});
  add_waiter(k, "early", {sched::WaitOnTimer{1500}});
  add_waiter(k, "later", {sched::WaitOnTimer{2001}});
  // At 2000 the deadlines 1500 and 2000 are due and 2001 is not, so a deadline equal to the
  // input's time fires.
  f.now_ms = 2000;
  auto planned = f.step(kDynamicStart);
  ASSERT_EQ(show(planned), "ok");
  EXPECT_EQ(sched::find_task(k.tasks.tasks, "early")->lifecycle, sched::kLifecycleReady);
  EXPECT_EQ(sched::find_task(k.tasks.tasks, "early")->plain.runnable_cause, sched::RunnableCause::TimerWaiter);
  EXPECT_EQ(sched::find_task(k.tasks.tasks, "late")->lifecycle, sched::kLifecycleReady);
  EXPECT_EQ(sched::find_task(k.tasks.tasks, "later")->lifecycle, sched::kLifecycleSuspended);
  // The prologue's one trace comes first and lists both woken tasks.
  ASSERT_FALSE(planned->observations.empty());
  const auto* trace = std::get_if<obs::LocalRunnableTrace>(&planned->observations.front());
  ASSERT_NE(trace, nullptr);
  std::vector<std::string> runnable;
  for (const obs::LocalRunnable& r : trace->runnable) runnable.push_back(r.id);
  // The trace order is early (1500) then late (2000), by deadline rather than by insertion.
  EXPECT_EQ(runnable, (std::vector<std::string>{"early", "late"}));
  // Only the waiter "later" is still indexed by deadline.
  EXPECT_EQ(k.tasks.waiters_by_deadline.size(), 1u);
}

TEST(Prologue, ClocksAndWaitSets) {
  DriverFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  sched::SemanticKernel& k = f.kernel();
  // With no waiters nothing wakes, so the prologue returns an empty list and emits no trace, while
  // the clocks are still set to 500.
  EXPECT_EQ(run_step_prologue(k, 500), std::vector<std::string>{});
  EXPECT_EQ(k.plain.started_at_ms, 500u);
  EXPECT_EQ(k.context.plain.last_activity_ms, 500u);
  EXPECT_EQ(traces(k.outbox), 0u);
  // The start time is set once; the current time follows every input.
  run_step_prologue(k, 900);
  EXPECT_EQ(k.plain.started_at_ms, 500u);
  EXPECT_EQ(k.observed_at_ms, 900u);

  // All of two timers: only once both fired. Any of two: at the first.
  add_waiter(k, "all", {sched::WaitOnTimer{1000}, sched::WaitOnTimer{1100}}, sched::WaitMode::All);
  add_waiter(k, "any", {sched::WaitOnTimer{1000}, sched::WaitOnTimer{1100}}, sched::WaitMode::Any);
  // At 1000 one timer of each waiter has fired. That is enough for "any", but "all" still waits
  // for 1100.
  EXPECT_EQ(run_step_prologue(k, 1000), std::vector<std::string>{"any"});
  // The trace from the 1000 wake is the first one emitted, since the earlier prologues woke
  // nothing.
  EXPECT_EQ(traces(k.outbox), 1u);
  EXPECT_EQ(run_step_prologue(k, 1100), std::vector<std::string>{"all"});

  // A finished waiter only leaves the index; a live waiter that is not suspended is not
  // reported.
  add_waiter(k, "done", {sched::WaitOnTimer{1200}});
  sched::find_task(k.tasks.tasks, "done")->lifecycle = sched::done_lifecycle(LoopTermination::Completed);
  add_waiter(k, "running", {sched::WaitOnTimer{1200}});
  sched::find_task(k.tasks.tasks, "running")->lifecycle = sched::kLifecycleRunning;
  // Both deadlines of 1200 pass at 1300, yet neither task is reported: the finished one is not
  // woken and the running one is not suspended. Both entries still leave the deadline index.
  EXPECT_EQ(run_step_prologue(k, 1300), std::vector<std::string>{});
  EXPECT_TRUE(k.tasks.waiters_by_deadline.empty());
  EXPECT_EQ(sched::find_task(k.tasks.tasks, "running")->lifecycle, sched::kLifecycleRunning);
}

}  // namespace
}  // namespace tc::driver::testing::ids_prologue_test
