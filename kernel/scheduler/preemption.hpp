// The host's answer to a preempt_tasks effect: the tasks of the pending preemption end and
// leave the task table, deepest first; a workflow that was running one of them is given
// up; the root goes on with its next turn.
#pragma once

#include <optional>

#include "scheduler/kernel.hpp"

namespace tc::sched {

// Takes the pending preemption; none when the kernel holds none (then nothing changes).
// Otherwise each task found ends with user_abort, is released and reported
// (agent_process_changed); the first preempted task that runs a workflow node closes the
// run (workflow_completed over every node, as abandoned); agent_preempted lists the ids in
// release order; the pending approval batch is dropped; the next-turn request is returned,
// except for a workflow root, which never takes a model turn: it waits (awaiting_resume),
// its root done when its run was given up.
std::optional<EffectRequest> resolve_pending_preemption(SemanticKernel& kernel);
// A critical signal while the root's workflow has no task left to preempt (nodes wait for a
// launch answer): the workflow is given up at once, as a preemption's answer would give it
// up, without agent_preempted; `cause` names the interrupt in what the model's turn gives up.
EffectRequest give_up_workflow(SemanticKernel& kernel, const std::string& text, const std::string& cause);

}  // namespace tc::sched
