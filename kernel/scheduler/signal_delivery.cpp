/*
 * Delivers runtime signals to the root of an operation. deliver_signal first settles whether a
 * live root is busy from the agent loop's or workflow's waits, not its stored lifecycle. It pushes
 * the signal into the kernel's queue and reports the signals that expired or were displaced on the
 * way. It then acts on the queue's disposition: a notice for the model, the next turn at once, a
 * preemption, giving up the workflow, or interrupt_agent_waits, which withdraws the effects the
 * loop waits on and answers each open call. deliver_external_signal wraps all of this as one host
 * step with a fresh outbox.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/signal_delivery.hpp"

#include <algorithm>
#include <limits>

#include "context/skills.hpp"
#include "scheduler/capability_mount.hpp"
#include "scheduler/preemption.hpp"
#include "scheduler/rounds.hpp"
#include "scheduler/transition.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

namespace {

// Queue depths are clamped to 32 bits for the observations, so a huge depth reads as the largest
// value instead of wrapping.
std::uint32_t depth32(std::uint64_t depth) {
  return saturating_cast<std::uint32_t>(depth);
}

}  // namespace

EffectRequest interrupt_agent_waits(SemanticKernel& kernel, const std::string& cause) {
  // With cause "signal s1" the reason reads "interrupted (signal s1)"; it goes into every
  // withdrawal and every answer below.
  const std::string reason = "interrupted (" + cause + ")";
  // Whether a tools batch was withdrawn decides below which unanswered calls are reported as
  // possibly run rather than never run.
  const bool tools_ran = withdraw_pending_effect(kernel, HostEffectKind::ExecuteTools, reason);
  for (HostEffectKind kind : {HostEffectKind::RequestApproval, HostEffectKind::PersistMemory, HostEffectKind::LoadPayload,
                              HostEffectKind::EvaluateMilestone}) {
    withdraw_pending_effect(kernel, kind, reason);
  }
  // The memory search's loss is reported only when a query was actually withdrawn.
  if (withdraw_pending_effect(kernel, HostEffectKind::QueryMemory, reason)) tell_memory_search_lost(kernel, "was " + reason);
  kernel.plain.pending_approval.reset();
  // Every call of the model's turn it has seen no result for is answered: the batch the host
  // was running may have taken effect; the others never ran.
  const std::vector<ToolCall> unanswered = unanswered_turn_calls(kernel);
  // Copied before the reset below; empty unless a tools batch was withdrawn, so with none every
  // call is answered as never executed.
  const std::vector<ToolCall> running =
      tools_ran && kernel.plain.pending_tool_calls ? *kernel.plain.pending_tool_calls : std::vector<ToolCall>{};
  kernel.plain.pending_tool_calls.reset();
  std::vector<KernelToolResult> results;
  for (const ToolCall& call : unanswered) {
    // Matched by call_id against the batch the host was running.
    const bool ran = std::any_of(running.begin(), running.end(), [&](const ToolCall& c) { return c.call_id == call.call_id; });
    std::string text = ran ? reason + ": its result was not awaited, so it may or may not have taken effect"
                           : "not executed: " + reason + " before it ran";
    results.push_back(KernelToolResult{Content{std::move(text)}, std::nullopt, call.call_id, true, std::string("interrupted")});
  }
  // With nothing to answer and no held gate results there is nothing to record, so the next turn
  // follows directly.
  if (results.empty() && kernel.held_tool_results.empty()) return next_turn_or_terminate(kernel);
  return answer_calls_locally(kernel, std::move(results));
}

SignalDeliveryOutcome deliver_signal(SemanticKernel& kernel, RuntimeSignal signal, bool may_call_provider,
                                     bool in_own_turn) {
  // Without a root the lifecycle handed to the queue is ready.
  const TaskControlBlock* root = find_task(kernel.tasks.tasks, kRootTaskId);
  TaskLifecycle lifecycle = root ? root->lifecycle : kLifecycleReady;
  // Whether a live root is busy is the rule of waiting, whatever its block last said: a busy
  // root's signal interrupts or queues, it never runs a turn beside the wait. A workflow root
  // is busy while its workflow has work in flight.
  const bool root_live = lifecycle_is_live(lifecycle);
  if (root_live) {
    // The kernel's own mid-transition delivery counts as busy too; the computed state replaces the
    // block's lifecycle for the push.
    const bool busy = in_own_turn || (kernel.root_is_workflow ? workflow_in_flight(kernel) : agent_loop_waits(kernel));
    lifecycle = busy ? kLifecycleRunning : kLifecycleReady;
  }
  const std::string text = render_signal_text(signal);
  const std::string signal_id = signal.id;
  // The kernel's observed time wins; the signal's own timestamp is used only when none was
  // observed.
  const std::uint64_t now = kernel.observed_at_ms.value_or(signal.plain.timestamp_ms);

  // The signal is moved here, which is why its text and id were taken above.
  const SignalPushOutcome pushed = push_signal(kernel.signals, std::move(signal), lifecycle, now);
  SignalDeliveryOutcome out;
  out.applied = pushed.disposition;
  out.queue_depth = kernel.signals.depth();
  const std::uint32_t depth = depth32(out.queue_depth);
  for (const std::string& id : pushed.expired) {
    push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::SignalExpired{kernel.plain.turn, id, depth}});
  }
  if (pushed.displaced) {
    push_kernel_observation(kernel.outbox,
                            obs::KernelObservation{obs::SignalDisplaced{kernel.plain.turn, signal_id, *pushed.displaced, depth}});
  }

  switch (pushed.disposition) {
    case SignalDisposition::Ignore:
    case SignalDisposition::Dropped:
      break;
    case SignalDisposition::Queue:
      // A live root picks up its queued signal later; only for a root that is not live is the
      // pending count reported.
      if (!root_live) push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::SignalsPending{kernel.plain.turn, depth}});
      break;
    case SignalDisposition::Observe:
    case SignalDisposition::Interrupt:
      context::queue_context_prompt(kernel.context, "[SIGNAL] " + text);
      break;
    case SignalDisposition::Run:
      context::queue_context_prompt(kernel.context, "[SIGNAL] " + text);
      // A workflow root never calls the model, so a run only leaves its notice in the context.
      if (kernel.root_is_workflow) break;
      // Any pending batch is dropped before the provider call so the new turn does not resume it.
      kernel.plain.pending_tool_calls.reset();
      out.outcome = next_turn_or_terminate(kernel);
      break;
    case SignalDisposition::InterruptNow: {
      context::queue_context_prompt(kernel.context, std::string(context::kInterruptTag) + text);
      if (workflow_in_flight(kernel)) {
        kernel.plain.pending_tool_calls.reset();
        const std::vector<std::string> awaited =
            root_awaits_children(kernel) ? kernel.root_suspension->awaiting : std::vector<std::string>{};
        // Neither an awaited child nor a pending preemption means no preemption answer will ever
        // come, so the workflow is given up now.
        if (awaited.empty() && !preemption_pending(kernel)) {
          // No task runs to preempt (every one launched has ended; nodes wait for the next
          // batch): the workflow is given up at once, as a preemption's answer would.
          out.outcome = give_up_workflow(kernel, text, "signal " + signal_id);
        } else {
          // A second preemption while one is pending is refused when the step is admitted.
          kernel.pending_interrupt = PendingInterrupt{awaited, text};
          out.outcome = EffectRequest{PreemptTasksRequest{awaited, text}};
        }
      } else if (may_call_provider && !kernel.root_is_workflow) {
        // Only here is the model called at once, after its waits are withdrawn and its open calls
        // answered.
        out.outcome = interrupt_agent_waits(kernel, "signal " + signal_id);
      } else {
        // With a workflow root or no provider call allowed, the notice already queued is all that
        // happens, and the reported disposition is downgraded to interrupt.
        out.applied = SignalDisposition::Interrupt;
      }
      break;
    }
  }
  return out;
}

std::optional<EffectRequest> deliver_external_signal(SemanticKernel& kernel, const std::string& operation_id,
                                                     const std::string& delivery_id, std::uint32_t attempt,
                                                     RuntimeSignal signal, bool may_call_provider) {
  // The step starts from an empty outbox so the disposed observation pushed below is its last
  // entry.
  kernel.outbox.clear();
  expire_capability_leases(kernel);
  context::expire_skill_leases(kernel.context, kernel.plain.turn);
  const std::string signal_id = signal.id;
  // in_own_turn stays false: an external signal never arrives in the middle of the kernel's own
  // transition.
  SignalDeliveryOutcome delivered = deliver_signal(kernel, std::move(signal), may_call_provider);
  push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::SignalDeliveryDisposed{
                                             kernel.plain.turn, operation_id, delivery_id, attempt, signal_id,
                                             std::string(signal_disposition_name(delivered.applied)),
                                             depth32(delivered.queue_depth)}});
  return std::move(delivered.outcome);
}

}  // namespace tc::sched
