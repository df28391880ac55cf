/*
 * Tests advance_workflow, which launches ready workflow nodes as child tasks and ends the workflow
 * when nothing more can run. It also tests ready_task_runnables. Each test uses WorkflowFixture to
 * install a task graph directly, sometimes with extra unrelated children or with quota and budget
 * edits applied through rebuild. It then calls advance_workflow once, with an optional
 * finished-child id and an optional caller id. It checks the returned request, the task table, the
 * root suspension and the outbox. Workflow-root cases also pass the request to the fixture's state
 * machine to read the terminal outcome.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/workflow_advance.hpp"

#include <gtest/gtest.h>

#include "scheduler/state_machine/launches.hpp"
#include "workflow_fixture.hpp"

namespace tc::sched::workflow_advance_test {
namespace {

using testing::node_spec;
using testing::outcome_words;
using testing::WorkflowFixture;

TEST(WorkflowAdvance, QuarantinedWritableNodeFailsWithANoticeAndTheWorkflowCompletesAtOnce) {
  // A quarantined node left with shared isolation counts as asking for write-capable isolation and
  // is refused. The refusal is a context signal and a one-step rise in state_generation, not a
  // ControlRequestRejected.
  WorkflowFixture f;
  f.kernel.root_is_workflow = true;
  NodeSpec first = node_spec();
  first.trust = NodeTrust::Quarantined;  // isolation shared
  f.install({first, node_spec({0})});
  const std::uint64_t generation = f.kernel.context.plain.state_generation;

  // Both optional arguments are empty: no child has just finished and no caller is named.
  EffectRequest r = advance_workflow(f.kernel, std::nullopt, std::nullopt);

  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(r));
  EXPECT_EQ(f.kernel.context.plain.signals,
            std::vector<std::string>{"Action `workflow-node:wf-node0` was not allowed (quarantine: quarantined node "
                                     "requested write-capable isolation). Please choose a different approach."});
  EXPECT_EQ(f.kernel.context.plain.state_generation, generation + 1);
  EXPECT_TRUE(f.observed<obs::ControlRequestRejected>().empty());
  // The refused node fails and its dependent is skipped. With nothing left to run, the workflow is
  // dropped at once and the workflow root ends Completed with no wait set.
  EXPECT_EQ(outcome_words(f.observed<obs::WorkflowCompleted>()),
            (std::vector<std::string>{"wf-node0:failed", "wf-node1:skipped_upstream_failed"}));
  EXPECT_FALSE(f.kernel.workflow);
  EXPECT_EQ(f.task("root").lifecycle, done_lifecycle(LoopTermination::Completed));
  EXPECT_FALSE(f.task("root").wait_set);

  // The state machine ends a workflow root with its workflow terminal.
  auto step = f.publish(std::move(r));
  ASSERT_TRUE(step.ok());
  const auto& terminal = std::get<effect::WorkflowTerminal>(std::get<effect::TerminalDisposition>(*step).terminal);
  EXPECT_EQ(terminal.outcome.status, effect::ChildStatus::Failed);
  // Both nodes count in failed_nodes, the one skipped upstream as well as the refused one.
  EXPECT_EQ(terminal.outcome.failed_nodes.size(), 2u);
}

TEST(WorkflowAdvance, QuarantinedReadOnlyNodeIsSpawnedAsAChildOfTheRoot) {
  // A quarantined node with read-only isolation is allowed. The root holds a delegatable
  // capability on resource "*", so the node's requested grep capability passes to the child
  // unchanged.
  WorkflowFixture f;
  NodeSpec spec = node_spec();
  spec.trust = NodeTrust::Quarantined;
  spec.isolation = IsolationMode::ReadOnly;
  spec.role = AgentRole::Verify;
  Capability grep;
  grep.id = "grep";
  grep.resource = "grep";
  spec.requested_capabilities = {grep};
  Capability any_tool;
  any_tool.id = "tools";
  any_tool.resource = "*";
  any_tool.delegatable = true;
  f.kernel.tasks.tasks[0].plain.capabilities = {any_tool};  // the root may delegate it
  f.install({spec});

  EffectRequest r = advance_workflow(f.kernel, std::nullopt, std::nullopt);

  const auto& batch = std::get<SpawnTasksRequest>(r);
  ASSERT_EQ(batch.spawns.size(), 1u);
  EXPECT_EQ(batch.spawns[0].trust, "quarantined");
  EXPECT_FALSE(batch.budget);  // neither a quota nor a budget grant
  // The child hangs under the root, waits in pending launch, inherits the kernel's loop policy and
  // gets no inherited context. The root then suspends awaiting it, and the same spawns are kept in
  // pending_workflow_batch.
  const TaskControlBlock& child = f.task("wf-node0");
  EXPECT_EQ(child.parent_task_id, "root");
  EXPECT_EQ(child.lifecycle, kLifecyclePendingLaunch);
  EXPECT_EQ(child.loop_policy, f.kernel.loop_policy);
  EXPECT_EQ(child.plain.capabilities, spec.requested_capabilities);
  EXPECT_EQ(child.process, (ChildProcess{ContextInheritance::None, IsolationMode::ReadOnly, AgentRole::Verify, {}}));
  EXPECT_TRUE(f.task("root").children.contains("wf-node0"));
  EXPECT_EQ(f.node_state(0), NodeState::Running);
  EXPECT_EQ(f.kernel.workflow->agent_index.at("wf-node0"), 0u);
  EXPECT_EQ(f.kernel.root_suspension->awaiting, std::vector<std::string>{"wf-node0"});
  EXPECT_EQ(f.task("root").lifecycle, kLifecycleSuspended);
  ASSERT_TRUE(f.kernel.pending_workflow_batch);
  EXPECT_EQ(f.kernel.pending_workflow_batch->spawns, batch.spawns);
}

TEST(WorkflowAdvance, AtCapacityFromUnrelatedChildrenCompletesTheWorkflowAtOnce) {
  WorkflowFixture f;
  // One concurrent subagent is allowed and "helper" already holds it, so no node can launch. Both
  // nodes are marked skipped_upstream_failed and the workflow completes on this pass.
  f.config.resource_quota.max_concurrent_subagents = 1;
  f.rebuild();
  f.add_child("helper", kLifecycleRunning);
  f.install({node_spec(), node_spec({0})});

  EffectRequest r = advance_workflow(f.kernel, std::nullopt, std::nullopt);

  // An agent-started workflow hands control back to the agent's next turn.
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(r));
  EXPECT_EQ(outcome_words(f.observed<obs::WorkflowCompleted>()),
            (std::vector<std::string>{"wf-node0:skipped_upstream_failed", "wf-node1:skipped_upstream_failed"}));
  EXPECT_EQ(f.task("root").lifecycle, kLifecycleRunning);
  EXPECT_EQ(f.kernel.tasks.tasks.size(), 2u);
}

TEST(WorkflowAdvance, AtCapacityStopsLaunchingAndLeavesTheRestReady) {
  WorkflowFixture f;
  // A quota of 2 with helper running leaves room for one launch. After it, the budget reports 2
  // running and 0 concurrency remaining, nodes_used is 3 for the three installed nodes, and no
  // node limit is set.
  f.config.resource_quota.max_concurrent_subagents = 2;
  f.rebuild();
  f.add_child("helper", kLifecycleRunning);
  f.install({node_spec(), node_spec(), node_spec()});

  EffectRequest r = advance_workflow(f.kernel, std::nullopt, std::nullopt);

  ASSERT_EQ(f.spawned(r).size(), 1u);
  const auto& budget = *std::get<SpawnTasksRequest>(r).budget;
  EXPECT_EQ(budget.running_subagents, 2u);
  EXPECT_EQ(budget.concurrency_remaining, 0u);
  EXPECT_EQ(budget.max_concurrent_subagents, 2u);
  EXPECT_FALSE(budget.nodes_max);
  EXPECT_FALSE(budget.nodes_remaining);
  EXPECT_EQ(budget.nodes_used, 3u);
  EXPECT_EQ(budget.tokens_max, f.kernel.loop_policy.max_total_tokens);
  int ready = 0;
  // The two nodes that could not launch stay Ready for a later pass rather than failing.
  for (std::size_t i = 0; i < 3; ++i) ready += f.node_state(i) == NodeState::Ready;
  EXPECT_EQ(ready, 2);
}

TEST(WorkflowAdvance, RefusedChildCreationFailsTheNodeWithItsReason) {
  // Three refusals are covered: the kernel's own wf-node0 colliding with an existing task, an
  // unknown caller "ghost", and the already-done caller "finished". Each gives one
  // ControlRequestRejected whose reason ends with the case's text. Node 0 fails, node 1 is
  // skipped, and no context signal is written, unlike the quarantine refusal.
  struct Case {
    std::optional<std::string> caller;
    std::string reason;
  };
  const Case cases[] = {
      {std::nullopt, "duplicate task identity"},
      {"ghost", "unknown caller"},
      {"finished", "terminal caller"},
  };
  for (const Case& c : cases) {
    WorkflowFixture f;
    f.kernel.root_is_workflow = true;
    f.add_child("finished", done_lifecycle(LoopTermination::Completed));
    // Only the duplicate case pre-creates wf-node0, so the spawn for node 0 collides with it.
    if (c.reason == "duplicate task identity") f.add_child("wf-node0", kLifecycleRunning);
    f.install({node_spec(), node_spec({0})});

    // The case's caller goes in the third argument; nullopt means no caller.
    EffectRequest r = advance_workflow(f.kernel, std::nullopt, c.caller);

    EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(r)) << c.reason;
    EXPECT_EQ(f.observed<obs::ControlRequestRejected>(),
              (std::vector<obs::ControlRequestRejected>{
                  {0, "spawn_workflow_node", "wf-node0", "kernel-owned child creation rejected " + c.reason}}));
    EXPECT_EQ(outcome_words(f.observed<obs::WorkflowCompleted>()),
              (std::vector<std::string>{"wf-node0:failed", "wf-node1:skipped_upstream_failed"}));
    EXPECT_TRUE(f.kernel.context.plain.signals.empty());
  }
}

TEST(WorkflowAdvance, TraceOrdersByRankThenIdAndLaunchesInPriorityOrder) {
  WorkflowFixture f;
  // Node 1 has a dependent, so it outranks node 0 on the critical path.
  f.install({node_spec(), node_spec(), node_spec({1})});
  f.add_child("agent-x", kLifecycleReady);

  EffectRequest r = advance_workflow(f.kernel, std::nullopt, std::nullopt);

  // Node 1 has rank 0 and node 0 has rank 1. Runnables are ordered by rank and then by id, so
  // agent-x sorts before wf-node1 at rank 0. The ready nested task appears in the trace but is not
  // launched.
  const auto traces = f.observed<obs::LocalRunnableTrace>();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].runnable, (std::vector<obs::LocalRunnable>{{"agent-x", obs::RunnableKind::NestedTask, 0},
                                                                 {"wf-node1", obs::RunnableKind::WorkflowNode, 0},
                                                                 {"wf-node0", obs::RunnableKind::WorkflowNode, 1}}));
  EXPECT_EQ(f.spawned(r), (std::vector<std::string>{"wf-node1", "wf-node0"}));
  EXPECT_EQ(f.task("agent-x").lifecycle, kLifecycleReady);  // only nodes are launched
}

TEST(WorkflowAdvance, ASecondBatchJoinsTheAwaitedChildren) {
  WorkflowFixture f;
  f.install({node_spec(), node_spec()});
  // The root already awaits "earlier", so the new batch must be added to that wait, not replace
  // it.
  f.kernel.root_suspension = RootSuspension{RootSuspensionKind::AwaitingChildren, {"earlier"}};

  EffectRequest r = advance_workflow(f.kernel, std::nullopt, std::nullopt);

  EXPECT_EQ(f.spawned(r).size(), 2u);
  // The awaiting list grows to three with "earlier" first. The root's wait set names all three
  // children in that order, with mode All.
  EXPECT_EQ(f.kernel.root_suspension->awaiting.size(), 3u);
  EXPECT_EQ(f.kernel.root_suspension->awaiting.front(), "earlier");
  const TaskControlBlock& root = f.task("root");
  EXPECT_EQ(root.lifecycle, kLifecycleSuspended);
  ASSERT_TRUE(root.wait_set);
  EXPECT_EQ(root.wait_set->mode, WaitMode::All);
  EXPECT_EQ(root.wait_set->plain.conditions,
            (std::vector<TaskWaitCondition>{WaitOnChild{"earlier"}, WaitOnChild{"wf-node0"}, WaitOnChild{"wf-node1"}}));
}

TEST(WorkflowAdvance, BudgetRemaindersNeverGoBelowZero) {
  WorkflowFixture f;
  // A node limit of 1 with two installed nodes reports 0 remaining, not a negative count.
  f.config.resource_quota.max_workflow_nodes = 1;
  f.config.budget_grant = config::BudgetGrant{"grant-1", 500, std::nullopt, std::nullopt};
  f.rebuild();
  f.kernel.plain.total_tokens = 900;
  f.install({node_spec(), node_spec()});

  EffectRequest r = advance_workflow(f.kernel, std::nullopt, std::nullopt);
  const auto& budget = *std::get<SpawnTasksRequest>(r).budget;

  EXPECT_EQ(budget.nodes_max, 1u);
  EXPECT_EQ(budget.nodes_remaining, 0u);
  EXPECT_EQ(budget.tokens_max, 500u);  // the grant is below the execution limit
  EXPECT_EQ(budget.tokens_used, 900u);
  // 900 tokens used against a 500-token grant also reports 0 remaining. No concurrency limit is
  // reported here.
  EXPECT_EQ(budget.tokens_remaining, 0u);
  EXPECT_FALSE(budget.max_concurrent_subagents);
}

TEST(WorkflowAdvance, ReservedBudgetGoesToTheChildOrBackToTheParent) {
  WorkflowFixture f;
  ResourceBudget pool;
  // The root's child pool holds 1000 tokens and the node asks for 300. The child's grant reserves
  // 300 and becomes its own pool, the root keeps 1000 - 300 = 700, and no grant is left pending.
  pool.tokens = 1000;
  f.kernel.tasks.tasks[0].plain.child_budget_remaining = pool;
  NodeSpec spec = node_spec();
  spec.requested_budget = ResourceBudget{};
  spec.requested_budget->tokens = 300;
  f.install({spec});

  advance_workflow(f.kernel, std::nullopt, std::nullopt);

  const TaskControlBlock& child = f.task("wf-node0");
  ASSERT_TRUE(child.plain.budget_grant);
  EXPECT_EQ(child.plain.budget_grant->parent, "root");
  EXPECT_EQ(child.plain.budget_grant->reserved.tokens, 300u);
  EXPECT_EQ(child.plain.child_budget_remaining->tokens, 300u);
  EXPECT_EQ(f.task("root").plain.child_budget_remaining->tokens, 700u);
  EXPECT_FALSE(f.kernel.pending_budget_grant);

  // A creation refused after admission reserved: the reserve returns to the parent.
  WorkflowFixture g;
  g.kernel.tasks.tasks[0].plain.child_budget_remaining = pool;
  // A pre-existing wf-node0 makes creation fail after the 300 were reserved. The root's pool is
  // back at 1000 and nothing stays pending.
  g.add_child("wf-node0", kLifecycleRunning);
  g.install({spec});
  advance_workflow(g.kernel, std::nullopt, std::nullopt);
  EXPECT_EQ(g.task("root").plain.child_budget_remaining->tokens, 1000u);
  EXPECT_FALSE(g.kernel.pending_budget_grant);
}

TEST(WorkflowAdvance, OpenDynamicRootWaitsUntilTheHostClosesIt) {
  WorkflowFixture f;
  // An open dynamic workflow with no nodes waits, keeps its workflow and emits nothing.
  f.kernel.root_is_workflow = true;
  f.kernel.plain.dynamic_workflow_open = true;
  f.install({});

  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(advance_workflow(f.kernel, std::nullopt, std::nullopt)));
  EXPECT_TRUE(f.kernel.workflow);
  EXPECT_TRUE(f.kernel.outbox.empty());

  // Once the host closes it, the empty workflow ends. There is exactly one WorkflowCompleted with
  // no node outcomes, and the root finishes Completed with a Completed terminal.
  f.kernel.plain.dynamic_workflow_open = false;
  EffectRequest r = advance_workflow(f.kernel, std::nullopt, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(r));
  EXPECT_TRUE(outcome_words(f.observed<obs::WorkflowCompleted>()).empty());
  EXPECT_EQ(f.task("root").lifecycle, done_lifecycle(LoopTermination::Completed));
  auto step = f.publish(std::move(r));
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(std::get<effect::WorkflowTerminal>(std::get<effect::TerminalDisposition>(*step).terminal).outcome.status,
            effect::ChildStatus::Completed);
}

TEST(WorkflowAdvance, CompletedChildBesideAnApprovalSuspensionDropsIt) {
  WorkflowFixture f;
  f.kernel.root_is_workflow = true;
  // The root is suspended for approval, not for children.
  f.kernel.root_suspension = RootSuspension{RootSuspensionKind::AwaitingApproval, {}};
  f.install({});

  // The second argument names the finished child, here "wf-node9". The approval suspension is
  // dropped, a Resumed names that child, and the empty workflow completes once.
  EffectRequest r = advance_workflow(f.kernel, std::string("wf-node9"), std::nullopt);

  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(r));
  EXPECT_FALSE(f.kernel.root_suspension);
  EXPECT_EQ(f.observed<obs::Resumed>(), (std::vector<obs::Resumed>{{0, {"wf-node9"}, {}}}));
  EXPECT_EQ(f.observed<obs::WorkflowCompleted>().size(), 1u);
}

TEST(WorkflowAdvance, ReadyTaskRunnablesListProcessesByIdOnly) {
  WorkflowFixture f;
  // Children are added in the order b, a, c, but the expected list is sorted by id.
  f.add_child("b", kLifecycleReady);
  f.add_child("a", kLifecycleReady);
  // c is Running, so it is left out whatever its cause.
  f.add_child("c", kLifecycleRunning);
  f.kernel.tasks.tasks.back().plain.runnable_cause = RunnableCause::TimerWaiter;
  // a's MessageWaiter cause sets its runnable kind; b, ready with no cause set, is listed as
  // NestedTask.
  find_task(f.kernel.tasks.tasks, "a")->plain.runnable_cause = RunnableCause::MessageWaiter;
  // The root is ready but has no process record.
  EXPECT_EQ(ready_task_runnables(f.kernel.tasks),
            (std::vector<obs::LocalRunnable>{{"a", obs::RunnableKind::MessageWaiter, 0},
                                             {"b", obs::RunnableKind::NestedTask, 0}}));
}

}  // namespace
}  // namespace tc::sched::workflow_advance_test
