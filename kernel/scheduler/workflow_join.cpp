/*
 * Turns a child task's completion into kernel state and the next effect request. join_child_task
 * records the result on the child's block and queues a notice for the model. For a workflow node
 * it then hands the result to the run and runs the advance pass. For any other child it settles
 * the grant and resumes the root once no awaited child is left. agent_process_snapshot and
 * report_agent_process_changed describe a child process as an agent_process_changed observation,
 * using lowercase words for its settings. tell_failed_launch queues the model's notice when a
 * launch fails.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/workflow_join.hpp"

#include <algorithm>
#include <limits>

#include "scheduler/workflow_advance.hpp"
#include "scheduler/graph/workflow_run.hpp"
#include "scheduler/rounds.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

namespace {

// The debug names of the agent settings, lowercased ("readonly", "systemonly", ...).
std::string_view role_debug_word(AgentRole role) {
  switch (role) {
    case AgentRole::Explore: return "explore";
    case AgentRole::Plan: return "plan";
    case AgentRole::Implement: return "implement";
    case AgentRole::Verify: return "verify";
    case AgentRole::Custom: return "custom";
  }
  // This return is reached only for a value outside the listed enumerators.
  return "custom";
}

std::string_view isolation_debug_word(IsolationMode mode) {
  switch (mode) {
    case IsolationMode::Shared: return "shared";
    case IsolationMode::ReadOnly: return "readonly";
    case IsolationMode::Worktree: return "worktree";
    case IsolationMode::Remote: return "remote";
  }
  return "shared";
}

std::string_view inheritance_debug_word(ContextInheritance inheritance) {
  switch (inheritance) {
    case ContextInheritance::None: return "none";
    case ContextInheritance::SystemOnly: return "systemonly";
    case ContextInheritance::Full: return "full";
  }
  return "none";
}

std::string_view state_word(AgentProcessState state) {
  switch (state) {
    case AgentProcessState::Running: return "running";
    case AgentProcessState::Joined: return "joined";
    case AgentProcessState::Failed: return "failed";
  }
  return "running";
}

// A grant's consumption plus a child's use; an absent consumption counts from 0.
template <class T>
std::optional<T> add_consumed(const std::optional<T>& a, T b) {
  // An absent consumption plus 500 gives 500; 300 plus 500 gives 800, clamped at the type's
  // maximum rather than wrapping.
  if (!a) return b;
  return saturating_add(*a, b);
}

std::string final_message_text(const std::optional<CoreMessage>& message) {
  if (!message) return {};
  // Only plain-string content counts; any other content form yields empty text.
  if (const auto* text = std::get_if<std::string>(&message->content)) return *text;
  return {};
}

std::string_view child_label(const SemanticKernel& kernel, const std::string& child) {
  return is_quarantined_workflow_agent(kernel.workflow, child) ? "quarantined sub-agent" : "sub-agent";
}

// What the model is told of a child's end: its output when it completed; that it failed or
// was cancelled, with the end's error text, then any output.
std::string child_end_notice(std::string_view label, const ChildCompletedEvent& completion) {
  // A completed child with output "done" gives "[sub-agent t1] done"; a failed one with error "x"
  // and output "y" gives "[sub-agent t1] failed: x", then "y" on the next line.
  std::string text = "[" + std::string(label) + " " + completion.task_id + "] ";
  const std::string output = final_message_text(completion.result.final_message);
  const LoopTermination termination = completion.result.termination;
  if (termination == LoopTermination::Completed) return text + output;
  text += termination == LoopTermination::UserAbort ? "cancelled" : "failed";
  if (completion.error) text += ": " + *completion.error;
  if (!output.empty()) text += "\n" + output;
  return text;
}

// Records the result on a live block: lifecycle, join result and grant consumption.
void record_join_on_block(SemanticKernel& kernel, const ChildCompletedEvent& completion, TaskLifecycle lifecycle) {
  TaskControlBlock* block = find_task(kernel.tasks.tasks, completion.task_id);
  // A missing or already finished block is left alone, so a repeated completion neither overwrites
  // the first result nor counts the consumption twice.
  if (!block || lifecycle_is_done(block->lifecycle)) return;
  block->lifecycle = lifecycle;
  if (block->process) block->process->join_result = completion.result;
  if (block->plain.budget_grant) {
    ResourceBudget& consumed = block->plain.budget_grant->consumed;
    consumed.tokens = add_consumed(consumed.tokens, completion.result.total_tokens_used);
    consumed.turns = add_consumed(consumed.turns, completion.result.turns_used);
  }
}

// A child that ran no workflow node: the root goes on once no awaited child is left.
EffectRequest join_other_child(SemanticKernel& kernel, const std::string& child) {
  settle_budget_grant(kernel.tasks.tasks, child);
  report_agent_process_of(kernel, child);
  const TaskControlBlock* root = find_task(kernel.tasks.tasks, kRootTaskId);
  // Only a suspended root whose wait set holds a WaitOnChild condition can be resumed by this
  // child.
  const bool waits_on_child =
      root && root->lifecycle == kLifecycleSuspended && root->wait_set &&
      std::any_of(root->wait_set->plain.conditions.begin(), root->wait_set->plain.conditions.end(),
                  [](const TaskWaitCondition& c) { return std::holds_alternative<WaitOnChild>(c); });
  if (waits_on_child && kernel.root_suspension && kernel.root_suspension->awaits_children()) {
    std::vector<std::string>& awaiting = kernel.root_suspension->awaiting;
    // An empty list resumes at once. Otherwise the child must be named and be the last one: with
    // {a, b}, a leaves {b} and the root waits; then b resumes it.
    if (!awaiting.empty()) {
      const bool named = std::erase(awaiting, child) > 0;
      if (!named || !awaiting.empty()) return AwaitingResumeRequest{};
    }
    kernel.root_suspension.reset();
    push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::Resumed{kernel.plain.turn, {child}, {}}});
  }
  // A workflow root never takes a model turn: a stray child (say, one whose launch already
  // failed) leaves it as it is.
  if (kernel.root_is_workflow) return AwaitingResumeRequest{};
  // The root's pending calls are cleared before its next turn is requested.
  kernel.plain.pending_tool_calls.reset();
  return next_turn_or_terminate(kernel);
}

}  // namespace

std::optional<AgentProcessSnapshot> agent_process_snapshot(const TaskControlBlock& block) {
  if (!block.process) return std::nullopt;
  AgentProcessSnapshot s;
  s.join_result = block.process->join_result;
  s.agent_id = block.task_id;
  s.parent_task_id = block.parent_task_id;
  s.capability_ids = block.capability_ids;
  s.context_inheritance = block.process->context_inheritance;
  s.isolation = block.process->isolation;
  s.role = block.process->role;
  // Live lifecycles report running; among done ones only a completed end reports joined, and every
  // other end reports failed.
  if (lifecycle_is_live(block.lifecycle)) {
    s.state = AgentProcessState::Running;
  } else {
    s.state = block.lifecycle == done_lifecycle(LoopTermination::Completed) ? AgentProcessState::Joined
                                                                             : AgentProcessState::Failed;
  }
  return s;
}

void report_agent_process_changed(SemanticKernel& kernel, const AgentProcessSnapshot& snapshot) {
  obs::AgentProcessChanged changed;
  changed.turn = kernel.plain.turn;
  changed.agent_id = snapshot.agent_id;
  // A task with no parent reports an empty parent id.
  changed.parent_task_id = snapshot.parent_task_id.value_or("");
  changed.role = role_debug_word(snapshot.role);
  changed.isolation = isolation_debug_word(snapshot.isolation);
  changed.context_inheritance = inheritance_debug_word(snapshot.context_inheritance);
  changed.state = state_word(snapshot.state);
  changed.permitted_capability_ids = snapshot.capability_ids;
  // The termination is reported only once a join result exists.
  if (snapshot.join_result) changed.result_termination = std::string(loop_termination_name(snapshot.join_result->termination));
  push_kernel_observation(kernel.outbox, obs::KernelObservation{std::move(changed)});
}

void report_agent_process_of(SemanticKernel& kernel, const std::string& task_id) {
  const TaskControlBlock* block = find_task(kernel.tasks.tasks, task_id);
  if (!block) return;
  if (std::optional<AgentProcessSnapshot> snapshot = agent_process_snapshot(*block)) {
    report_agent_process_changed(kernel, *snapshot);
  }
}

void tell_failed_launch(SemanticKernel& kernel, const std::string& task_id, const std::string& message) {
  // A workflow root has no model to tell.
  if (kernel.root_is_workflow) return;
  std::string text = "[" + std::string(child_label(kernel, task_id)) + " " + task_id + "] failed: its launch failed";
  if (!message.empty()) text += ": " + message;
  context::queue_context_prompt(kernel.context, std::move(text));
}

EffectRequest join_child_task(SemanticKernel& kernel, const ChildCompletedEvent& completion) {
  const std::string& child = completion.task_id;
  // Only children that ran a workflow node are in agent_index.
  const bool node_child = kernel.workflow && kernel.workflow->agent_index.contains(child);
  const TaskLifecycle done = completion.result.termination == LoopTermination::Completed
                                 ? done_lifecycle(LoopTermination::Completed)
                                 : done_lifecycle(LoopTermination::Error);
  // A node child stays suspended rather than done until the advance pass below has run; it is
  // closed afterwards.
  record_join_on_block(kernel, completion, node_child ? kLifecycleSuspended : done);

  // The notice is queued for every child, node or not, before the branches split.
  context::queue_context_prompt(kernel.context, child_end_notice(child_label(kernel, child), completion));

  if (!node_child) return join_other_child(kernel, child);

  WorkflowRun& run = *kernel.workflow;
  // The node's result is applied first, so the advance pass sees which nodes it made ready or
  // skipped.
  apply_node_result(run, run.agent_index.at(child), completion.result);
  // The child is also the caller, so the children this pass creates hang under the finished node's
  // task; child_creation_refusal rejects a done caller, and this block is closed only after the
  // pass.
  EffectRequest next = advance_workflow(kernel, child, child);
  // Closed only when this join suspended it: a block that was already done stays as it was.
  TaskControlBlock* block = find_task(kernel.tasks.tasks, child);
  if (block && lifecycle_is_live(block->lifecycle)) block->lifecycle = done;
  // Settling and reporting come after the lifecycle is final, so the report shows joined or
  // failed.
  settle_budget_grant(kernel.tasks.tasks, child);
  report_agent_process_of(kernel, child);
  return next;
}

}  // namespace tc::sched
