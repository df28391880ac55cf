// The workflow run of a logical state back into a kernel: the node states turned back into
// a workflow spec, compiled and built into a task graph the way a workflow starts, then the
// checkpointed statuses, results and active agents laid over it, the ready queue refilled
// with each ready node at its place, and the agents in flight and the pending launch batch
// derived (the restore replaces them with the checkpoint's own where it carries them).
#pragma once

#include <vector>

#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "scheduler/member_records.hpp"
#include "scheduler/graph/workflow_run.hpp"
#include "scheduler/kernel.hpp"
#include "types/agent.hpp"
#include "util/result.hpp"

namespace tc::sched {

// A spec with an empty name and one node {node_id, task, depends_on, run_spec} per state.
WorkflowSpec rebuild_workflow_spec(const std::vector<sched::WorkflowNodeState>& nodes);

// The run node of each node state, side by side with its compiled spec: the kind must be
// "spawn" and the status one of the seven words (checkpoint_incompatible); the result is
// the kept result when the state carries one (a SubAgentResult of "wf-node{i}", or none),
// else the join result of the task "wf-node{i}" in the kernel's table, when it has one.
Result<std::vector<WorkflowNodeView>, wire::KernelFault> restore_workflow_nodes(
    const std::vector<sched::WorkflowNodeState>& nodes, const std::vector<NodeSpec>& specs,
    const SemanticKernel& kernel);

// The task graph of the specs carrying the run nodes' statuses and results: unmet
// dependencies recounted (only a completed dependency is met), the ready nodes queued again
// at their ages and queue places, and the agents of running nodes indexed. A count mismatch or an agent on
// a node that is not running, or none on one that is, is an invalid configuration.
Result<WorkflowRun, CoreError> restore_workflow_graph(const std::vector<NodeSpec>& specs,
                                                      const std::vector<WorkflowNodeView>& nodes);

// Installs the run under the kernel's scheduling weights, the ready nodes at their places;
// the root suspension and the pending launch batch are the derived ones.
void install_workflow_run(SemanticKernel& kernel, WorkflowRun run, const std::vector<WorkflowNodeView>& nodes);

// What a restore derives when the checkpoint does not carry them: without a workflow run,
// no suspension and no batch; with one, the agents of running nodes (node order) are the
// ones the root awaits, and those whose tasks are still being launched form the pending
// launch batch with the workflow budget now.
struct DerivedWorkflowHandoffs {
  std::optional<RootSuspension> root_suspension;
  std::optional<SpawnTasksRequest> batch;
};
DerivedWorkflowHandoffs derive_workflow_handoffs(const SemanticKernel& kernel);

// The result a restore gives node i when the checkpoint keeps none: the join result of the
// task "wf-node{i}", when the table has that task.
std::optional<LoopResult> derived_node_result(const SemanticKernel& kernel, std::size_t node);

}  // namespace tc::sched
