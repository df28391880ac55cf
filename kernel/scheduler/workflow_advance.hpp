// The workflow advance pass: the one pass that moves the active workflow forward. It
// reports which local work is runnable, spawns every ready node it may as a child task
// (under spawn admission and the quarantine rule) and then hands out the spawned batch,
// keeps the root waiting, or completes the workflow and gives control back to the root.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scheduler/kernel.hpp"

namespace tc::sched {

// completed_child: the child whose completion caused this pass; caller: the task new
// children are created for (absent: the table's parentless task). Returns spawn_tasks with
// the batch, awaiting_resume while the workflow waits or after a workflow root completed,
// or the agent root's next request once an agent-started workflow completed.
EffectRequest advance_workflow(SemanticKernel& kernel, const std::optional<std::string>& completed_child,
                               const std::optional<std::string>& caller);
// The budget status handed out with a workflow batch, from the kernel as it stands; absent
// when the operation sets neither a resource quota nor a budget grant.
std::optional<obs::WorkflowBudgetStatus> batch_budget(const SemanticKernel& kernel);
EffectRequest advance_workflow_for_task(SemanticKernel& kernel, const std::string& task_id);
// The workflow of an agent root has ended: the launch batch and the preemption still
// waiting for the host serve nothing any more. Their effects are withdrawn.
void withdraw_workflow_effects(SemanticKernel& kernel);

}  // namespace tc::sched
