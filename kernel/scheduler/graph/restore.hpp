// The workflow run of a logical state back into a kernel: the node states turned back into
// a workflow spec, compiled and built into a task graph the way a workflow starts, then the
// checkpointed statuses, results and active agents laid over it, the ready queue refilled,
// and the agents in flight and the pending launch batch rebuilt.
#pragma once

#include <vector>

#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "runtime/kernel/wire/state/scheduler_members.hpp"
#include "scheduler/graph/workflow_run.hpp"
#include "scheduler/kernel.hpp"
#include "types/agent.hpp"
#include "util/result.hpp"

namespace tc::sched {

// A spec with an empty name and one node {node_id, task, depends_on, run_spec} per state.
WorkflowSpec rebuild_workflow_spec(const std::vector<state::WorkflowNodeState>& nodes);

// The run node of each node state, side by side with its compiled spec: the kind must be
// "spawn" and the status one of the seven words (checkpoint_incompatible); the result is
// the join result of the task "wf-node{i}" in the kernel's table, when it has one.
Result<std::vector<WorkflowNodeView>, wire::KernelFault> restore_workflow_nodes(
    const std::vector<state::WorkflowNodeState>& nodes, const std::vector<NodeSpec>& specs,
    const SemanticKernel& kernel);

// The task graph of the specs carrying the run nodes' statuses and results: unmet
// dependencies recounted (only a completed dependency is met), the ready nodes queued again
// in node order, and the agents of running nodes indexed. A count mismatch or an agent on
// a node that is not running, or none on one that is, is an invalid configuration.
Result<WorkflowRun, CoreError> restore_workflow_graph(const std::vector<NodeSpec>& specs,
                                                      const std::vector<WorkflowNodeView>& nodes);

// Installs the run under the kernel's scheduling weights; the agents of running nodes are
// the ones the root awaits, and those whose tasks are still being launched form the pending
// launch batch again with the workflow budget.
void install_workflow_run(SemanticKernel& kernel, WorkflowRun run);

}  // namespace tc::sched
