/*
 * Rebuilds the scheduler part of a kernel from a stored logical state. restore_scheduler_state
 * resets and refills the kernel's fields in a fixed order and stops at the first value a live
 * kernel could not hold, with checkpoint_incompatible. Tasks are converted one at a time
 * (lifecycle word, wait set, budget grant, child process) and inserted into a fresh table. Local
 * channels and objects are then checked against the finished table, and children sets and the
 * waiter index are derived from parent links and wait sets. Signals, the workflow run, hand-offs
 * and page-outs are installed last. Fields are written as the restore goes, so a refusal leaves a
 * partly written kernel behind.
 */
#include "runtime/kernel/wire/driver/restore/scheduler_state.hpp"

#include <algorithm>
#include <set>

#include "runtime/kernel/wire/driver/restore/incompatible.hpp"
#include "runtime/kernel/wire/driver/restore/messages.hpp"
#include "runtime/kernel/wire/driver/restore/words.hpp"
#include "runtime/kernel/wire/driver/restore/signal_queue.hpp"
#include "scheduler/graph/compile.hpp"
#include "scheduler/workflow_restore.hpp"
#include "util/saturating.hpp"

namespace tc::driver {
namespace {

using sched::TaskControlBlock;


std::string task_prefix(const state::TaskControlState& task) { return "task " + task.task_id.text(); }

// Only checks and writes nothing. It refuses a window longer than kEntropyWindowTurns, an alert
// turn later than the scheduler turn, and any window turn with more errored results than total
// results. For example, a turn with errored_results 3 and total_results 2 is refused.
Status<wire::KernelFault> check_entropy(const sched::EntropyState& entropy, std::uint32_t turn) {
  auto refuse = [](std::string inner) {
    return Err{checkpoint_incompatible("entropy checkpoint could not be rebuilt: " + inner)};
  };
  if (entropy.window.size() > sched::kEntropyWindowTurns) {
    return refuse("entropy window carries " + std::to_string(entropy.window.size()) + " turns; maximum is " +
                  std::to_string(sched::kEntropyWindowTurns));
  }
  if (entropy.last_alert_turn && *entropy.last_alert_turn > turn) {
    return refuse("entropy alert turn " + std::to_string(*entropy.last_alert_turn) + " is later than scheduler turn " +
                  std::to_string(turn));
  }
  for (const sched::EntropyTurnState& t : entropy.window) {
    if (t.errored_results > t.total_results) {
      return refuse("entropy window carries " + std::to_string(t.errored_results) + " errors for only " +
                    std::to_string(t.total_results) + " results");
    }
  }
  return Ok{};
}

// A "done" task must name a termination word from kLoopTerminationNames. Every other accepted word
// is one of the five live words and maps by its position, so `live` must list them in enumeration
// order starting at kLifecyclePendingLaunch.
Result<sched::TaskLifecycle, wire::KernelFault> restore_lifecycle(const state::TaskControlState& task) {
  static constexpr std::array<std::string_view, 5> live = {"pending_launch", "starting", "ready", "running",
                                                           "suspended"};
  if (task.lifecycle == "done") {
    if (!task.termination) {
      return Err{checkpoint_incompatible(task_prefix(task) +
                                         " is done but the checkpoint does not say why; a finished task without its "
                                         "termination reason is not restorable")};
    }
    std::optional<LoopTermination> why = match_word<LoopTermination>(kLoopTerminationNames, *task.termination);
    if (!why) {
      return Err{checkpoint_incompatible(task_prefix(task) + " names termination reason " + *task.termination +
                                         ", which this kernel does not know")};
    }
    return sched::done_lifecycle(*why);
  }
  // For example, "ready" is index 2 and becomes kLifecyclePendingLaunch + 2. A word outside the
  // array falls through to the refusal below.
  for (std::size_t i = 0; i < live.size(); ++i) {
    if (live[i] == task.lifecycle) return static_cast<sched::TaskLifecycle>(sched::kLifecyclePendingLaunch + i);
  }
  return Err{checkpoint_incompatible(task_prefix(task) + " names lifecycle " + task.lifecycle +
                                     ", which this kernel does not know")};
}

// The mode word must be "any" or "all", and there must be at least one condition. Each satisfied
// index must fall inside the conditions and appear only once. With three conditions, satisfied {0,
// 2} is kept, while {3} or {1, 1} is refused.
Result<sched::TaskWaitSet, wire::KernelFault> restore_wait_set(const state::TaskControlState& task,
                                                              const sched::TaskWaitSetState& wait) {
  sched::TaskWaitSet out;
  if (wait.mode == "any") {
    out.mode = sched::WaitMode::Any;
  } else if (wait.mode == "all") {
    out.mode = sched::WaitMode::All;
  } else {
    return Err{checkpoint_incompatible(task_prefix(task) + " wait set names mode " + wait.mode +
                                       ", which this kernel does not know")};
  }
  if (wait.plain.conditions.empty()) {
    return Err{checkpoint_incompatible(task_prefix(task) + " carries an empty durable WaitSet")};
  }
  out.plain = wait.plain;
  for (std::uint32_t index : wait.satisfied) {
    if (index >= out.plain.conditions.size() || !out.satisfied.insert(index).second) {
      return Err{checkpoint_incompatible(task_prefix(task) + " carries invalid satisfied WaitSet index " +
                                         std::to_string(index))};
    }
  }
  return out;
}

// The grant is only validated here and travels on inside task.plain. Its child must be this task,
// and its parent must be this task's parent. A task without a parent that carries a grant is
// refused.
Status<wire::KernelFault> check_budget_grant(const state::TaskControlState& task, const sched::BudgetGrant& grant) {
  const std::string& id = task.task_id.text();
  if (grant.child != id || !task.parent_task_id || grant.parent != task.parent_task_id->text()) {
    return Err{checkpoint_incompatible(task_prefix(task) + " carries a hierarchical budget grant for parent " +
                                       grant.parent + " and child " + grant.child)};
  }
  return Ok{};
}

// If a join result is present, it must parse as a sub-agent result whose agent_id is this task.
// After that, the role, isolation and context-inheritance words are each matched against the
// kernel's vocabulary.
Result<sched::ChildProcess, wire::KernelFault> restore_process(const state::TaskControlState& task,
                                                              const sched::ChildProcessState& process) {
  sched::ChildProcess out;
  if (process.join_result) {
    json::Read<sched::SubAgentResult> joined = sched::read_sub_agent_result(*process.join_result);
    if (!joined) {
      return Err{checkpoint_incompatible(task_prefix(task) + " carries an invalid child join result: " +
                                         joined.error().to_string())};
    }
    if (joined->agent_id != task.task_id.text()) {
      return Err{checkpoint_incompatible(task_prefix(task) + " carries a join result for another child")};
    }
    // Only the result field of the parsed sub-agent result is kept; the agent id has already been
    // checked above.
    out.join_result = std::move(joined).value().result;
  }
  std::optional<AgentRole> role = match_word<AgentRole>(kAgentRoleNames, process.role);
  if (!role) return Err{checkpoint_incompatible("child process carries unknown role " + process.role)};
  std::optional<IsolationMode> isolation = match_word<IsolationMode>(kIsolationModeNames, process.isolation);
  if (!isolation) return Err{checkpoint_incompatible("child process carries unknown isolation " + process.isolation)};
  std::optional<ContextInheritance> inheritance =
      match_word<ContextInheritance>(kContextInheritanceNames, process.context_inheritance);
  if (!inheritance) {
    return Err{checkpoint_incompatible("child process carries unknown context inheritance " +
                                       process.context_inheritance)};
  }
  out.role = *role;
  out.isolation = *isolation;
  out.context_inheritance = *inheritance;
  return out;
}

// The steps run in order (lifecycle, wait set, budget grant, process), and the first refusal
// returns. The loop policy always comes from `limits`, never from the stored task. The remaining
// fields are copied without checks.
Result<TaskControlBlock, wire::KernelFault> restore_task(const state::TaskControlState& task,
                                                         const sched::LoopPolicy& limits) {
  TaskControlBlock block;
  block.task_id = task.task_id.text();
  if (task.parent_task_id) block.parent_task_id = task.parent_task_id->text();
  TC_TRY_ASSIGN(block.lifecycle, restore_lifecycle(task));
  if (task.wait_set) {
    TC_TRY_ASSIGN(block.wait_set, restore_wait_set(task, *task.wait_set));
  }
  if (task.plain.budget_grant) TC_TRY(check_budget_grant(task, *task.plain.budget_grant));
  if (task.process) {
    TC_TRY_ASSIGN(block.process, restore_process(task, *task.process));
  }
  block.capability_ids = task.capability_ids;
  block.loop_policy = limits;
  block.plain = task.plain;
  return block;
}

// Must run after every task is inserted, because object owners are looked up in the table.
// Duplicate channel ids or object ids are refused. Both maps are built locally and assigned to the
// table only when every entry passes.
Status<wire::KernelFault> restore_local_maps(sched::TaskTable& table, const state::SchedulerState& state) {
  std::map<std::string, sched::Channel> channels;
  for (const state::LocalChannelState& entry : state.channels) {
    if (!channels.emplace(entry.channel_id, entry.channel).second) {
      return Err{checkpoint_incompatible("duplicate local channel " + entry.channel_id)};
    }
  }
  // Objects are only ever added: those of a task released since (preempted, its attempts
  // retired) stay readable, so their owner is a task of the table or a released one.
  const auto released = [&state](const std::string& owner) {
    return std::any_of(state.retired_tasks.begin(), state.retired_tasks.end(),
                       [&owner](const sched::RetiredTaskState& r) { return r.task_id.text() == owner; });
  };
  std::map<std::uint32_t, sched::ObjectDescriptor> objects;
  for (const sched::ObjectDescriptor& object : state.objects) {
    // An owner passes if it is a task in the table or appears among the checkpoint's retired
    // tasks. Any other owner name is refused.
    if (sched::find_task(table.tasks, object.owner) == nullptr && !released(object.owner)) {
      return Err{checkpoint_incompatible("object " + std::to_string(object.id) + " names unknown owner " + object.owner)};
    }
    if (!objects.emplace(object.id, object).second) {
      return Err{checkpoint_incompatible("duplicate local object " + std::to_string(object.id))};
    }
  }
  table.channels = std::move(channels);
  table.objects = std::move(objects);
  return Ok{};
}

// Children sets from the parent links, whatever the order of the tasks.
void relink_children(sched::TaskTable& table) {
  // Children are cleared and re-derived only from parent links, so the result does not depend on
  // the order of tasks in the table.
  for (TaskControlBlock& block : table.tasks) block.children.clear();
  for (const TaskControlBlock& block : table.tasks) {
    if (!block.parent_task_id) continue;
    // A task whose parent is not in the table is skipped without a refusal.
    if (TaskControlBlock* parent = sched::find_task(table.tasks, *block.parent_task_id)) {
      parent->children.insert(block.task_id);
    }
  }
}

// Both indexes are emptied, then each waiter's unsatisfied conditions are registered. A waiter
// whose conditions are all satisfied registers an empty list.
void rebuild_waiter_index(sched::TaskTable& table) {
  table.waiters_by_key.clear();
  table.waiters_by_deadline.clear();
  for (const TaskWaiter& waiter : collect_task_waiters(table)) {
    sched::register_task_waits(table, waiter.task_id, waiter.pending);
  }
}

// Every stored signal is converted before the queue is touched, so a bad entry aborts with the
// queue unchanged. A queue-level refusal is a bare sentence and is wrapped with the signal prefix
// here.
Status<wire::KernelFault> restore_signals(sched::SemanticKernel& kernel, const state::SchedulerState& state) {
  std::vector<sched::QueuedSignal> entries;
  entries.reserve(state.queued_signals.size());
  for (const sched::QueuedSignalState& signal : state.queued_signals) {
    TC_TRY_ASSIGN(sched::QueuedSignal entry, restore_queued_signal(signal));
    entries.push_back(std::move(entry));
  }
  Status<std::string> restored = restore_signal_queue(kernel.signals, std::move(entries), state.signal_dedupe_keys);
  if (!restored) return Err{checkpoint_incompatible("signal checkpoint could not be rebuilt: " + restored.error())};
  return Ok{};
}

// A spec is rebuilt from the stored nodes and compiled. The node views are restored against that
// compiled form and the kernel, and the graph is rebuilt from both. The run is installed only
// after all of these succeed, and each kind of error is wrapped as checkpoint_incompatible.
Status<wire::KernelFault> restore_workflow(sched::SemanticKernel& kernel, const sched::WorkflowGraphState& workflow) {
  const WorkflowSpec spec = sched::rebuild_workflow_spec(workflow.nodes);
  Result<std::vector<sched::NodeSpec>, wire::KernelFault> compiled = sched::compile_workflow_spec(spec.nodes);
  if (!compiled) return Err{checkpoint_incompatible(std::move(compiled).error().message)};
  TC_TRY_ASSIGN(std::vector<sched::WorkflowNodeView> nodes,
                sched::restore_workflow_nodes(workflow.nodes, compiled.value(), kernel));
  Result<sched::WorkflowRun, sched::CoreError> run = sched::restore_workflow_graph(compiled.value(), nodes);
  if (!run) {
    return Err{checkpoint_incompatible("workflow checkpoint could not be rebuilt: " +
                                       sched::display_core_error(run.error()))};
  }
  sched::install_workflow_run(kernel, std::move(run).value(), nodes);
  return Ok{};
}

// "awaiting_children" keeps its awaiting list whatever its length, empty included.
// "awaiting_approval" is accepted only with an empty list. Anything else is refused; for example,
// "awaiting_approval" with one awaiting task produces the message "... awaiting tasks is not one
// this kernel knows".
Result<sched::RootSuspension, wire::KernelFault> restore_root_suspension(const sched::RootSuspensionState& held) {
  if (held.kind == "awaiting_children") return sched::RootSuspension{sched::RootSuspensionKind::AwaitingChildren, held.awaiting};
  if (held.kind == "awaiting_approval" && held.awaiting.empty()) {
    return sched::RootSuspension{sched::RootSuspensionKind::AwaitingApproval, {}};
  }
  return Err{checkpoint_incompatible("root suspension " + held.kind + (held.awaiting.empty() ? "" : " awaiting tasks") +
                                     " is not one this kernel knows")};
}

// The workflow hand-offs the checkpoint carries replace the derived ones.
Status<wire::KernelFault> restore_workflow_handoffs(sched::SemanticKernel& kernel, const state::SchedulerState& state) {
  // If no suspension is stored, the kernel's current value is left untouched. "none" with an empty
  // list clears it. "none" with awaiting tasks goes to restore_root_suspension and is refused
  // there.
  if (state.root_suspension) {
    if (state.root_suspension->kind == "none" && state.root_suspension->awaiting.empty()) {
      kernel.root_suspension.reset();
    } else {
      TC_TRY_ASSIGN(kernel.root_suspension, restore_root_suspension(*state.root_suspension));
    }
  }
  // When a batch is stored, it replaces the kernel's batch only if it has spawns. Empty spawns
  // with no budget leave the batch cleared. Empty spawns with a budget are refused, though the
  // batch has already been cleared by then.
  if (state.workflow_batch) {
    kernel.pending_workflow_batch.reset();
    if (!state.workflow_batch->spawns.empty()) {
      kernel.pending_workflow_batch = *state.workflow_batch;
    } else if (state.workflow_batch->budget) {
      return Err{checkpoint_incompatible("a workflow launch batch carries a budget but no spawns")};
    }
  }
  // Rebuilt from the retired tasks, and a task listed twice is refused. restore_scheduler_state
  // later sums these attempt counts to bound released_children.
  kernel.retired_attempts.clear();
  for (const sched::RetiredTaskState& retired : state.retired_tasks) {
    if (!kernel.retired_attempts.emplace(retired.task_id.text(), retired.attempts).second) {
      return Err{checkpoint_incompatible("released task " + retired.task_id.text() + " is listed twice")};
    }
  }
  return Ok{};
}

wire::KernelFault page_out_refusal(const std::string& inner) {
  return checkpoint_incompatible("page-out checkpoint could not be rebuilt: " + inner);
}

// The tier must be "semantic" or "durable", and at least one message must be archived. Each
// archived message goes through the history restore, and the first message refused ends this
// record.
Result<sched::PageOutRecord, wire::KernelFault> restore_page_out(const state::PageOutState& page_out) {
  if (page_out.tier != "semantic" && page_out.tier != "durable") {
    return Err{page_out_refusal("tier " + page_out.tier + " is neither semantic nor durable")};
  }
  if (page_out.messages.empty()) return Err{page_out_refusal("a page-out archives no message")};
  // Messages start empty and are filled by the loop below. The other fields are copied as stored.
  sched::PageOutRecord out{{}, page_out.tier, page_out.summary, page_out.turn, page_out.action};
  out.messages.reserve(page_out.messages.size());
  for (const state::ArchivedMessageState& message : page_out.messages) {
    TC_TRY_ASSIGN(CoreMessage restored, restore_history_messages(message.role, message.body, message.tool_calls));
    out.messages.push_back(std::move(restored));
  }
  return out;
}

// A held provider call becomes an empty CallProviderRequest. A held terminal keeps its result. Any
// other alternative becomes AwaitingResumeRequest.
sched::EffectRequest restore_held_request(const state::HeldRequestState& held) {
  // A provider call held back is rendered afresh when the page-outs are done.
  if (std::holds_alternative<state::HeldProviderCallState>(held)) return sched::CallProviderRequest{};
  if (const auto* terminal = std::get_if<state::HeldTerminalState>(&held)) return sched::TerminalRequest{terminal->result};
  return sched::AwaitingResumeRequest{};
}

// Queued page-outs and a held request exist only beside a page-out in flight, which always
// holds a request back.
Status<wire::KernelFault> restore_page_outs(sched::SemanticKernel& kernel, const state::SchedulerState& state) {
  // All three fields are reset first, so a checkpoint with no page-out clears any earlier values.
  // The checks that follow require queued page-outs and a held request to exist only together with
  // an active page-out, and an active one needs a held request.
  kernel.active_host_effect.reset();
  kernel.deferred_host_effects.clear();
  kernel.host_effect_continuation.reset();
  if (!state.active_host_effect) {
    if (!state.deferred_host_effects.empty()) return Err{page_out_refusal("page-outs are queued behind none in flight")};
    if (state.host_effect_continuation) return Err{page_out_refusal("a request is held back for no page-out in flight")};
    return Ok{};
  }
  if (!state.host_effect_continuation) {
    return Err{page_out_refusal("the page-out in flight holds back no request")};
  }
  // The active page-out is restored first, then the queued ones in their stored order.
  TC_TRY_ASSIGN(kernel.active_host_effect, restore_page_out(*state.active_host_effect));
  for (const state::PageOutState& queued : state.deferred_host_effects) {
    TC_TRY_ASSIGN(sched::PageOutRecord record, restore_page_out(queued));
    kernel.deferred_host_effects.push_back(std::move(record));
  }
  kernel.host_effect_continuation = restore_held_request(*state.host_effect_continuation);
  return Ok{};
}

}  // namespace

// Pending conditions are those whose index is not in the satisfied set, kept in their original
// order. For example, conditions [a, b, c] with satisfied {1} give pending [a, c].
std::vector<TaskWaiter> collect_task_waiters(const sched::TaskTable& table) {
  std::vector<TaskWaiter> out;
  for (const TaskControlBlock& block : table.tasks) {
    if (!block.wait_set) continue;
    TaskWaiter waiter{block.task_id, {}, block.wait_set->mode};
    for (std::uint32_t i = 0; i < block.wait_set->plain.conditions.size(); ++i) {
      if (!block.wait_set->satisfied.contains(i)) waiter.pending.push_back(block.wait_set->plain.conditions[i]);
    }
    out.push_back(std::move(waiter));
  }
  return out;
}

// The order below matters: tasks before the local maps and derived indexes, and retired attempts
// before released_children. The first refusal returns and leaves the kernel partly written.
Status<wire::KernelFault> restore_scheduler_state(sched::SemanticKernel& kernel, const state::SchedulerState& state) {
  kernel.advertised_tool_names.clear();
  if (state.advertised_tool_ids) {
    // The sorted copy is used only to find duplicates; the kernel keeps the ids in their stored
    // order.
    std::vector<std::string> sorted = *state.advertised_tool_ids;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      return Err{checkpoint_incompatible("advertised_tool_ids contains a duplicate tool id")};
    }
    kernel.advertised_tool_names = *state.advertised_tool_ids;
  }

  // plain is copied before the entropy check below; a refusal there still leaves this copy in
  // place.
  kernel.plain = state.plain;
  kernel.rollback_checkpoint.reset();
  // The stored history and prompt lengths are narrowed to size_t, and the task state is held as a
  // shared const object.
  if (state.rollback_checkpoint) {
    kernel.rollback_checkpoint = sched::RollbackCheckpoint{static_cast<std::size_t>(state.rollback_checkpoint->history_len),
                                                           static_cast<std::size_t>(state.rollback_checkpoint->prompt_len),
                                                           std::make_shared<const context::TaskState>(state.rollback_checkpoint->task_state)};
  }
  kernel.held_tool_results.clear();
  // Each held result is rebuilt as text-only content; the second field is always left empty.
  for (const state::HeldToolResultState& held : state.held_tool_results) {
    kernel.held_tool_results.push_back(
        sched::KernelToolResult{Content{held.text}, std::nullopt, held.call_id, held.is_error, held.failure_class});
  }
  TC_TRY(restore_page_outs(kernel, state));
  TC_TRY(check_entropy(state.plain.entropy, state.plain.turn));

  // Every block the kernel makes takes the kernel's own loop limits, set at genesis and never
  // patched, so a restored block takes them too (not the live configuration's).
  sched::TaskTable& table = kernel.tasks;
  // The table is replaced with an empty one, then blocks are inserted in stored order.
  table = sched::TaskTable{};
  for (const state::TaskControlState& task : state.tasks) {
    TC_TRY_ASSIGN(TaskControlBlock block, restore_task(task, kernel.loop_policy));
    sched::insert_task_control_block(table, std::move(block));
  }
  // The local maps are restored after every block is inserted, because object owners are looked up
  // in the table.
  TC_TRY(restore_local_maps(table, state));
  relink_children(table);
  rebuild_waiter_index(table);
  // Signals, workflow and hand-offs are restored after the table and its indexes are complete.
  TC_TRY(restore_signals(kernel, state));
  if (state.workflow) TC_TRY(restore_workflow(kernel, *state.workflow));
  TC_TRY(restore_workflow_handoffs(kernel, state));
  // The spawned count beyond the children in the table is the finished children released;
  // each released block left at least one attempt behind, which bounds the count (a larger
  // claim is not kept, and the state digest check refuses the checkpoint).
  const auto in_table = static_cast<std::uint32_t>(std::count_if(
      table.tasks.begin(), table.tasks.end(), [](const TaskControlBlock& b) { return b.process.has_value(); }));
  // The sum is kept in 64 bits and used only as an upper bound on released children.
  std::uint64_t retired = 0;
  for (const auto& entry : kernel.retired_attempts) retired += entry.second;
  // For example, subagents_spawned 5 with 2 process blocks in the table gives beyond 3. If the
  // retired attempts total 2, released_children becomes 2. Spawned 1 with 2 in the table saturates
  // to 0.
  const std::uint32_t beyond = saturating_sub(state.subagents_spawned, in_table);
  kernel.released_children = static_cast<std::uint32_t>(std::min<std::uint64_t>(beyond, retired));
  return Ok{};
}

}  // namespace tc::driver
