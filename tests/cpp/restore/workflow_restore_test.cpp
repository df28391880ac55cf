// A checkpoint's workflow graph back into a kernel's workflow run: statuses, unmet
// dependencies and the ready queue, active agents, results from the node tasks' join
// results, the pending launch batch, and the refusals in their order.
#include <gtest/gtest.h>

#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/driver/genesis.hpp"
#include "runtime/kernel/wire/driver/restore/scheduler_state.hpp"

namespace tc::driver::workflow_restore_test {
namespace {

// Builds a spawn node whose goal is "do " plus its id, which the pending batch test reads back;
// agent sets the node's active agent id.
sched::WorkflowNodeState node(std::string id, std::string status, std::vector<std::string> deps = {},
                              std::optional<std::string> agent = std::nullopt) {
  sched::WorkflowNodeState n;
  n.authored.node_id = wire::NodeId::parse(id).value();
  n.authored.task.goal = "do " + id;
  for (std::string& d : deps) n.authored.depends_on.push_back(wire::NodeId::parse(std::move(d)).value());
  n.kind = "spawn";
  n.status = std::move(status);
  n.plain.active_agent_id = std::move(agent);
  return n;
}

// Child tasks get parent "root" and a child process state holding the join result; the root task
// gets neither.
state::TaskControlState workflow_task(std::string id, std::string lifecycle, bool child = true) {
  state::TaskControlState t;
  t.task_id = wire::TaskId::parse(std::move(id)).value();
  t.lifecycle = std::move(lifecycle);
  if (child) {
    t.parent_task_id = wire::TaskId::parse("root").value();
    t.process = sched::ChildProcessState{"custom", "shared", "none", std::nullopt};
  }
  return t;
}

// Each test starts from the genesis kernel of the default config and a scheduler state holding
// only a suspended root task.
struct WorkflowRestore : ::testing::Test {
  config::ResolvedOperationConfig config = config::default_operation_config();
  sched::SemanticKernel kernel = build_genesis_kernel(config);
  state::SchedulerState scheduler;

  WorkflowRestore() { scheduler.tasks = {workflow_task("root", "suspended", false)}; }

  // Wraps the nodes as workflow "wf-1" and restores into the fixture's own kernel, so a second
  // call restores over the first; every refusal must carry CheckpointIncompatible.
  std::string restore(std::vector<sched::WorkflowNodeState> nodes) {
    scheduler.workflow = sched::WorkflowGraphState{wire::WorkflowId::parse("wf-1").value(), std::move(nodes)};
    auto r = restore_scheduler_state(kernel, scheduler);
    if (r) return "ok";
    EXPECT_EQ(r.error().code, wire::FaultCode::CheckpointIncompatible);
    return r.error().message;
  }
  const sched::TaskGraph& graph() const { return kernel.workflow->graph; }
  // The ready order is read from a copy, so checking it leaves the kernel's restored graph as it
  // was.
  std::vector<std::size_t> ready() {
    sched::TaskGraph copy = kernel.workflow->graph;
    return sched::ready_in_priority_order(copy);
  }
};

// A completed dependency counts as met, leaving node b with 0 remaining; completed_partial leaves
// 1 and nothing ready. With no running node there is no batch and no root suspension.
TEST_F(WorkflowRestore, OnlyACompletedDependencyIsMet) {
  ASSERT_EQ(restore({node("a", "completed"), node("b", "ready", {"a"})}), "ok");
  EXPECT_EQ(graph().remaining_dependencies[1], 0u);
  EXPECT_EQ(ready(), (std::vector<std::size_t>{1}));
  EXPECT_FALSE(kernel.pending_workflow_batch.has_value());
  EXPECT_FALSE(kernel.root_suspension.has_value());

  ASSERT_EQ(restore({node("a", "completed_partial"), node("b", "pending", {"a"})}), "ok");
  EXPECT_EQ(graph().remaining_dependencies[1], 1u);
  EXPECT_TRUE(ready().empty());
}

// The weights are set before the restore and must be copied into the workflow run.
TEST_F(WorkflowRestore, ReadyNodesQueueInNodeOrderAndTheWeightsAreTheKernels) {
  kernel.scheduler_weights = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(restore({node("a", "ready"), node("b", "ready"), node("c", "ready")}), "ok");
  EXPECT_EQ(ready(), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(kernel.workflow->configured_weights, kernel.scheduler_weights);
}

TEST_F(WorkflowRestore, RunningNodesComeBackWithTheirAgentsAndThePendingBatch) {
  // The result of a node is its task's join result.
  state::TaskControlState first = workflow_task("wf-node0", "done");
  first.termination = "completed";
  // The node result is read from the "result" object of the task's join result, giving turns_used
  // 2.
  first.process->join_result = json::parse_value_text(
      R"({"agent_id":"wf-node0","result":{"termination":"completed","turns_used":2,"total_tokens_used":9}})").value();
  scheduler.tasks.push_back(first);
  // Only the task in pending_launch puts its node into the batch; the running one does not.
  scheduler.tasks.push_back(workflow_task("wf-node1", "pending_launch"));
  scheduler.tasks.push_back(workflow_task("wf-node2", "running"));
  ASSERT_EQ(restore({node("a", "completed"), node("b", "running", {"a"}, "wf-node1"),
                     node("c", "running", {"a"}, "wf-node2")}),
            "ok");
  ASSERT_TRUE(graph().nodes[0].result.has_value());
  EXPECT_EQ(graph().nodes[0].result->turns_used, 2u);
  EXPECT_EQ(kernel.workflow->agent_index.at("wf-node1"), 1u);
  EXPECT_EQ(kernel.workflow->agent_index.at("wf-node2"), 2u);
  ASSERT_TRUE(kernel.root_suspension.has_value());
  // The root awaits both running agents, in node order.
  EXPECT_EQ(kernel.root_suspension->awaiting, (std::vector<std::string>{"wf-node1", "wf-node2"}));
  // Only the node whose task is still being launched is in the batch; with no quota and no
  // grant it carries no budget.
  ASSERT_TRUE(kernel.pending_workflow_batch.has_value());
  ASSERT_EQ(kernel.pending_workflow_batch->spawns.size(), 1u);
  EXPECT_EQ(kernel.pending_workflow_batch->spawns[0].agent_id, "wf-node1");
  EXPECT_EQ(kernel.pending_workflow_batch->spawns[0].goal, "do b");
  EXPECT_FALSE(kernel.pending_workflow_batch->budget.has_value());
}

TEST_F(WorkflowRestore, PendingBatchCarriesTheWorkflowBudget) {
  config.resource_quota.max_workflow_nodes = 5;
  config.resource_quota.max_concurrent_subagents = 1;
  // The kernel is rebuilt because the fixture built it from the config before the quota edits.
  kernel = build_genesis_kernel(config);
  kernel.plain.total_tokens = 40;
  scheduler.plain.total_tokens = 40;
  scheduler.tasks.push_back(workflow_task("wf-node0", "starting"));
  scheduler.tasks.push_back(workflow_task("wf-node1", "running"));
  ASSERT_EQ(restore({node("a", "running", {}, "wf-node0"), node("b", "running", {}, "wf-node1")}), "ok");
  ASSERT_TRUE(kernel.pending_workflow_batch && kernel.pending_workflow_batch->budget);
  const obs::WorkflowBudgetStatus& b = *kernel.pending_workflow_batch->budget;
  // With 5 allowed nodes and 2 used, 3 remain; 2 running subagents against a limit of 1 leave 0
  // concurrency remaining.
  EXPECT_EQ(b.nodes_used, 2u);
  EXPECT_EQ(b.nodes_remaining, 3u);
  EXPECT_EQ(b.running_subagents, 2u);
  EXPECT_EQ(b.concurrency_remaining, 0u);
  // The 40 tokens are set in both the kernel and the checkpoint.
  EXPECT_EQ(b.tokens_used, 40u);
  EXPECT_EQ(b.tokens_max, config.execution_policy.max_total_tokens);
}

// Graph compilation errors come first: the first case has a bad status but reports the duplicate
// id. The loop node is named by id, the unknown status beats the stray agent, and the last two are
// wrapped and name the node by index.
TEST_F(WorkflowRestore, Refusals) {
  sched::WorkflowNodeState loop = node("a", "pending");
  loop.kind = "loop";
  const std::string wrap = "workflow checkpoint could not be rebuilt: invalid configuration: ";
  const struct {
    std::vector<sched::WorkflowNodeState> nodes;
    std::string message;
  } cases[] = {
      // Compilation's refusals come through unchanged, before any node state is looked at.
      {{node("a", "Running"), node("a", "pending")},
       "workflow node id NodeId(\"a\") appears twice; node identity is unique within a DAG"},
      {{node("a", "pending", {"b"}), node("b", "pending", {"a"})}, "orchestration cycle detected in task graph"},
      {{node("x", "ready"), loop}, "workflow node a carries unsupported checkpoint kind loop"},
      {{node("a", "Running", {}, "wf-node0")}, "workflow checkpoint carries unknown node status Running"},
      {{node("a", "completed", {}, "wf-node0")}, wrap + "non-running workflow node 0 carries active agent id wf-node0"},
      {{node("a", "completed"), node("b", "running")}, wrap + "running workflow node 1 carries no active agent id"},
  };
  for (const auto& c : cases) EXPECT_EQ(restore(c.nodes), c.message);
}

}  // namespace
}  // namespace tc::driver::workflow_restore_test
