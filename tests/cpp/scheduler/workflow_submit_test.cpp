/*
 * Tests how a workflow run grows and ends. submit_workflow_nodes and handle_submit_workflow_nodes
 * append batches whose dependency indices count from the start of the batch. load_workflow
 * replaces the run, apply_task_outcome_batch settles launches that were already spawned, and the
 * scripted cases push a workflow root through publish from its load to its terminal. Each test
 * builds a fresh WorkflowFixture, installs a run and reads back node states, outbox observations,
 * context signals and spawned task ids. Nodes must be spawned before their outcome batch is
 * applied, and the outbox is cleared between steps so that later checks see only what the next
 * step records.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/state_machine/workflow.hpp"

#include <gtest/gtest.h>

#include "scheduler/workflow_advance.hpp"
#include "scheduler/workflow_join.hpp"
#include "scheduler/transition.hpp"
#include "workflow_fixture.hpp"

namespace tc::sched::workflow_submit_test {
namespace {

using testing::completion;
using testing::node_spec;
using testing::outcome_words;
using testing::WorkflowFixture;

// Returns n copies of the default node_spec(), which the tests treat as nodes with no
// dependencies, so every node is ready as soon as it is installed.
std::vector<NodeSpec> independent(std::size_t n) { return std::vector<NodeSpec>(n, node_spec()); }

// Five nodes are installed and a batch of three is appended at indices 5, 6 and 7. The batch-local
// dependency {0} of the third node becomes {5} in both node_specs and the graph.
TEST(WorkflowSubmission, BatchIsRenumberedOntoTheRun) {
  WorkflowFixture f;
  f.install(independent(5));

  ASSERT_EQ(submit_workflow_nodes(f.kernel, {node_spec(), node_spec(), node_spec({0})}, std::string("root"),
                                  gov::SubmitNodesAdmission{}, "submit_workflow_nodes", AdmissionRefusal::Record),
            std::nullopt);

  const WorkflowRun& run = *f.kernel.workflow;
  ASSERT_EQ(run.node_specs.size(), 8u);
  ASSERT_EQ(run.graph.nodes.size(), 8u);
  EXPECT_EQ(run.node_specs[7].depends_on, std::vector<std::size_t>{5});
  EXPECT_EQ(run.graph.nodes[7].depends_on, std::vector<std::size_t>{5});
  // Node 5 has no dependency, so it is Ready at once. Node 7 waits on 5 and stays Pending.
  EXPECT_EQ(f.node_state(5), NodeState::Ready);
  EXPECT_EQ(f.node_state(7), NodeState::Pending);
  // The observation carries the first appended index 5, the batch size 3 and the submitter "root".
  EXPECT_EQ(f.observed<obs::WorkflowNodesSubmitted>(),
            (std::vector<obs::WorkflowNodesSubmitted>{{0, 5, 3, std::string("root")}}));
}

// Faults inside a batch are refused before anything changes. The reason is returned, and a
// NodesRejected observation names the offending node by its index in the batch. The node counts
// stay at 2, no signal is queued and no submission is observed.
TEST(WorkflowSubmission, BatchChecksRejectWithoutANotice) {
  struct Case {
    std::vector<std::vector<std::size_t>> deps;
    std::uint32_t node_index;
    std::string reason;
  };
  // Each case gives the batch's dependencies, the batch-local node reported and the reason. In the
  // first, nodes 0 and 1 depend on each other. In the second, dependency 3 is out of range because
  // the batch's valid indices are 0 to 2, even though the run already holds two nodes. In the
  // third, node 2 names itself.
  const Case cases[] = {
      {{{1}, {0}}, 0, "submission introduces a dependency cycle"},
      {{{}, {3}, {}}, 1, "dependency 3 out of range for batch of 3 nodes"},
      {{{}, {0}, {2}}, 2, "node depends on itself"},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case keeps the observations of one case out of the next case's checks.
    WorkflowFixture f;
    f.install(independent(2));
    std::vector<NodeSpec> batch;
    for (const auto& d : c.deps) batch.push_back(node_spec(d));

    EXPECT_EQ(submit_workflow_nodes(f.kernel, batch, std::nullopt, gov::SubmitNodesAdmission{}, "submit_workflow_nodes",
                                    AdmissionRefusal::Record),
              c.reason);

    EXPECT_EQ(f.observed<obs::NodesRejected>(), (std::vector<obs::NodesRejected>{{0, c.node_index, c.reason}}));
    EXPECT_EQ(f.kernel.workflow->node_specs.size(), 2u);
    EXPECT_EQ(f.kernel.workflow->graph.nodes.size(), 2u);
    EXPECT_TRUE(f.kernel.context.plain.signals.empty());
    EXPECT_TRUE(f.observed<obs::WorkflowNodesSubmitted>().empty());
  }
}

// The quota is set on config and rebuild runs before install, so the run is installed on a kernel
// that carries the limit of 10. With 8 nodes installed, 3 more would make 11, which is over the
// limit.
TEST(WorkflowSubmission, GrowthBeyondTheQuotaIsAControlRejection) {
  WorkflowFixture f;
  f.config.resource_quota.max_workflow_nodes = 10;
  f.rebuild();
  f.install(independent(8));

  // On the handler path the refusal is recorded. The context gets a signal, a
  // ControlRequestRejected observation is written and the call awaits resume, while node_specs
  // stays at 8.
  EffectRequest r = handle_submit_workflow_nodes(f.kernel, independent(3));

  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(r));
  const std::string reason = "submit_nodes would grow workflow to 11 nodes (max 10)";
  EXPECT_EQ(f.kernel.context.plain.signals,
            std::vector<std::string>{"Action `submit_workflow_nodes` was not allowed (" + reason +
                                     "). Please choose a different approach."});
  EXPECT_EQ(f.observed<obs::ControlRequestRejected>(),
            (std::vector<obs::ControlRequestRejected>{{0, "submit_workflow_nodes", std::nullopt, reason}}));
  EXPECT_EQ(f.kernel.workflow->node_specs.size(), 8u);
  // A syscall's growth is refused to the caller, which answers its call with the reason.
  f.kernel.outbox.clear();
  // With AdmissionRefusal::Return the same refusal comes back to the caller as a string prefixed
  // with "workflow_growth: ". Nothing is observed, and the signal count stays at the 1 left by the
  // recorded refusal.
  EXPECT_EQ(submit_workflow_nodes(f.kernel, independent(3), std::string("root"), gov::SubmitNodesAdmission{},
                                  "submit_workflow_nodes", AdmissionRefusal::Return),
            "workflow_growth: " + reason);
  EXPECT_TRUE(f.observed<obs::ControlRequestRejected>().empty());
  EXPECT_EQ(f.kernel.context.plain.signals.size(), 1u);

  // Two fit: appended and spawned at once.
  EffectRequest fits = handle_submit_workflow_nodes(f.kernel, independent(2));
  // 8 + 2 = 10 is exactly the limit, so the batch is accepted. None of the ten independent nodes
  // had been spawned before, so all ten launch together.
  EXPECT_EQ(f.spawned(fits).size(), 10u);
}

// The installed node is Quarantined with ReadOnly isolation. The two default specs it submits are
// appended at indices 1 and 2 and still take the Quarantined trust.
TEST(WorkflowSubmission, QuarantinedSubmitterAppendsQuarantinedNodes) {
  WorkflowFixture f;
  NodeSpec reader = node_spec();
  reader.trust = NodeTrust::Quarantined;
  reader.isolation = IsolationMode::ReadOnly;
  f.install({reader});
  // The reader must be spawned first so that the task "wf-node0" exists to be named as the
  // submitter.
  ASSERT_EQ(f.spawned(advance_workflow(f.kernel, std::nullopt, std::nullopt)), std::vector<std::string>{"wf-node0"});

  ASSERT_EQ(submit_workflow_nodes(f.kernel, independent(2), std::string("wf-node0"), gov::SubmitNodesAdmission{},
                                  "submit_workflow_nodes", AdmissionRefusal::Record),
            std::nullopt);
  EXPECT_EQ(f.kernel.workflow->node_specs[1].trust, NodeTrust::Quarantined);
  EXPECT_EQ(f.kernel.workflow->node_specs[2].trust, NodeTrust::Quarantined);
}

// With no installed run, both entry points do nothing. The submit returns no reason, the handler
// only awaits resume, the outbox stays empty and no workflow is created.
TEST(WorkflowSubmission, WithoutARunNothingHappens) {
  WorkflowFixture f;
  EXPECT_EQ(submit_workflow_nodes(f.kernel, independent(2), std::nullopt, gov::SubmitNodesAdmission{}, "submit_workflow_nodes",
                                  AdmissionRefusal::Record),
            std::nullopt);
  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(handle_submit_workflow_nodes(f.kernel, independent(2))));
  EXPECT_TRUE(f.kernel.outbox.empty());
  EXPECT_FALSE(f.kernel.workflow);
}

// A replacement graph in which nodes 0 and 1 depend on each other is refused to the model, and the
// one-node run already installed is kept.
TEST(LoadWorkflow, CycleIsRefusedToTheModelAndTheRunKept) {
  WorkflowFixture f;
  f.install(independent(1));
  // pending_tool_calls is set to an empty vector beforehand, so the check at the end shows that
  // the refusal clears it, not merely that it was never set.
  f.kernel.plain.pending_tool_calls = std::vector<ToolCall>{};

  EffectRequest r = load_workflow(f.kernel, {node_spec({1}), node_spec({0})}, "root");

  // The model's loop waits for the running workflow: it is called once that ends.
  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(r));
  EXPECT_EQ(f.kernel.context.plain.signals,
            std::vector<std::string>{"Action `load_workflow` was not allowed (orchestration cycle detected in task "
                                     "graph). Please choose a different approach."});
  EXPECT_EQ(f.observed<obs::ControlRequestRejected>(),
            (std::vector<obs::ControlRequestRejected>{
                {0, "load_workflow", std::nullopt, "orchestration cycle detected in task graph"}}));
  ASSERT_TRUE(f.kernel.workflow);
  EXPECT_EQ(f.kernel.workflow->node_specs.size(), 1u);
  EXPECT_FALSE(f.kernel.plain.pending_tool_calls);
}

// The four-node run is replaced by two nodes. Only node 0 spawns, because node 1 waits on it. The
// fanout weight of 7 from the rebuilt config shows up at index 1 in both configured_weights and
// the graph weights.
TEST(LoadWorkflow, ReplacesTheRunWithTheConfiguredWeights) {
  WorkflowFixture f;
  f.config.scheduler_policy.fanout_weight = 7;
  f.rebuild();
  f.install(independent(4));

  EffectRequest r = load_workflow(f.kernel, {node_spec(), node_spec({0})}, "");

  EXPECT_EQ(f.spawned(r), std::vector<std::string>{"wf-node0"});
  EXPECT_EQ(f.kernel.workflow->node_specs.size(), 2u);
  EXPECT_EQ(f.kernel.workflow->configured_weights[1], 7);
  EXPECT_EQ(f.kernel.workflow->graph.weights[1], 7);
}

// Nodes 0 and 1 are ready and spawned, while node 2 waits on node 0.
TEST(TaskOutcomeBatch, AllLaunchesFailedFailsTheNodesAndTheWorkflowGoesOn) {
  WorkflowFixture f;
  f.install({node_spec(), node_spec(), node_spec({0})});
  ASSERT_EQ(f.spawned(advance_workflow(f.kernel, std::nullopt, std::nullopt)).size(), 2u);
  f.kernel.outbox.clear();

  // No launch started and both failed. No batch-spawned or Suspended record is written, both nodes
  // fail, node 2 is skipped because its upstream failed, the workflow completes, control returns
  // to the provider and the pending batch is cleared.
  EffectRequest r = apply_task_outcome_batch(f.kernel, {}, {{"wf-node0", "no host"}, {"wf-node1", "no host"}});

  EXPECT_TRUE(f.observed<obs::WorkflowBatchSpawned>().empty());
  EXPECT_TRUE(f.observed<obs::Suspended>().empty());
  EXPECT_EQ(f.task("wf-node0").lifecycle, done_lifecycle(LoopTermination::Error));
  EXPECT_EQ(outcome_words(f.observed<obs::WorkflowCompleted>()),
            (std::vector<std::string>{"wf-node0:failed", "wf-node1:failed", "wf-node2:skipped_upstream_failed"}));
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(r));
  EXPECT_FALSE(f.kernel.pending_workflow_batch);

  // A second outcome finds no pending batch and changes nothing.
  f.kernel.outbox.clear();
  // With no pending batch left, a stray outcome only awaits resume and adds nothing to the outbox.
  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(apply_task_outcome_batch(f.kernel, {"wf-node0"}, {})));
  EXPECT_TRUE(f.kernel.outbox.empty());
}

// The failure names "root", which was not launched in the batch, so it is dropped. The root stays
// suspended awaiting only wf-node0, which runs.
TEST(TaskOutcomeBatch, FailureNamingATaskOutsideTheBatchIsIgnored) {
  WorkflowFixture f;
  f.install({node_spec()});
  ASSERT_EQ(f.spawned(advance_workflow(f.kernel, std::nullopt, std::nullopt)).size(), 1u);

  EffectRequest r = apply_task_outcome_batch(f.kernel, {"wf-node0"}, {{"root", "bogus"}});

  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(r));
  EXPECT_EQ(f.task("root").lifecycle, kLifecycleSuspended);
  EXPECT_EQ(f.task("wf-node0").lifecycle, kLifecycleRunning);
  EXPECT_EQ(f.kernel.root_suspension->awaiting, std::vector<std::string>{"wf-node0"});
}

// A workflow root from its load to its terminal, every request through the state machine.
TEST(ScriptedWorkflow, LoadLaunchesJoinsAndTerminal) {
  // The lambda publish records a failed step as a test failure and substitutes an empty
  // EffectsDisposition, so the remaining checks still run. launched assumes that every effect is a
  // SpawnTasksEffect (std::get throws otherwise) and collects the task ids. idle is true only for
  // an EffectsDisposition with no effects.
  WorkflowFixture f;
  f.kernel.root_is_workflow = true;
  auto publish = [&](EffectRequest r) {
    auto step = f.publish(std::move(r));
    EXPECT_TRUE(step.ok());
    return step.ok() ? std::move(step).value() : effect::StepDisposition{effect::EffectsDisposition{}};
  };
  auto launched = [](const effect::StepDisposition& d) {
    std::vector<std::string> ids;
    for (const effect::KernelEffect& e : std::get<effect::EffectsDisposition>(d).effects) {
      for (const effect::TaskLaunch& t : std::get<effect::SpawnTasksEffect>(e.effect).tasks) ids.push_back(t.task_id.text());
    }
    return ids;
  };
  auto idle = [](const effect::StepDisposition& d) {
    const auto* effects = std::get_if<effect::EffectsDisposition>(&d);
    return effects && effects->effects.empty();
  };

  // Load: node 0 first; 1 and 2 wait for it.
  effect::StepDisposition d = publish(load_workflow(f.kernel, {node_spec(), node_spec({0}), node_spec({0})}, "root"));
  // Only node 0 launches and it stays Starting until its outcome batch arrives.
  EXPECT_EQ(launched(d), std::vector<std::string>{"wf-node0"});
  EXPECT_EQ(f.task("wf-node0").lifecycle, kLifecycleStarting);

  f.kernel.outbox.clear();
  // The outcome confirms the launch. The node runs, one batch spawn is observed and the root
  // suspends on "workflow_batch" awaiting wf-node0.
  EXPECT_TRUE(idle(publish(apply_task_outcome_batch(f.kernel, {"wf-node0"}, {}))));
  EXPECT_EQ(f.task("wf-node0").lifecycle, kLifecycleRunning);
  EXPECT_EQ(f.observed<obs::WorkflowBatchSpawned>().size(), 1u);
  EXPECT_EQ(f.observed<obs::Suspended>(), (std::vector<obs::Suspended>{{0, "workflow_batch", {"wf-node0"}}}));
  EXPECT_EQ(f.observed<obs::AgentProcessChanged>().at(0).state, "running");

  // Completions reach the join through the kernel transition.
  d = publish(apply_kernel_event(f.kernel, KernelEvent{completion("wf-node0", LoopTermination::Completed, "base ready")}));
  // Node 0's completion unlocks both nodes that depend on it.
  EXPECT_EQ(launched(d), (std::vector<std::string>{"wf-node1", "wf-node2"}));

  // One launch fails: its node fails and the root stops awaiting it.
  f.kernel.outbox.clear();
  // The launch of node 2 is refused, so its node fails and only wf-node1 is still awaited.
  EXPECT_TRUE(idle(publish(apply_task_outcome_batch(f.kernel, {"wf-node1"}, {{"wf-node2", "refused"}}))));
  EXPECT_EQ(f.kernel.root_suspension->awaiting, std::vector<std::string>{"wf-node1"});
  EXPECT_EQ(f.node_state(2), NodeState::Failed);

  // The last completion ends the workflow. Its status is Failed, with 2 completed nodes and 1
  // failed node, yet the root itself finishes Completed and the run is cleared. Each completion
  // text reached the context as a sub-agent signal.
  d = publish(apply_kernel_event(f.kernel, KernelEvent{completion("wf-node1", LoopTermination::Completed, "done")}));
  const auto& terminal = std::get<effect::WorkflowTerminal>(std::get<effect::TerminalDisposition>(d).terminal);
  EXPECT_EQ(terminal.outcome.status, effect::ChildStatus::Failed);
  EXPECT_EQ(terminal.outcome.completed_nodes.size(), 2u);
  EXPECT_EQ(terminal.outcome.failed_nodes.size(), 1u);
  EXPECT_FALSE(f.kernel.workflow);
  EXPECT_EQ(f.task("root").lifecycle, done_lifecycle(LoopTermination::Completed));
  EXPECT_EQ(f.kernel.context.plain.signals,
            (std::vector<std::string>{"[sub-agent wf-node0] base ready", "[sub-agent wf-node1] done"}));
}

// A dynamic workflow root: nodes arrive by host command, and only the host's close ends it.
TEST(ScriptedWorkflow, DynamicRootRunsAppendedNodesUntilClosed) {
  WorkflowFixture f;
  f.kernel.root_is_workflow = true;
  f.kernel.plain.dynamic_workflow_open = true;
  // While the host keeps the workflow open, loading an empty node list produces no terminal and
  // only awaits resume.
  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(load_workflow(f.kernel, {}, "root")));

  EffectRequest r = handle_submit_workflow_nodes(f.kernel, {node_spec(), node_spec({0})});
  EXPECT_EQ(f.spawned(r), std::vector<std::string>{"wf-node0"});
  // The observation records a first index of 0, a count of 2 and no submitter.
  EXPECT_EQ(f.observed<obs::WorkflowNodesSubmitted>(),
            (std::vector<obs::WorkflowNodesSubmitted>{{0, 0, 2, std::nullopt}}));
  apply_task_outcome_batch(f.kernel, {"wf-node0"}, {});
  r = apply_kernel_event(f.kernel, KernelEvent{completion("wf-node0", LoopTermination::Completed)});
  EXPECT_EQ(f.spawned(r), std::vector<std::string>{"wf-node1"});
  apply_task_outcome_batch(f.kernel, {"wf-node1"}, {});

  // Every node finished, but the host keeps the workflow open.
  r = apply_kernel_event(f.kernel, KernelEvent{completion("wf-node1", LoopTermination::Completed)});
  // Every node has finished, but the workflow is still open, so no completion is observed and
  // publishing the wait yields an ordinary effects step.
  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(r));
  EXPECT_TRUE(f.observed<obs::WorkflowCompleted>().empty());
  auto waiting = f.publish(std::move(r));
  ASSERT_TRUE(waiting.ok());
  EXPECT_TRUE(std::holds_alternative<effect::EffectsDisposition>(*waiting));

  // Once the host closes the workflow, the next advance reaches the terminal with both nodes
  // completed.
  f.kernel.plain.dynamic_workflow_open = false;
  f.kernel.outbox.clear();
  auto closed = f.publish(advance_workflow(f.kernel, std::nullopt, std::nullopt));
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ(std::get<effect::WorkflowTerminal>(std::get<effect::TerminalDisposition>(*closed).terminal).outcome.completed_nodes.size(), 2u);
}

// An agent started a workflow beside an ordinary call: the call runs once the workflow is done.
TEST(ScriptedWorkflow, CallMadeBesideStartWorkflowRunsWhenItCompletes) {
  // The assistant turn makes two calls, and only c1 (start_workflow) is answered. c2 is left to
  // run once the workflow ends.
  WorkflowFixture f;
  CoreMessage turn{MessageRole::Assistant, Content{std::string("both")}, {}};
  turn.tool_calls = {CoreToolCall{"c1", "start_workflow", json::Json::object()}, CoreToolCall{"c2", "grep", json::Json()}};
  context::append_history_message(f.kernel.context, turn, 1);
  append_tool_result_message(f.kernel, "c1", "workflow accepted", false);

  EXPECT_EQ(f.spawned(load_workflow(f.kernel, {node_spec()}, "root")), std::vector<std::string>{"wf-node0"});
  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(apply_task_outcome_batch(f.kernel, {"wf-node0"}, {})));
  EffectRequest r = join_child_task(f.kernel, completion("wf-node0", LoopTermination::Completed, "ok"));

  // Publishing the join yields exactly one ExecuteToolsEffect carrying only c2, and the root is
  // running again.
  auto step = f.publish(std::move(r));
  ASSERT_TRUE(step.ok());
  const auto& effects = std::get<effect::EffectsDisposition>(*step).effects;
  ASSERT_EQ(effects.size(), 1u);
  const auto& exec = std::get<effect::ExecuteToolsEffect>(effects[0].effect);
  ASSERT_EQ(exec.calls.size(), 1u);
  EXPECT_EQ(exec.calls[0].call_id.text(), "c2");
  EXPECT_EQ(f.task("root").lifecycle, kLifecycleRunning);
}

}  // namespace
}  // namespace tc::sched::workflow_submit_test
