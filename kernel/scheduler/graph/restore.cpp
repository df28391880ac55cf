/*
 * Turns checkpointed workflow node states back into a live workflow run on the kernel.
 * rebuild_workflow_spec recovers the authored spec. restore_workflow_nodes pairs each state with
 * its compiled spec and its task's join result. restore_workflow_graph rebuilds the graph and lays
 * the checkpointed statuses over it. install_workflow_run then puts the run into the kernel,
 * rebuilding the agents the root awaits and the pending launch batch; each step takes the previous
 * step's output.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/graph/restore.hpp"

#include "scheduler/graph/advance.hpp"

namespace tc::sched {
namespace {

wire::KernelFault incompatible(std::string message) {
  return wire::KernelFault{wire::FaultCode::CheckpointIncompatible, std::move(message)};
}

// Maps a status word to the NodeState at the same position in kNodeStateNames, so the enum's
// values must follow that table's order. An unknown word yields none, which the caller reports as
// incompatible.
std::optional<NodeState> node_state_of(std::string_view word) {
  for (std::size_t i = 0; i < kNodeStateNames.size(); ++i) {
    if (kNodeStateNames[i] == word) return static_cast<NodeState>(i);
  }
  return std::nullopt;
}

CoreError invalid(std::string text) { return CoreError{InvalidConfiguration{std::move(text)}}; }

// A null block, meaning no task of that name, counts as not being launched.
bool being_launched(const TaskControlBlock* block) {
  return block != nullptr && (block->lifecycle == kLifecyclePendingLaunch || block->lifecycle == kLifecycleStarting);
}

}  // namespace

WorkflowSpec rebuild_workflow_spec(const std::vector<state::WorkflowNodeState>& nodes) {
  WorkflowSpec spec;
  spec.nodes.reserve(nodes.size());
  for (const state::WorkflowNodeState& node : nodes) {
    WorkflowNode& authored = spec.nodes.emplace_back();
    authored.node_id = node.node_id;
    authored.task = node.task;
    authored.depends_on = node.depends_on;
    authored.run_spec = node.run_spec;
  }
  return spec;
}

Result<std::vector<WorkflowNodeView>, wire::KernelFault> restore_workflow_nodes(
    const std::vector<state::WorkflowNodeState>& nodes, const std::vector<NodeSpec>& specs,
    const SemanticKernel& kernel) {
  std::vector<WorkflowNodeView> out;
  // Only the first min(states, specs) entries are paired; the extra entries of the longer list
  // produce no view.
  const std::size_t n = std::min(nodes.size(), specs.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const state::WorkflowNodeState& node = nodes[i];
    if (node.kind != "spawn") {
      return Err{incompatible("workflow node " + node.node_id.text() + " carries unsupported checkpoint kind " +
                              node.kind)};
    }
    WorkflowNodeView view;
    // Task names are positional, so node i is looked up as wf-node followed by i (for example,
    // wf-node3 for the fourth node). Without such a task, or without a process, the view's result
    // stays empty.
    const TaskControlBlock* task = find_task(kernel.tasks.tasks, "wf-node" + std::to_string(i));
    if (task != nullptr && task->process) view.result = task->process->join_result;
    view.spec = specs[i];
    std::optional<NodeState> status = node_state_of(node.status);
    if (!status) return Err{incompatible("workflow checkpoint carries unknown node status " + node.status)};
    view.state = *status;
    view.active_agent_id = node.active_agent_id;
    view.iterations_completed = node.iterations_completed;
    out.push_back(std::move(view));
  }
  return out;
}

Result<WorkflowRun, CoreError> restore_workflow_graph(const std::vector<NodeSpec>& specs,
                                                      const std::vector<WorkflowNodeView>& nodes) {
  // The graph is built the way a fresh workflow starts, which validates the specs again and
  // rejects cycles before the checkpointed state overwrites node states.
  TC_TRY_ASSIGN(WorkflowRun run, build_task_graph(specs));
  TaskGraph& g = run.graph;
  if (nodes.size() != g.nodes.size()) {
    return Err{invalid("workflow checkpoint carries " + std::to_string(nodes.size()) + " node states for a " +
                       std::to_string(g.nodes.size()) + " node graph")};
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    g.nodes[i].state = nodes[i].state;
    g.nodes[i].result = nodes[i].result;
  }
  // Unmet counts are recomputed from the restored states rather than read from the checkpoint. For
  // example, a node that depends on one Completed node and one Running node gets 1.
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    std::uint64_t unmet = 0;
    for (std::size_t d : g.nodes[i].depends_on) {
      if (g.nodes[d].state != NodeState::Completed) ++unmet;
    }
    g.remaining_dependencies[i] = unmet;
  }
  // The queue, push sequence, tick and ready ticks are reset, so every Ready node comes back with
  // equal age and sequence. Ties are then broken by lower node index first.
  g.ready_heap.clear();
  g.push_sequence = 0;
  g.tick = 0;
  std::fill(g.ready_tick.begin(), g.ready_tick.end(), 0);
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    if (g.nodes[i].state == NodeState::Ready) push_ready_node(g, i);
  }
  // The live run counts no loop iterations of a spawn node; a non-zero count comes back as
  // zero and the rebuilt state's digest tells the difference.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::optional<std::string>& agent = nodes[i].active_agent_id;
    const bool running = nodes[i].state == NodeState::Running;
    if (agent && !running) {
      return Err{invalid("non-running workflow node " + std::to_string(i) + " carries active agent id " + *agent)};
    }
    if (running && !agent) return Err{invalid("running workflow node " + std::to_string(i) + " carries no active agent id")};
    // The index maps each running node's agent id to its node, which lets fail_node_of_task find
    // the node from a task name.
    if (agent) run.agent_index[*agent] = i;
  }
  // Scheduling again clears the heap and pushes the restored Ready nodes under the run's
  // configured weights.
  schedule_task_graph(run);
  return run;
}

void install_workflow_run(SemanticKernel& kernel, WorkflowRun run) {
  // The kernel's weights replace the defaults before scheduling, so the ready scores use them.
  run.configured_weights = kernel.scheduler_weights;
  schedule_task_graph(run);
  const std::vector<WorkflowNodeView> views = collect_workflow_node_states(run);
  std::vector<std::string> in_flight;
  std::vector<obs::WorkflowSpawnInfo> launches;
  for (std::size_t i = 0; i < views.size(); ++i) {
    const std::optional<std::string>& agent = views[i].active_agent_id;
    if (!agent) continue;
    // Spawn info is built for every running node, but only nodes whose task is still pending
    // launch or starting go into the pending batch; the others are only awaited.
    obs::WorkflowSpawnInfo spawn = materialize_workflow_node(run, i);
    in_flight.push_back(*agent);
    if (being_launched(find_task(kernel.tasks.tasks, *agent))) launches.push_back(std::move(spawn));
  }
  kernel.workflow = std::move(run);
  // Both the root suspension and the pending batch are cleared first, so nothing from before the
  // install survives; each is set again only when its list is non-empty.
  kernel.root_suspension.reset();
  if (!in_flight.empty()) kernel.root_suspension = RootSuspension{RootSuspensionKind::AwaitingChildren, in_flight};
  kernel.pending_workflow_batch.reset();
  if (!launches.empty()) kernel.pending_workflow_batch = SpawnTasksRequest{batch_budget(kernel), std::move(launches)};
}

}  // namespace tc::sched
