/*
 * Moves the active workflow forward by one pass. advance_workflow first defers if a spawn batch
 * still waits for its launch answer. It then ranks ready task-table work together with ready
 * workflow nodes, traces that ranking, and launches the ready nodes in rank order through
 * launch_node, which applies the quarantine rule, spawn admission and the task-creation checks
 * before inserting a child task block. A non-empty batch suspends the root on the new children and
 * becomes the spawn_tasks request, kept as pending_workflow_batch. Otherwise the root keeps
 * waiting, or complete_workflow closes the run and gives control back.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/workflow_advance.hpp"

#include <algorithm>
#include <map>

#include "scheduler/admission.hpp"
#include "scheduler/governance/gate_decision.hpp"
#include "scheduler/graph/workflow_run.hpp"
#include "scheduler/kernel.hpp"
#include "scheduler/rounds.hpp"
#include "scheduler/signal_delivery.hpp"
#include "util/invariant.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

namespace {


// Any single limit counts as set; an empty quota with no grant means no budget status is sent with
// the batch.
bool quota_is_set(const config::ResourceQuota& q) {
  return q.max_concurrent_subagents || q.max_total_subagents || q.max_spawn_depth || q.max_workflow_nodes ||
         q.memory_writes_per_window;
}

}  // namespace

std::optional<obs::WorkflowBudgetStatus> batch_budget(const SemanticKernel& kernel) {
  if (!quota_is_set(kernel.resource_quota) && !kernel.budget_grant) return std::nullopt;
  obs::WorkflowBudgetStatus b;
  // Every node of the graph counts as used, whatever its state.
  b.nodes_used = kernel.workflow ? kernel.workflow->graph.nodes.size() : 0;
  if (kernel.resource_quota.max_workflow_nodes) {
    b.nodes_max = *kernel.resource_quota.max_workflow_nodes;
    // nodes_max 10 with 12 nodes gives 0 remaining, not a wrapped value.
    b.nodes_remaining = saturating_sub<std::uint64_t>(*b.nodes_max, b.nodes_used);
  }
  for (const TaskControlBlock& t : kernel.tasks.tasks) {
    // Only child processes that are pending launch, starting or running count; any other lifecycle
    // does not.
    if (t.process && (t.lifecycle == kLifecyclePendingLaunch || t.lifecycle == kLifecycleStarting ||
                      t.lifecycle == kLifecycleRunning)) {
      ++b.running_subagents;
    }
  }
  if (kernel.resource_quota.max_concurrent_subagents) {
    b.max_concurrent_subagents = *kernel.resource_quota.max_concurrent_subagents;
    b.concurrency_remaining = saturating_sub<std::uint64_t>(*b.max_concurrent_subagents, b.running_subagents);
  }
  b.tokens_used = kernel.plain.total_tokens;
  std::uint64_t tokens_max = kernel.loop_policy.max_total_tokens;
  // The ceiling is the smaller of the policy limit and the grant: 100000 and a grant of 40000 give
  // 40000, and 30000 used leaves 10000.
  if (kernel.budget_grant && kernel.budget_grant->tokens) tokens_max = std::min(tokens_max, *kernel.budget_grant->tokens);
  b.tokens_max = tokens_max;
  b.tokens_remaining = saturating_sub<std::uint64_t>(tokens_max, b.tokens_used);
  return b;
}

namespace {

// The first such task in table order; launches with no caller fall back to it as parent.
const TaskControlBlock* parentless_task(const TaskTable& table) {
  for (const TaskControlBlock& t : table.tasks) {
    if (!t.parent_task_id) return &t;
  }
  return nullptr;
}

// Why the kernel may not create the node's task under the caller; none when it may.
std::optional<std::string_view> child_creation_refusal(const TaskTable& table, const std::string& caller,
                                                       const std::string& name) {
  // The checks run in order, so an unknown caller is reported before a duplicate name.
  const TaskControlBlock* block = find_task(table.tasks, caller);
  if (!block) return "unknown caller";
  if (lifecycle_is_done(block->lifecycle)) return "terminal caller";
  if (find_task(table.tasks, name)) return "duplicate task identity";
  return std::nullopt;
}

TaskControlBlock node_task_block(const SemanticKernel& kernel, const NodeSpec& spec, std::string name,
                                 std::string parent) {
  // The block starts in pending launch with the node's capabilities, context inheritance,
  // isolation and role; it has no join result until the child completes.
  TaskControlBlock block = new_task_control_block(std::move(name), kernel.loop_policy);
  block.parent_task_id = std::move(parent);
  block.lifecycle = kLifecyclePendingLaunch;
  block.plain.capabilities = spec.requested_capabilities;
  block.process = ChildProcess{spec.context_inheritance, spec.isolation, spec.role, std::nullopt};
  return block;
}

// The budget grant admission reserved for this spawn goes to the new task; a grant for
// anyone else, or one left when no task was made, returns its reserve to the parent.
void attach_pending_budget_grant(SemanticKernel& kernel, const std::string& name) {
  if (!kernel.pending_budget_grant) return;
  TaskControlBlock* task = find_task(kernel.tasks.tasks, name);
  if (kernel.pending_budget_grant->child != name || !task) {
    release_pending_budget_grant(kernel);
    return;
  }
  BudgetGrant grant = std::move(*kernel.pending_budget_grant);
  kernel.pending_budget_grant.reset();
  // The child starts with the whole reserve as its remaining budget.
  task->plain.child_budget_remaining = grant.reserved;
  task->plain.budget_grant = std::move(grant);
}

// A node the spawn admission refuses fails; the host sees which and why
// (control_request_rejected), and so does an agent's model, in its next call.
void report_unspawnable_node(SemanticKernel& kernel, const std::string& name, const std::string& why) {
  std::string reason = "workflow node " + name + " cannot be spawned: " + why;
  // A workflow root has no model to tell, so there only the outbox carries the rejection.
  if (!kernel.root_is_workflow) context::queue_context_prompt(kernel.context, control_rejection_notice("spawn_workflow_node", reason));
  push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::ControlRequestRejected{
                                             kernel.plain.turn, "spawn_workflow_node", name, std::move(reason)}});
}

enum class Launch { Next, Stop };

struct Batch {
  std::vector<obs::WorkflowSpawnInfo> spawns;
  std::vector<std::string> names;
};

Launch launch_node(SemanticKernel& kernel, std::size_t node, const std::optional<std::string>& caller, Batch& batch) {
  WorkflowRun& run = *kernel.workflow;
  // Out-of-range nodes and nodes no longer Ready are skipped without stopping the batch.
  if (node >= run.graph.nodes.size() || run.graph.nodes[node].state != NodeState::Ready) return Launch::Next;
  TC_INVARIANT(node < run.node_specs.size(), "every node of a workflow run has its spec");
  const NodeSpec& spec = run.node_specs[node];
  const std::string name = workflow_node_task_name(run, node);

  // A quarantined node may only run read-only; otherwise it fails before admission is asked, and
  // only the model's context hears of it, with no outbox observation.
  if (spec.trust == NodeTrust::Quarantined && spec.isolation != IsolationMode::ReadOnly) {
    fail_node(run, node);
    context::queue_context_prompt(
        kernel.context, control_rejection_notice("workflow-node:" + name,
                                                 "quarantine: quarantined node requested write-capable isolation"));
    return Launch::Next;
  }

  const gov::SpawnRequest request{name, spec.requested_capabilities, spec.requested_budget};
  const gov::AdmissionResult admission = check_spawn_admission(kernel, true, caller, request);
  // At capacity the node stays Ready and the whole batch stops, so later nodes in the order are
  // not tried either; a later pass can launch them.
  if (std::holds_alternative<gov::AdmissionAtCapacity>(admission)) return Launch::Stop;
  // Any other refusal fails just this node and the batch goes on.
  if (!admission.admitted()) {
    fail_node(run, node);
    report_unspawnable_node(kernel, name, gov::describe_gate_decision(gov::gate_decision_of(admission), ""));
    return Launch::Next;
  }

  std::string parent;
  // Children hang under the caller, else under the parentless task; with neither, the reserved
  // grant is released and the node fails with no observation.
  if (caller) {
    parent = *caller;
  } else if (const TaskControlBlock* root = parentless_task(kernel.tasks)) {
    parent = root->task_id;
  } else {
    release_pending_budget_grant(kernel);
    fail_node(run, node);
    return Launch::Next;
  }
  // Each refusal also hands back the grant that admission reserved for this spawn.
  if (std::optional<std::string_view> refusal = child_creation_refusal(kernel.tasks, parent, name)) {
    release_pending_budget_grant(kernel);
    fail_node(run, node);
    push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::ControlRequestRejected{
                                               kernel.plain.turn, "spawn_workflow_node", name,
                                               "kernel-owned child creation rejected " + std::string(*refusal)}});
    return Launch::Next;
  }

  // The block has to be in the table before attach_pending_budget_grant looks it up by name.
  insert_task_control_block(kernel.tasks, node_task_block(kernel, spec, name, std::move(parent)));
  attach_pending_budget_grant(kernel, name);
  run.graph.nodes[node].state = NodeState::Running;
  // agent_index maps the child's task name back to its node; the join uses it to find which node
  // finished.
  run.agent_index[name] = node;
  batch.spawns.push_back(materialize_workflow_node(run, node));
  batch.names.push_back(name);
  return Launch::Next;
}

// Nodes still open are given up, the outcomes recorded and the run dropped.
void close_workflow_run(SemanticKernel& kernel) {
  WorkflowRun& run = *kernel.workflow;
  // Pending and Ready nodes become skipped, Running ones failed; nodes that already finished keep
  // their state.
  for (TaskGraphNode& node : run.graph.nodes) {
    if (node.state == NodeState::Pending || node.state == NodeState::Ready) node.state = NodeState::SkippedUpstreamFailed;
    if (node.state == NodeState::Running) node.state = NodeState::Failed;
  }
  obs::WorkflowCompleted done{kernel.plain.turn, {}};
  std::size_t cursor = 0;
  // next_node_outcome advances cursor, and the loop ends when it returns nothing.
  while (std::optional<WorkflowNodeOutcome> outcome = next_node_outcome(run, cursor)) {
    done.node_outcomes.push_back(observed_node_outcome(std::move(*outcome)));
  }
  push_kernel_observation(kernel.outbox, obs::KernelObservation{std::move(done)});
  // The run is dropped only after its outcomes are in the observation.
  kernel.workflow.reset();
}

EffectRequest complete_workflow(SemanticKernel& kernel, const std::optional<std::string>& completed_child) {
  if (completed_child) {
    // The completed child is reported as what resumed the root.
    push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::Resumed{kernel.plain.turn, {*completed_child}, {}}});
  }
  if (kernel.workflow) close_workflow_run(kernel);
  if (kernel.root_is_workflow) {
    // A workflow root is marked completed and just waits; it never goes back to a model turn.
    ensure_root_task(kernel.tasks, kernel.loop_policy, done_lifecycle(LoopTermination::Completed));
    return AwaitingResumeRequest{};
  }
  // A critical signal that waited on the preemption of these sub-agents reaches the model's
  // loop now, as it would have at the preempt answer.
  const bool interrupt_waited = kernel.pending_interrupt.has_value();
  // withdraw_workflow_effects clears pending_interrupt, which is why it was read on the line
  // above.
  withdraw_workflow_effects(kernel);
  // A workflow that ends while its own turn's syscalls run leaves the rest to that turn.
  if (kernel.turn_syscalls_running) return AwaitingResumeRequest{};
  if (interrupt_waited) return interrupt_agent_waits(kernel, "preemption of its sub-agents");
  // Ordinary calls made beside the one that started the workflow run now.
  return resume_interrupted_turn(kernel);
}

}  // namespace

EffectRequest advance_workflow(SemanticKernel& kernel, const std::optional<std::string>& completed_child,
                               const std::optional<std::string>& caller) {
  if (completed_child && kernel.root_suspension && kernel.root_suspension->awaits_children()) {
    // The finished child no longer holds the root.
    std::erase(kernel.root_suspension->awaiting, *completed_child);
  }
  // One spawn_tasks at a time: nodes that become ready while a batch waits for its launch
  // answer wait for the next batch, which that answer hands out.
  if (kernel.pending_workflow_batch && kernel.workflow && !ready_in_priority_order(kernel.workflow->graph).empty()) {
    // The flag records that another batch is owed; nothing is launched in this pass.
    kernel.plain.workflow_launch_deferred = true;
    return AwaitingResumeRequest{};
  }

  // Ready task-table work enters the ranking only for the trace; only entries found in launch_map
  // are launched.
  std::vector<obs::LocalRunnable> runnables = ready_task_runnables(kernel.tasks);
  std::map<std::string, std::size_t> launch_map;  // task name -> node
  if (kernel.workflow) {
    const std::vector<std::size_t> ready = ready_in_priority_order(kernel.workflow->graph);
    // A node's rank is its position in the graph's priority order.
    for (std::size_t rank = 0; rank < ready.size(); ++rank) {
      std::string name = workflow_node_task_name(*kernel.workflow, ready[rank]);
      launch_map[name] = ready[rank];
      runnables.push_back({std::move(name), obs::RunnableKind::WorkflowNode, rank});
    }
  }

  std::vector<std::size_t> launch_list;
  if (!runnables.empty()) {
    // Sorted by rank, then name, then kind, so ties resolve the same way each time: a task and a
    // node both at rank 0 come in name order.
    std::sort(runnables.begin(), runnables.end(), [](const obs::LocalRunnable& a, const obs::LocalRunnable& b) {
      if (a.source_rank != b.source_rank) return a.source_rank < b.source_rank;
      if (a.id != b.id) return a.id < b.id;
      return a.kind < b.kind;
    });
    for (const obs::LocalRunnable& r : runnables) {
      // Erasing the entry launches a node once, even if its name appears twice in the ranking.
      if (auto it = launch_map.find(r.id); it != launch_map.end()) {
        launch_list.push_back(it->second);
        launch_map.erase(it);
      }
    }
    push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::LocalRunnableTrace{kernel.plain.turn, std::move(runnables)}});
  }

  Batch batch;
  for (std::size_t node : launch_list) {
    // The workflow is checked again before each launch.
    if (!kernel.workflow || launch_node(kernel, node, caller, batch) == Launch::Stop) break;
  }

  if (!batch.names.empty()) {
    std::optional<obs::WorkflowBudgetStatus> budget = batch_budget(kernel);
    // New children join an existing wait on children; otherwise they replace whatever suspension
    // the root had.
    if (kernel.root_suspension && kernel.root_suspension->awaits_children()) {
      auto& awaiting = kernel.root_suspension->awaiting;
      awaiting.insert(awaiting.end(), batch.names.begin(), batch.names.end());
    } else {
      kernel.root_suspension = RootSuspension{RootSuspensionKind::AwaitingChildren, batch.names};
    }
    // WaitMode::All: the root waits until every awaited child is done, the earlier ones included.
    ensure_root_task(kernel.tasks, kernel.loop_policy, kLifecycleSuspended,
                     RootWaits{{WaitOnChildren{kernel.root_suspension->awaiting}}, WaitMode::All});
    SpawnTasksRequest request{std::move(budget), std::move(batch.spawns)};
    // Kept so a later pass sees a batch outstanding and defers, and so the batch can be withdrawn
    // if the workflow ends.
    kernel.pending_workflow_batch = request;
    return request;
  }

  const bool awaiting_children = root_awaits_children(kernel);
  // The root keeps waiting while children are awaited, or while a workflow root's dynamic workflow
  // is still open to new nodes.
  if (awaiting_children || (kernel.root_is_workflow && kernel.plain.dynamic_workflow_open)) return AwaitingResumeRequest{};
  // Nothing is left to wait for, so the suspension goes before the workflow completes.
  kernel.root_suspension.reset();
  return complete_workflow(kernel, completed_child);
}

void withdraw_workflow_effects(SemanticKernel& kernel) {
  // The host's answers to these withdrawn effects no longer serve a running workflow.
  kernel.pending_workflow_batch.reset();
  kernel.plain.workflow_launch_deferred = false;
  kernel.pending_interrupt.reset();
  withdraw_pending_effect(kernel, HostEffectKind::SpawnTasks, "its workflow ended");
  withdraw_pending_effect(kernel, HostEffectKind::PreemptTasks, "its workflow ended");
}

EffectRequest advance_workflow_for_task(SemanticKernel& kernel, const std::string& task_id) {
  // The task becomes the caller that new children are created under; no child completion is
  // reported in this pass.
  return advance_workflow(kernel, std::nullopt, task_id);
}

}  // namespace tc::sched
