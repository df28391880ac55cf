/*
 * Tests join_child_task, which folds a finished child into the kernel. It writes a notice for the
 * model into the context signals, marks the task done, updates the child's workflow node and
 * settles its budget grant. It then spawns dependents, keeps the root waiting or resumes it.
 * Workflow cases first call start, which installs the nodes, runs advance_workflow once, confirms
 * the launch and clears the outbox, so each assertion sees only observations from the join. The
 * last cases pass the returned request to the state machine to read a workflow root's terminal
 * outcome.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/workflow_join.hpp"

#include <gtest/gtest.h>

#include "scheduler/state_machine/workflow.hpp"
#include "scheduler/workflow_advance.hpp"
#include "workflow_fixture.hpp"

namespace tc::sched::workflow_join_test {
namespace {

using testing::completion;
using testing::node_spec;
using testing::outcome_words;
using testing::WorkflowFixture;

// A workflow whose first node runs as wf-node0: its launch batch answered, every task started.
void start(WorkflowFixture& f, std::vector<NodeSpec> specs) {
  f.install(specs);
  EffectRequest first = advance_workflow(f.kernel, std::nullopt, std::nullopt);
  const std::vector<std::string> launched = f.spawned(first);
  ASSERT_FALSE(launched.empty());
  // Confirms each launched task with an empty second argument, so none of the launches counts as
  // failed.
  apply_task_outcome_batch(f.kernel, launched, {});
  // Clearing here keeps launch-time observations out of the counts, such as the single
  // AgentProcessChanged each join test expects.
  f.kernel.outbox.clear();
}

TEST(ChildJoin, CompletedNodeChildTellsTheModelAndSpawnsItsDependentsUnderIt) {
  WorkflowFixture f;
  start(f, {node_spec(), node_spec({0})});

  EffectRequest r = join_child_task(f.kernel, completion("wf-node0", LoopTermination::Completed, "found it"));

  // The notice is "[sub-agent wf-node0] " followed by the child's final text.
  EXPECT_EQ(f.kernel.context.plain.signals, std::vector<std::string>{"[sub-agent wf-node0] found it"});
  EXPECT_EQ(f.spawned(r), std::vector<std::string>{"wf-node1"});
  // The dependent is launched under the node it waited on, not under the root, and the root now
  // awaits only wf-node1.
  EXPECT_EQ(f.task("wf-node1").parent_task_id, "wf-node0");
  EXPECT_TRUE(f.task("wf-node0").children.contains("wf-node1"));
  EXPECT_EQ(f.task("wf-node0").lifecycle, done_lifecycle(LoopTermination::Completed));
  EXPECT_EQ(f.node_state(0), NodeState::Completed);
  EXPECT_EQ(f.kernel.root_suspension->awaiting, std::vector<std::string>{"wf-node1"});
  const auto changed = f.observed<obs::AgentProcessChanged>();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].agent_id, "wf-node0");
  EXPECT_EQ(changed[0].state, "joined");
  EXPECT_EQ(changed[0].result_termination, "completed");
  EXPECT_EQ(f.task("wf-node0").process->join_result->termination, LoopTermination::Completed);
}

TEST(ChildJoin, MaxTurnsEndsTheTaskInErrorAndTheNodePartial) {
  WorkflowFixture f;
  start(f, {node_spec(), node_spec({0})});

  EffectRequest r = join_child_task(f.kernel, completion("wf-node0", LoopTermination::MaxTurns, "half"));

  // MaxTurns ends the task as Error, yet the node counts as completed_partial. Its dependent is
  // still skipped and the workflow ends.
  EXPECT_EQ(f.task("wf-node0").lifecycle, done_lifecycle(LoopTermination::Error));
  EXPECT_EQ(outcome_words(f.observed<obs::WorkflowCompleted>()),
            (std::vector<std::string>{"wf-node0:completed_partial", "wf-node1:skipped_upstream_failed"}));
  EXPECT_EQ(f.observed<obs::Resumed>(), (std::vector<obs::Resumed>{{0, {"wf-node0"}, {}}}));
  // The agent root is resumed with a Resumed that names wf-node0, and its process report says
  // "failed" with the word "max_turns".
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(r));  // the agent root's next turn
  const auto changed = f.observed<obs::AgentProcessChanged>();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].state, "failed");
  EXPECT_EQ(changed[0].result_termination, "max_turns");
}

TEST(ChildJoin, ProcessReportUsesTheDebugWordsAndTheLabelFollowsQuarantine) {
  WorkflowFixture f;
  NodeSpec spec = node_spec();
  spec.trust = NodeTrust::Quarantined;
  spec.isolation = IsolationMode::ReadOnly;
  spec.context_inheritance = ContextInheritance::SystemOnly;
  spec.role = AgentRole::Explore;
  start(f, {spec});
  ChildCompletedEvent done = completion("wf-node0", LoopTermination::Completed);
  // An empty content-part list gives the notice an empty body after its label.
  done.result.final_message = CoreMessage{MessageRole::Assistant, Content{std::vector<ContentPart>{}}, {}};

  join_child_task(f.kernel, done);

  // A quarantined node's label reads "quarantined sub-agent".
  EXPECT_EQ(f.kernel.context.plain.signals, std::vector<std::string>{"[quarantined sub-agent wf-node0] "});
  const auto changed = f.observed<obs::AgentProcessChanged>();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].parent_task_id, "root");
  EXPECT_EQ(changed[0].role, "explore");
  EXPECT_EQ(changed[0].isolation, "readonly");
  // Role, isolation and inheritance are reported as lowercase words with no separators, such as
  // "readonly" and "systemonly".
  EXPECT_EQ(changed[0].context_inheritance, "systemonly");
}

TEST(ChildJoin, RootWaitsForEveryAwaitedChildThenTakesItsNextTurn) {
  WorkflowFixture f;
  f.add_child("a", kLifecycleRunning);
  f.add_child("b", kLifecycleRunning);
  f.kernel.root_suspension = RootSuspension{RootSuspensionKind::AwaitingChildren, {"a", "b"}};
  ensure_root_task(f.kernel.tasks, f.kernel.loop_policy, kLifecycleSuspended,
                   RootWaits{{WaitOnChildren{{"a", "b"}}}, WaitMode::All});
  // An empty list, rather than nullopt, lets the test see the resume reset pending_tool_calls.
  f.kernel.plain.pending_tool_calls = std::vector<ToolCall>{};

  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(
      join_child_task(f.kernel, completion("a", LoopTermination::Completed, "one"))));
  EXPECT_EQ(f.task("a").lifecycle, done_lifecycle(LoopTermination::Completed));
  EXPECT_EQ(f.kernel.root_suspension->awaiting, std::vector<std::string>{"b"});
  EXPECT_TRUE(f.observed<obs::Resumed>().empty());

  EffectRequest r = join_child_task(f.kernel, completion("b", LoopTermination::UserAbort, "two"));
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(r));
  // A UserAbort ends the task as Error. Its notice is "cancelled", then a newline and the output.
  EXPECT_EQ(f.task("b").lifecycle, done_lifecycle(LoopTermination::Error));
  EXPECT_FALSE(f.kernel.root_suspension);
  // The last awaited child ends the suspension, resumes the root as Running and gives it a
  // provider turn.
  EXPECT_EQ(f.observed<obs::Resumed>(), (std::vector<obs::Resumed>{{0, {"b"}, {}}}));
  EXPECT_EQ(f.task("root").lifecycle, kLifecycleRunning);
  EXPECT_FALSE(f.kernel.plain.pending_tool_calls);
  EXPECT_EQ(f.kernel.context.plain.signals,
            (std::vector<std::string>{"[sub-agent a] one", "[sub-agent b] cancelled\ntwo"}));
}

TEST(ChildJoin, TheModelIsToldHowAChildEnded) {
  struct Case {
    LoopTermination termination;
    std::optional<std::string> output;
    std::optional<std::string> error;
    std::string notice;
  };
  const Case cases[] = {
      {LoopTermination::Completed, "the answer", std::nullopt, "[sub-agent a] the answer"},
      {LoopTermination::Completed, std::nullopt, std::nullopt, "[sub-agent a] "},
      {LoopTermination::Error, std::nullopt, "tool crashed: disk full", "[sub-agent a] failed: tool crashed: disk full"},
      {LoopTermination::Error, "half of it", "timed out", "[sub-agent a] failed: timed out\nhalf of it"},
      {LoopTermination::Error, std::nullopt, std::nullopt, "[sub-agent a] failed"},
      {LoopTermination::UserAbort, std::nullopt, "stopped by the host", "[sub-agent a] cancelled: stopped by the host"},
  };
  for (const Case& c : cases) {
    WorkflowFixture f;
    f.add_child("a", kLifecycleRunning);
    ChildCompletedEvent end = completion("a", c.termination, c.output);
    end.error = c.error;
    join_child_task(f.kernel, end);
    EXPECT_EQ(f.kernel.context.plain.signals, std::vector<std::string>{c.notice}) << c.notice;
  }
}

TEST(ChildJoin, ChildOfARunningRootSettlesItsGrantAndTheRootGoesOn) {
  WorkflowFixture f;
  ResourceBudget pool;
  pool.tokens = 500;
  f.kernel.tasks.tasks[0].plain.child_budget_remaining = pool;
  f.add_child("helper", kLifecycleRunning);
  // The grant reserves 100 tokens, of which 10 are already consumed, from a root pool of 500.
  BudgetGrant grant;
  grant.parent = "root";
  grant.child = "helper";
  grant.reserved.tokens = 100;
  grant.consumed.tokens = 10;
  find_task(f.kernel.tasks.tasks, "helper")->plain.budget_grant = grant;

  EffectRequest r = join_child_task(f.kernel, completion("helper", LoopTermination::Completed, "ok"));

  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(r));
  const BudgetGrant& settled = *f.task("helper").plain.budget_grant;
  EXPECT_TRUE(settled.settled);
  // Consumed tokens are 10 + 40 = 50 and turns are 2, both taken from loop_result. The unspent 100
  // - 50 = 50 are returned, so the root's pool becomes 500 + 50 = 550.
  EXPECT_EQ(settled.consumed.tokens, 50u);  // 10 before, 40 reported
  EXPECT_EQ(settled.consumed.turns, 2u);
  EXPECT_EQ(settled.returned.tokens, 50u);
  EXPECT_EQ(f.task("root").plain.child_budget_remaining->tokens, 550u);
}

TEST(ChildJoin, UnknownChildStillTellsTheModel) {
  WorkflowFixture f;
  const std::size_t tasks = f.kernel.tasks.tasks.size();
  // Even for an id with no task, the notice is written and the root takes its next turn. No task
  // is added and no process observation is emitted.
  EffectRequest r = join_child_task(f.kernel, completion("stranger", LoopTermination::Completed, "hi"));
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(r));
  EXPECT_EQ(f.kernel.context.plain.signals, std::vector<std::string>{"[sub-agent stranger] hi"});
  EXPECT_EQ(f.kernel.tasks.tasks.size(), tasks);
  EXPECT_TRUE(f.observed<obs::AgentProcessChanged>().empty());
}

TEST(ChildJoin, LateCompletionOfAFailedLaunchLeavesAWorkflowRootAlone) {
  WorkflowFixture f;
  f.kernel.root_is_workflow = true;
  start(f, {node_spec()});
  // Together these steps leave the state a failed launch leaves: no pending batch, the node
  // failed, no suspension and the root already done.
  f.kernel.pending_workflow_batch.reset();
  fail_node_of_task(*f.kernel.workflow, "wf-node0");  // as a failed launch does
  f.kernel.root_suspension.reset();
  ensure_root_task(f.kernel.tasks, f.kernel.loop_policy, done_lifecycle(LoopTermination::Completed));

  EffectRequest r = join_child_task(f.kernel, completion("wf-node0", LoopTermination::Completed, "late"));

  // The late completion waits for resume and leaves the root's done lifecycle unchanged.
  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(r));
  EXPECT_EQ(f.task("root").lifecycle, done_lifecycle(LoopTermination::Completed));
}

TEST(ChildJoin, WorkflowRootsLastJoinEndsWithItsWorkflowTerminal) {
  struct Case {
    LoopTermination second;
    effect::ChildStatus status;
    std::vector<std::string> outcomes;
  };
  const Case cases[] = {
      {LoopTermination::Completed, effect::ChildStatus::Completed, {"wf-node0:completed", "wf-node1:completed"}},
      {LoopTermination::Error, effect::ChildStatus::Failed, {"wf-node0:completed", "wf-node1:failed", "wf-node2:skipped_upstream_failed"}},
  };
  for (const Case& c : cases) {
    WorkflowFixture f;
    f.kernel.root_is_workflow = true;
    std::vector<NodeSpec> specs = {node_spec(), node_spec({0})};
    if (c.status == effect::ChildStatus::Failed) specs.push_back(node_spec({1}));
    start(f, specs);
    ASSERT_EQ(f.spawned(join_child_task(f.kernel, completion("wf-node0", LoopTermination::Completed))),
              std::vector<std::string>{"wf-node1"});
    // Clearing after the first join leaves only the final WorkflowCompleted for outcome_words,
    // which expects exactly one.
    f.kernel.outbox.clear();

    EffectRequest r = join_child_task(f.kernel, completion("wf-node1", c.second));

    EXPECT_EQ(outcome_words(f.observed<obs::WorkflowCompleted>()), c.outcomes);
    EXPECT_EQ(f.task("root").lifecycle, done_lifecycle(LoopTermination::Completed));
    auto step = f.publish(std::move(r));
    ASSERT_TRUE(step.ok());
    EXPECT_EQ(std::get<effect::WorkflowTerminal>(std::get<effect::TerminalDisposition>(*step).terminal).outcome.status, c.status);
  }
}

}  // namespace
}  // namespace tc::sched::workflow_join_test
