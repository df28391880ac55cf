#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/preemption.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "scheduler/workflow_join.hpp"
#include "scheduler/graph/workflow_run.hpp"
#include "scheduler/rounds.hpp"
#include "scheduler/signal_delivery.hpp"
#include "scheduler/workflow_advance.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

namespace {

// The run is taken out of the kernel with every node's outcome, open nodes given up.
void abandon_workflow_run(SemanticKernel& kernel) {
  obs::WorkflowCompleted done{kernel.plain.turn, {}};
  std::size_t cursor = 0;
  while (std::optional<WorkflowNodeOutcome> outcome = next_abandoned_node_outcome(*kernel.workflow, cursor)) {
    done.node_outcomes.push_back(observed_node_outcome(std::move(*outcome)));
  }
  push_kernel_observation(kernel.outbox, obs::KernelObservation{std::move(done)});
  kernel.workflow.reset();
}

// Ends the task as preempted: its block is released (its attempts kept for a later block of
// its name, and its spawn still counted against the sub-agent total) and its end is reported.
// A task whose end arrived first keeps the end it reported.
void end_preempted_task(SemanticKernel& kernel, const std::string& id) {
  TaskControlBlock* block = find_task(kernel.tasks.tasks, id);
  if (!block) return;
  std::optional<AgentProcessSnapshot> snapshot;
  if (lifecycle_is_live(block->lifecycle)) {
    block->lifecycle = done_lifecycle(LoopTermination::UserAbort);
    snapshot = agent_process_snapshot(*block);
  }
  if (block->process) {
    retire_task_attempts(kernel, *block);
    saturating_increment(kernel.released_children);
  }
  release_task(kernel.tasks, id);
  if (snapshot) report_agent_process_changed(kernel, *snapshot);
}

// Ends the named tasks, then the workflow with its other live tasks, and goes on: a workflow
// root ends with its run, an agent gives up what its model waits on (`cause` names why) and
// is called.
EffectRequest preempt_and_give_up(SemanticKernel& kernel, std::vector<std::string> ids, const std::string& text,
                                  const std::string& cause) {
  sort_tasks_by_depth(ids, kernel.tasks.tasks);
  for (const std::string& id : ids) end_preempted_task(kernel, id);
  // The workflow ends, also when the tasks named ended meanwhile.
  bool abandoned = false;
  if (kernel.workflow) {
    // The run's other live tasks (launched after the preemption was asked for) end with it:
    // the host stops them, and no end of theirs is taken any more. In node order: the index
    // is a hash map, whose order a restored run does not share.
    std::vector<std::pair<std::size_t, std::string>> live;
    for (const auto& [name, node] : kernel.workflow->agent_index) {
      const TaskControlBlock* block = find_task(kernel.tasks.tasks, name);
      if (block && lifecycle_is_live(block->lifecycle)) live.emplace_back(node, name);
    }
    std::sort(live.begin(), live.end());
    std::vector<std::string> others;
    for (auto& [node, name] : live) others.push_back(std::move(name));
    sort_tasks_by_depth(others, kernel.tasks.tasks);
    for (const std::string& id : others) {
      kernel.attempts.erase(id);
      end_preempted_task(kernel, id);
    }
    abandon_workflow_run(kernel);
    abandoned = true;
  }
  if (!ids.empty()) {
    push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::AgentPreempted{kernel.plain.turn, ids, text}});
  }
  // A workflow root never takes a model turn: it ends with its abandoned run (the state
  // machine turns the workflow_completed into the terminal) or waits for its other nodes.
  if (kernel.root_is_workflow) {
    if (abandoned) ensure_root_task(kernel.tasks, kernel.loop_policy, done_lifecycle(LoopTermination::Completed));
    return EffectRequest{AwaitingResumeRequest{}};
  }
  if (abandoned) {
    kernel.root_suspension.reset();
    withdraw_workflow_effects(kernel);
  }
  // The interrupt reaches the model now: what else its loop waited on is given up.
  return interrupt_agent_waits(kernel, cause);
}

}  // namespace

std::optional<EffectRequest> resolve_pending_preemption(SemanticKernel& kernel) {
  if (!kernel.pending_interrupt) return std::nullopt;
  PendingInterrupt interrupt = std::move(*kernel.pending_interrupt);
  kernel.pending_interrupt.reset();
  return preempt_and_give_up(kernel, std::move(interrupt.agent_ids), interrupt.text, "preemption of its sub-agents");
}

EffectRequest give_up_workflow(SemanticKernel& kernel, const std::string& text, const std::string& cause) {
  return preempt_and_give_up(kernel, {}, text, cause);
}

}  // namespace tc::sched
