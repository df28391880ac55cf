/*
 * Rebuilds a workflow run from checkpointed node states. restore_workflow_nodes checks each state
 * and pairs it with its compiled spec, its status and a result, which is either the kept result or
 * one taken from the kernel's task table. restore_workflow_graph builds the task graph from the
 * specs, lays the views over it, recounts dependencies, indexes agents and refills the ready
 * queue. install_workflow_run takes that run and those views, places the run in the kernel under
 * its weights and derives the root suspension and the launch batch from the tasks in the kernel's
 * table.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/workflow_restore.hpp"

#include <algorithm>

#include "scheduler/workflow_advance.hpp"

namespace tc::sched {
namespace {

wire::KernelFault incompatible(std::string message) {
  return wire::KernelFault{wire::FaultCode::CheckpointIncompatible, std::move(message)};
}

// The status word maps to a NodeState by its position in kNodeStateNames, so that array must list
// the words in enumerator order; an unknown word gives nullopt.
std::optional<NodeState> node_state_of(std::string_view word) {
  for (std::size_t i = 0; i < kNodeStateNames.size(); ++i) {
    if (kNodeStateNames[i] == word) return static_cast<NodeState>(i);
  }
  return std::nullopt;
}

// Graph-level inconsistencies are CoreError InvalidConfiguration, while per-node checkpoint
// problems above are checkpoint_incompatible faults.
CoreError invalid(std::string text) { return CoreError{InvalidConfiguration{std::move(text)}}; }

// A null block, meaning the task is absent from the table, counts as not being launched.
bool being_launched(const TaskControlBlock* block) {
  return block != nullptr && (block->lifecycle == kLifecyclePendingLaunch || block->lifecycle == kLifecycleStarting);
}

// The ready queue holds one entry per ready node, each with the age and queue place it had:
// the clock and the push count start at the largest of them, so that every difference
// between entries (and with entries pushed later) is the one the run had.
void requeue_ready_nodes(TaskGraph& g, const std::vector<WorkflowNodeView>& nodes) {
  // Worked case: two ready nodes with ages 3 and 5 and pushes 1 and 4 give tick 5 and
  // push_sequence 4, ready_tick 2 and 0, and sequence fields 3 and 0. The gaps of 2 and 3 between
  // them are kept, and neither subtraction can underflow because both bases are maxima.
  std::uint64_t tick = 0;
  std::uint64_t pushes = 0;
  // Bounding by both sizes leaves graph nodes without a view untouched.
  for (std::size_t i = 0; i < nodes.size() && i < g.nodes.size(); ++i) {
    if (g.nodes[i].state != NodeState::Ready) continue;
    tick = std::max(tick, nodes[i].plain.ready_age);
    pushes = std::max(pushes, nodes[i].plain.ready_pushes);
  }
  // Whatever the heap already holds is dropped, so each ready node appears once, at its restored
  // place.
  g.ready_heap.clear();
  g.tick = tick;
  g.push_sequence = pushes;
  // Non-ready nodes get the clock itself as their ready tick.
  std::fill(g.ready_tick.begin(), g.ready_tick.end(), tick);
  for (std::size_t i = 0; i < nodes.size() && i < g.nodes.size(); ++i) {
    if (g.nodes[i].state != NodeState::Ready) continue;
    g.ready_tick[i] = tick - nodes[i].plain.ready_age;
    push_ready_entry(g, ReadyEntry{ready_score(g, i), pushes - nodes[i].plain.ready_pushes, i, g.ready_generation[i]});
  }
}

}  // namespace

// Only each state's authored node is kept, in state order, which restore_workflow_nodes later
// pairs by index with the compiled specs.
WorkflowSpec rebuild_workflow_spec(const std::vector<sched::WorkflowNodeState>& nodes) {
  WorkflowSpec spec;
  spec.nodes.reserve(nodes.size());
  for (const sched::WorkflowNodeState& node : nodes) spec.nodes.push_back(node.authored);
  return spec;
}

Result<std::vector<WorkflowNodeView>, wire::KernelFault> restore_workflow_nodes(
    const std::vector<sched::WorkflowNodeState>& nodes, const std::vector<NodeSpec>& specs,
    const SemanticKernel& kernel) {
  std::vector<WorkflowNodeView> out;
  // Only the first min(nodes, specs) pairs become views; restore_workflow_graph then rejects a
  // view count that differs from the graph's node count.
  const std::size_t n = std::min(nodes.size(), specs.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const sched::WorkflowNodeState& node = nodes[i];
    if (node.kind != "spawn") {
      return Err{incompatible("workflow node " + node.authored.node_id.text() + " carries unsupported checkpoint kind " +
                              node.kind)};
    }
    WorkflowNodeView view;
    // A kept result with no inner result leaves the node without one, even if the kernel's task
    // has a join result; only a state with no kept result falls back to the table.
    if (node.kept_result) {
      if (node.kept_result->result) {
        json::Read<SubAgentResult> kept = read_sub_agent_result(*node.kept_result->result);
        if (!kept) {
          return Err{incompatible("workflow node " + node.authored.node_id.text() + " keeps an invalid result: " +
                                  kept.error().to_string())};
        }
        // A kept result must belong to this node's own task; for example node 2 needs agent_id
        // "wf-node2".
        if (kept->agent_id != "wf-node" + std::to_string(i)) {
          return Err{incompatible("workflow node " + node.authored.node_id.text() + " keeps the result of " + kept->agent_id)};
        }
        view.result = std::move(kept).value().result;
      }
    } else {
      view.result = derived_node_result(kernel, i);
    }
    view.spec = specs[i];
    // The status is checked after the result, so a bad result is reported first.
    std::optional<NodeState> status = node_state_of(node.status);
    if (!status) return Err{incompatible("workflow checkpoint carries unknown node status " + node.status)};
    view.state = *status;
    view.plain = node.plain;
    out.push_back(std::move(view));
  }
  return out;
}

Result<WorkflowRun, CoreError> restore_workflow_graph(const std::vector<NodeSpec>& specs,
                                                      const std::vector<WorkflowNodeView>& nodes) {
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
  // This recount runs only after every state is laid over, because a dependency may have a later
  // index. A node depending on one Completed and one Failed node keeps 1 unmet.
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    std::uint64_t unmet = 0;
    for (std::size_t d : g.nodes[i].depends_on) {
      if (g.nodes[d].state != NodeState::Completed) ++unmet;
    }
    g.remaining_dependencies[i] = unmet;
  }
  // The live run counts no loop iterations of a spawn node; a non-zero count comes back as
  // zero and the rebuilt state's digest tells the difference.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::optional<std::string>& agent = nodes[i].plain.active_agent_id;
    const bool running = nodes[i].state == NodeState::Running;
    if (agent && !running) {
      return Err{invalid("non-running workflow node " + std::to_string(i) + " carries active agent id " + *agent)};
    }
    if (running && !agent) return Err{invalid("running workflow node " + std::to_string(i) + " carries no active agent id")};
    if (nodes[i].state != NodeState::Ready && (nodes[i].plain.ready_age != 0 || nodes[i].plain.ready_pushes != 0)) {
      return Err{invalid("workflow node " + std::to_string(i) + " is not ready but carries a ready-queue place")};
    }
    // Only running nodes reach this line with an agent, because of the two checks above.
    if (agent) run.agent_index[*agent] = i;
    // A node that ended with its child's result keeps its task's entry, as the live run does
    // (only a node failed without a result, before or at its launch, has none).
    if (node_state_ended(nodes[i].state) && nodes[i].result && !agent) run.agent_index[workflow_node_task_name(run, i)] = i;
  }
  // requeue_ready_nodes clears the heap this call may have filled and pushes each ready node back
  // at its checkpointed place.
  schedule_task_graph(run);
  requeue_ready_nodes(run.graph, nodes);
  return run;
}

std::optional<LoopResult> derived_node_result(const SemanticKernel& kernel, std::size_t node) {
  const TaskControlBlock* task = find_task(kernel.tasks.tasks, "wf-node" + std::to_string(node));
  if (task == nullptr || !task->process) return std::nullopt;
  return task->process->join_result;
}

// The weights are set before scheduling, and the derivation reads kernel.workflow, so it must
// follow the move.
void install_workflow_run(SemanticKernel& kernel, WorkflowRun run, const std::vector<WorkflowNodeView>& nodes) {
  run.configured_weights = kernel.scheduler_weights;
  schedule_task_graph(run);
  requeue_ready_nodes(run.graph, nodes);
  kernel.workflow = std::move(run);
  DerivedWorkflowHandoffs derived = derive_workflow_handoffs(kernel);
  kernel.root_suspension = std::move(derived.root_suspension);
  kernel.pending_workflow_batch = std::move(derived.batch);
}

DerivedWorkflowHandoffs derive_workflow_handoffs(const SemanticKernel& kernel) {
  DerivedWorkflowHandoffs out;
  if (!kernel.workflow) return out;
  const WorkflowRun& run = *kernel.workflow;
  std::vector<std::string> in_flight;
  std::vector<obs::WorkflowSpawnInfo> launches;
  std::size_t cursor = 0;
  // The code takes cursor - 1 as the index of the view just returned.
  while (std::optional<WorkflowNodeView> view = next_workflow_node_state(run, cursor)) {
    if (!view->plain.active_agent_id) continue;
    in_flight.push_back(*view->plain.active_agent_id);
    // A missing task, or one already past starting, is awaited but is not relaunched.
    if (being_launched(find_task(kernel.tasks.tasks, *view->plain.active_agent_id))) {
      launches.push_back(materialize_workflow_node(run, cursor - 1));
    }
  }
  if (!in_flight.empty()) out.root_suspension = RootSuspension{RootSuspensionKind::AwaitingChildren, std::move(in_flight)};
  // The budget comes from the kernel as it stands now, not from the checkpoint.
  if (!launches.empty()) out.batch = SpawnTasksRequest{batch_budget(kernel), std::move(launches)};
  return out;
}

}  // namespace tc::sched
