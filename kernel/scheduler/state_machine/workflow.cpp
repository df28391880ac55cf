/*
 * Loads a built task graph as the kernel's workflow run, appends submitted node batches to it, and
 * applies the host's answers to launches. load_workflow first releases finished node tasks so the
 * new run can reuse their names, then schedules the run and hands control to advance_workflow. A
 * submission must pass admission, in-batch dependency checks and a cycle check before its nodes
 * are appended, with their dependencies shifted past the existing nodes. Launch answers arrive
 * either for the pending workflow batch or unbatched. Both paths mark started tasks running, fail
 * the launches the host could not make, and then either leave the root waiting or advance the
 * workflow.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/state_machine/workflow.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "scheduler/admission.hpp"
#include "scheduler/governance/gate_decision.hpp"
#include "scheduler/graph/workflow_run.hpp"
#include "scheduler/rounds.hpp"
#include "scheduler/state_machine/launches.hpp"
#include "scheduler/workflow_advance.hpp"
#include "scheduler/workflow_join.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

namespace {

// Saturates, so a count above the u32 range is reported as the u32 maximum instead of wrapping in
// the observation.
std::uint32_t clamp_u32(std::size_t n) {
  return saturating_cast<std::uint32_t>(n);
}

void reject_nodes(SemanticKernel& kernel, std::size_t node_index, std::string reason) {
  push_kernel_observation(kernel.outbox,
                          obs::KernelObservation{obs::NodesRejected{kernel.plain.turn, clamp_u32(node_index), std::move(reason)}});
}

// The first dependency of the batch that points outside it or at its own node.
std::optional<std::pair<std::size_t, std::string>> batch_dependency_fault(const std::vector<NodeSpec>& batch) {
  // Indices here are still batch-local, before the offset applied on submission. For a batch of 3
  // where node 1 depends on 5, this returns {1, "dependency 5 out of range for batch of 3 nodes"}.
  // The range check comes before the self check, and the first fault in node order wins.
  const std::size_t n = batch.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t d : batch[i].depends_on) {
      if (d >= n) {
        return std::pair{i, "dependency " + std::to_string(d) + " out of range for batch of " + std::to_string(n) + " nodes"};
      }
      if (d == i) return std::pair{i, std::string("node depends on itself")};
    }
  }
  return std::nullopt;
}

std::string admission_refusal(const gov::AdmissionResult& result) {
  // Falls back to the generic text when the result is not a denial or the denial carries no
  // message.
  if (const auto* denial = std::get_if<gov::AdmissionDenial>(&result); denial && !denial->message.empty()) {
    return denial->message;
  }
  return "workflow node submission denied";
}

std::optional<std::string> caller_of(const std::string& parent_task_id) {
  // An empty parent id means there is no calling task.
  if (parent_task_id.empty()) return std::nullopt;
  return parent_task_id;
}

// The finished children of earlier workflows leave the task table before a new run is
// installed: its nodes take the same task names (wf-node0, ...), and a block still holding a
// name would refuse the new node as a duplicate identity. Their attempts are kept, so the new
// launches take attempt ids and launch tokens after them, and so is their number, which the
// sub-agent total still counts. A child still alive stays.
void release_finished_node_tasks(SemanticKernel& kernel) {
  // Ids are collected first so no task is released while the table is being walked.
  std::vector<std::string> finished;
  for (const TaskControlBlock& block : kernel.tasks.tasks) {
    // Only blocks with a process and a done lifecycle are released, so the root and live children
    // stay.
    if (block.process && lifecycle_is_done(block.lifecycle)) finished.push_back(block.task_id);
  }
  for (const std::string& id : finished) {
    // Attempts are retired while the block can still be found, before release_task drops it.
    if (const TaskControlBlock* block = find_task(kernel.tasks.tasks, id)) retire_task_attempts(kernel, *block);
    release_task(kernel.tasks, id);
    saturating_increment(kernel.released_children);
  }
}

// A launch the host could not make: the task ends with an error, its node fails, the root
// no longer waits for it, and an agent's model is told.
void fail_launch(SemanticKernel& kernel, const FailedLaunch& launch) {
  tell_failed_launch(kernel, launch.task_id, launch.message);
  if (TaskControlBlock* task = find_task(kernel.tasks.tasks, launch.task_id)) {
    task->lifecycle = done_lifecycle(LoopTermination::Error);
  }
  settle_budget_grant(kernel.tasks.tasks, launch.task_id);
  if (kernel.workflow) fail_node_of_task(*kernel.workflow, launch.task_id);
  // The failed task is removed only when the root is waiting on children, so it no longer waits on
  // a launch that never happened.
  if (kernel.root_suspension && kernel.root_suspension->awaits_children()) {
    std::erase(kernel.root_suspension->awaiting, launch.task_id);
  }
}

}  // namespace

EffectRequest load_workflow(SemanticKernel& kernel, std::vector<NodeSpec> specs, const std::string& parent_task_id) {
  Result<WorkflowRun, CoreError> built = build_task_graph(specs);
  // A graph that fails to build leaves any existing workflow in place: the rejection is recorded,
  // pending tool calls are dropped and the turn moves on.
  if (!built) {
    record_control_rejection(&kernel, display_core_error(built.error()), std::nullopt, "load_workflow");
    kernel.plain.pending_tool_calls.reset();
    return next_turn_or_terminate(kernel);
  }
  WorkflowRun run = std::move(built).value();
  release_finished_node_tasks(kernel);
  // Weights are copied in before scheduling so the first schedule uses the kernel's configured
  // weights.
  run.configured_weights = kernel.scheduler_weights;
  schedule_task_graph(run);
  kernel.workflow = std::move(run);
  return advance_workflow(kernel, std::nullopt, caller_of(parent_task_id));
}

std::optional<std::string> submit_workflow_nodes(SemanticKernel& kernel, std::vector<NodeSpec> batch,
                                                 const std::optional<std::string>& caller, gov::AdmissionRequest admission,
                                                 std::string_view operation, AdmissionRefusal refusal) {
  const std::size_t n = batch.size();
  // The admission request is told the batch size, whichever of the two variants it is.
  if (auto* submit = std::get_if<gov::SubmitNodesAdmission>(&admission)) submit->nodes = n;
  if (auto* start = std::get_if<gov::StartWorkflowAdmission>(&admission)) start->nodes = n;
  const gov::AdmissionResult admitted = check_admission(kernel, admission);
  // A refusal returns its described reason and is recorded only when the caller asks for it;
  // nullopt means accepted.
  if (!admitted.admitted()) {
    if (refusal == AdmissionRefusal::Record) {
      record_control_rejection(&kernel, admission_refusal(admitted), caller, std::string(operation));
    }
    return gov::describe_gate_decision(gov::gate_decision_of(admitted), "workflow node submission denied");
  }
  // Admitted but with no running workflow, there is nothing to append to, and this counts as
  // acceptance.
  if (!kernel.workflow) return std::nullopt;
  WorkflowRun& run = *kernel.workflow;

  // Every node submitted by a quarantined workflow agent inherits quarantine.
  if (caller && is_quarantined_workflow_agent(kernel.workflow, *caller)) {
    for (NodeSpec& spec : batch) spec.trust = NodeTrust::Quarantined;
  }
  if (std::optional<std::pair<std::size_t, std::string>> fault = batch_dependency_fault(batch)) {
    std::string reason = fault->second;
    reject_nodes(kernel, fault->first, std::move(fault->second));
    return reason;
  }
  // Reached only after every dependency is in range and none points at its own node; a cycle is
  // reported against node 0.
  if (!validate_node_specs(batch)) {
    std::string reason = "submission introduces a dependency cycle";
    reject_nodes(kernel, 0, reason);
    return reason;
  }
  // An empty batch appends nothing but still reschedules and refreshes readiness.
  if (batch.empty()) {
    schedule_task_graph(run);
    refresh_readiness(run);
    return std::nullopt;
  }

  // Existing nodes keep their indices. With 4 specs already in the run, a dependency on batch node
  // 1 becomes 5.
  const std::size_t base = run.node_specs.size();
  std::optional<std::size_t> first;
  for (NodeSpec& spec : batch) {
    for (std::size_t& d : spec.depends_on) d += base;
    const std::size_t index = add_node(run.graph, spec.task, spec.depends_on);
    if (!first) first = index;
    run.node_specs.push_back(std::move(spec));
  }
  schedule_task_graph(run);
  refresh_readiness(run);
  // first is set, since the batch is not empty here.
  push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::WorkflowNodesSubmitted{
                                             kernel.plain.turn, clamp_u32(*first), clamp_u32(n), caller}});
  return std::nullopt;
}

EffectRequest handle_submit_workflow_nodes(SemanticKernel& kernel, std::vector<NodeSpec> batch) {
  // An empty batch or a missing workflow skips admission entirely and nothing is recorded.
  if (batch.empty() || !kernel.workflow) return AwaitingResumeRequest{};
  if (submit_workflow_nodes(kernel, std::move(batch), std::nullopt, gov::SubmitNodesAdmission{}, "submit_workflow_nodes",
                            AdmissionRefusal::Record)) {
    return AwaitingResumeRequest{};
  }
  return advance_workflow(kernel, std::nullopt, std::nullopt);
}

EffectRequest apply_task_outcome_batch(SemanticKernel& kernel, const std::vector<std::string>& started,
                                       const std::vector<FailedLaunch>& failed) {
  // With no batch pending, the answer is ignored.
  if (!kernel.pending_workflow_batch) return AwaitingResumeRequest{};
  // The pending batch is taken and cleared up front, so a repeated answer finds nothing to apply.
  SpawnTasksRequest batch = std::move(*kernel.pending_workflow_batch);
  kernel.pending_workflow_batch.reset();

  auto in_batch = [&](const std::string& id) {
    return std::any_of(batch.spawns.begin(), batch.spawns.end(),
                        [&](const obs::WorkflowSpawnInfo& s) { return s.agent_id == id; });
  };
  // Only the batch's own launches can fail: a failure naming any other task (the root,
  // say) is not this batch's answer and must not end that task. A child whose end arrived
  // before the answer keeps that end.
  auto ended = [&](const std::string& id) {
    const TaskControlBlock* task = find_task(kernel.tasks.tasks, id);
    return task && lifecycle_is_done(task->lifecycle);
  };
  for (const FailedLaunch& launch : failed) {
    if (in_batch(launch.task_id) && !ended(launch.task_id)) fail_launch(kernel, launch);
  }

  // Started ids outside this batch are ignored here, and kept spawns stay in batch order.
  std::vector<obs::WorkflowSpawnInfo> kept;
  for (const obs::WorkflowSpawnInfo& spawn : batch.spawns) {
    if (std::find(started.begin(), started.end(), spawn.agent_id) != started.end()) kept.push_back(spawn);
  }
  for (const obs::WorkflowSpawnInfo& spawn : kept) {
    TaskControlBlock* task = find_task(kernel.tasks.tasks, spawn.agent_id);
    if (!task) continue;
    // A child whose end already arrived keeps that end but is still reported.
    if (!lifecycle_is_done(task->lifecycle)) task->lifecycle = kLifecycleRunning;
    report_agent_process_of(kernel, spawn.agent_id);
  }
  if (!kept.empty()) {
    push_kernel_observation(kernel.outbox,
                            obs::KernelObservation{obs::WorkflowBatchSpawned{kernel.plain.turn, std::move(kept), batch.budget}});
    // The suspension lists every started id the host gave, not only the kept ones.
    push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::Suspended{kernel.plain.turn, "workflow_batch", started}});
  }

  // Nodes that became ready while this batch waited are launched now, in the next batch.
  const bool deferred = std::exchange(kernel.plain.workflow_launch_deferred, false);
  // While the root still awaits children it stays suspended, unless nodes were deferred during
  // this batch. Otherwise the suspension is cleared and the workflow advances.
  if (root_awaits_children(kernel)) {
    if (!deferred) return AwaitingResumeRequest{};
  } else {
    kernel.root_suspension.reset();
  }
  return advance_workflow(kernel, std::nullopt, std::nullopt);
}

EffectRequest apply_unbatched_launch_outcome(SemanticKernel& kernel, const std::vector<std::string>& started,
                                             const std::vector<FailedLaunch>& failed) {
  // Only tasks with a process that are pending launch or starting count, so answers for unknown,
  // running or ended tasks change nothing.
  auto being_launched = [&](const std::string& id) -> TaskControlBlock* {
    TaskControlBlock* task = find_task(kernel.tasks.tasks, id);
    if (!task || !task->process) return nullptr;
    return task->lifecycle == kLifecyclePendingLaunch || task->lifecycle == kLifecycleStarting ? task : nullptr;
  };
  for (const std::string& id : started) {
    TaskControlBlock* task = being_launched(id);
    if (!task) continue;
    task->lifecycle = kLifecycleRunning;
    report_agent_process_of(kernel, id);
  }
  bool any_failed = false;
  for (const FailedLaunch& launch : failed) {
    TaskControlBlock* task = being_launched(launch.task_id);
    if (!task) continue;
    any_failed = true;
    fail_launch(kernel, launch);
  }
  // Only a failed launch inside a workflow can change what the workflow should do next.
  if (!any_failed || !kernel.workflow) return AwaitingResumeRequest{};
  if (root_awaits_children(kernel)) return AwaitingResumeRequest{};
  kernel.root_suspension.reset();
  return advance_workflow(kernel, std::nullopt, std::nullopt);
}

}  // namespace tc::sched
