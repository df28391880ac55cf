/*
 * Resolves the provider result that answers a call_provider effect into the step's planned
 * outcome. A context overflow goes to the scheduler's overflow recovery. A completed turn first
 * checks every syscall tool call against the ledger entry and the driver's consumed call ids. It
 * then runs those calls with turn_syscalls_running set, advances the workflow if a call asked for
 * it, and stores the acknowledgements and syscall_wait on the kernel. Only after that does the
 * turn go through apply_kernel_event and plan_from_request, with the syscalls' observations and
 * effects placed ahead of the plan's.
 */
#include "runtime/kernel/wire/driver/effects/provider_turn.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "runtime/kernel/wire/driver/effects/success.hpp"
#include "runtime/kernel/wire/driver/syscall/decode.hpp"
#include "runtime/kernel/wire/driver/syscall/dispatch.hpp"
#include "scheduler/workflow_advance.hpp"
#include "scheduler/state_machine/machine.hpp"
#include "scheduler/transition.hpp"
#include "scheduler/upkeep.hpp"

namespace tc::driver {

namespace {

using Planned = Result<obs::PlannedStep, KernelFault>;

// One syscall call that passed prepare_syscalls, with the causation that execute_syscall receives
// and the calling task as text for rejection records and the workflow advance.
struct PreparedSyscall {
  effect::SyscallCausation causation;
  ToolCall call;
  std::string task_id;  // the causation's
};

// Used both when the driver has no kernel and when provider_calls holds no entry under the effect
// id.
KernelFault not_a_published_call(const wire::EffectId& effect_id) {
  return KernelFault{FaultCode::InvalidAuthority,
                     "effect " + effect_id.text() +
                         " is not a provider call this kernel published, so its result has no turn to continue "
                         "(\xC2\xA7" "7.6)"};
}

// Used both for a call id already in the driver's consumed set and for one repeated inside the
// same message.
KernelFault causation_consumed(const wire::CallId& call_id) {
  return KernelFault{FaultCode::InvalidAuthority,
                     "call " + call_id.text() + " already produced a syscall; a causation is consumed once (\xC2\xA7" "7.6)"};
}

// The returned pointer points into provider_calls, so it dangles once that entry is erased;
// callers that outlive such a change copy the entry first.
Result<const sched::PendingProviderCallState*, KernelFault> ledger_entry(const CanonicalDriver& driver,
                                                                        const wire::EffectId& effect_id) {
  if (!driver.kernel) return Err{not_a_published_call(effect_id)};
  auto entry = driver.kernel->provider_calls.find(effect_id.text());
  if (entry == driver.kernel->provider_calls.end()) return Err{not_a_published_call(effect_id)};
  return &entry->second;
}

Planned resolve_context_overflow(CanonicalDriver& driver, const KernelStepInput& input, StepScratch& scratch,
                                 const wire::EffectId& effect_id, const effect::ProviderContextOverflow& overflow) {
  TC_TRY(require_root(driver));
  // Here the lookup only proves that the overflowed call was published; its value is discarded.
  TC_TRY(ledger_entry(driver, effect_id));
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // Only a reported token count replaces the last observed one; otherwise the earlier observation
  // stands for the recovery.
  if (overflow.observed_input_tokens) kernel->context.plain.last_observed_input_tokens = overflow.observed_input_tokens;
  sched::EffectRequest request = sched::recover_context_overflow(*kernel);
  // The entry is erased before planning, so a planning fault still leaves this call resolved and
  // unreachable by a second result.
  kernel->provider_calls.erase(effect_id.text());
  return plan_from_request(driver, input, std::move(request), driver.committed.root_kind, scratch.effect_ordinal);
}

// The checks every syscall call of the turn passes before any of them runs: exposed by the
// turn's effect, never consumed before, not repeated in the message.
Result<std::vector<PreparedSyscall>, KernelFault> prepare_syscalls(const CanonicalDriver& driver,
                                                                   const wire::EffectId& effect_id,
                                                                   const sched::PendingProviderCallState& entry,
                                                                   const ProviderMessage& message) {
  // seen catches a call id repeated within this message, while consumed_call_ids catches ids spent
  // in earlier steps. Example: calls A (syscall), B (ordinary), A again gives B skipped and the
  // second A faulting. The driver is const here, so a fault leaves no trace.
  std::vector<PreparedSyscall> prepared;
  std::set<std::string> seen;
  for (const ToolCall& call : message.tool_calls) {
    // Ordinary tool calls are left to the transition, which receives the whole message.
    if (!syscall::is_syscall_tool_name(call.name)) continue;
    if (std::find(entry.exposed_tools.begin(), entry.exposed_tools.end(), call.name) == entry.exposed_tools.end()) {
      return Err{KernelFault{FaultCode::InvalidAuthority,
                             "the turn behind effect " + effect_id.text() + " exposed no tool named " + call.name +
                                 "; a caller is derived from the surface the kernel published, never from the name "
                                 "a result carries (\xC2\xA7" "7.6)"}};
    }
    if (driver.consumed_call_ids.contains(call.call_id.text())) return Err{causation_consumed(call.call_id)};
    if (!seen.insert(call.call_id.text()).second) return Err{causation_consumed(call.call_id)};
    // Every prepared call carries the ledger entry's task id, not anything from the message, so
    // all syscalls of one turn act for the same task.
    prepared.push_back(PreparedSyscall{effect::ProviderToolCausation{effect_id, call.call_id, entry.task_id}, call,
                                       entry.task_id.text()});
  }
  return prepared;
}

// What the syscalls of one turn produced.
struct SyscallBatch {
  // The effects in execution order, followed by whatever the workflow advance spawned.
  std::vector<effect::KernelEffect> effects;
  // One acknowledgement per executed or rejected syscall call, in call order.
  std::vector<sched::SyscallAcknowledgement> answers;
  std::optional<effect::ExecutionFocus> focus;        // the last call's that gave one
  std::optional<std::string> advance_task;    // the last call's that asked for it
  // Set even when the advance spawned nothing, so the turn still counts as having published.
  bool advanced_workflow = false;
};

// A rejection becomes an error acknowledgement plus a control-rejection record for the calling
// task; the batch goes on with the next call.
void record_rejection(sched::SemanticKernel& kernel, SyscallBatch& batch, const PreparedSyscall& syscall,
                      const syscall::SyscallRejection& rejection) {
  batch.answers.push_back(sched::SyscallAcknowledgement{syscall.call.call_id, rejection.reason, true});
  sched::record_control_rejection(&kernel, rejection.reason, syscall.task_id, std::string(rejection.operation));
}

// Calls run in order and share one ordinal, so each effect takes the next number. A fault aborts
// the whole batch, while a rejection answers only its own call.
Status<KernelFault> execute_syscalls(CanonicalDriver& driver, const KernelStepInput& input,
                                     const std::vector<PreparedSyscall>& prepared, SyscallBatch& batch,
                                     std::uint32_t& ordinal) {
  for (const PreparedSyscall& syscall : prepared) {
    const syscall::DecodedSyscall decoded = syscall::decode_syscall_tool_call(syscall.call);
    if (const syscall::SyscallRejection* rejection = decoded.rejection()) {
      record_rejection(*driver.kernel, batch, syscall, *rejection);
      continue;
    }
    syscall::SyscallDriverState state = syscall_state(driver);
    const sched::StepContext step = step_context(driver, input);
    syscall::SyscallResult result = syscall::execute_syscall(state, step, syscall.causation, *decoded.request(), ordinal);
    if (const KernelFault* fault = result.fault()) return Err{*fault};
    TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
    if (const syscall::SyscallRejection* rejection = result.rejection()) {
      record_rejection(*kernel, batch, syscall, *rejection);
      continue;
    }
    syscall::SyscallOutcome& outcome = std::get<syscall::SyscallOutcome>(result);
    std::move(outcome.effects.begin(), outcome.effects.end(), std::back_inserter(batch.effects));
    // The outcome's own text wins; otherwise the fixed answer for the tool name is used, and the
    // error flag always comes from the outcome.
    std::string answer = outcome.acknowledgement ? std::move(*outcome.acknowledgement)
                                                 : std::string(default_syscall_answer(syscall.call.name));
    batch.answers.push_back(
        sched::SyscallAcknowledgement{syscall.call.call_id, std::move(answer), outcome.acknowledgement_is_error});
    // A later call's focus overwrites an earlier one, so the last call that gave a focus decides.
    if (outcome.focus) batch.focus = std::move(outcome.focus);
    if (outcome.requests_workflow_advance) batch.advance_task = syscall.task_id;
  }
  return Ok{};
}

// The workflow moves on for the task whose syscall asked for it; what it spawns is
// published with the syscalls' effects.
Status<KernelFault> advance_workflow_after_syscalls(CanonicalDriver& driver, const KernelStepInput& input,
                                                    SyscallBatch& batch, std::uint32_t& ordinal) {
  // Nothing happens unless some call set requests_workflow_advance.
  if (!batch.advance_task) return Ok{};
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  sched::EffectRequest request = sched::advance_workflow_for_task(*kernel, *batch.advance_task);
  // The same ordinal is passed on, so spawned effects are numbered after the syscalls' effects.
  TC_TRY_ASSIGN(effect::StepDisposition disposition,
                sched::advance_state_machine(kernel, step_context(driver, input), std::move(request),
                                             driver.committed.root_kind == effect::RootKind::Workflow, ordinal));
  auto* effects = std::get_if<effect::EffectsDisposition>(&disposition);
  // Only an effects disposition can be merged into the batch; a terminal here faults the step.
  if (!effects) {
    return Err{KernelFault{FaultCode::InvalidLifecycle,
                           "a syscall batch cannot terminate the operation; \xC2\xA7" "7.12 admits effects or a "
                           "terminal, never both in one step"}};
  }
  std::move(effects->effects.begin(), effects->effects.end(), std::back_inserter(batch.effects));
  batch.advanced_workflow = true;
  return Ok{};
}

Planned resolve_completed_turn(CanonicalDriver& driver, const KernelStepInput& input, StepScratch& scratch,
                               const wire::EffectId& effect_id, const effect::ProviderCompleted& completed) {
  TC_TRY(require_root(driver));
  TC_TRY_ASSIGN(const sched::PendingProviderCallState* found, ledger_entry(driver, effect_id));
  // Copied so that the syscalls or the later erase of the ledger entry cannot invalidate it.
  const sched::PendingProviderCallState entry = *found;
  TC_TRY_ASSIGN(std::vector<PreparedSyscall> prepared, prepare_syscalls(driver, effect_id, entry, completed.message));

  // The event holds the message unchanged, syscall calls included, and is built before any syscall
  // runs.
  sched::ProviderTurnEvent turn;
  turn.message.role = completed.message.role;
  turn.message.content = completed.message.content;
  turn.message.tool_calls = completed.message.tool_calls;

  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  if (completed.observed_input_tokens) kernel->context.plain.last_observed_input_tokens = completed.observed_input_tokens;
  // Any stop reason other than MaxTokens clears the flag.
  kernel->plain.output_limit_hit = completed.stop_reason == effect::ProviderStopReason::MaxTokens;

  std::uint32_t& ordinal = scratch.effect_ordinal;
  SyscallBatch batch;
  // The flag covers both the syscalls and the workflow advance, and it is cleared before a fault
  // is propagated so that a failed step does not leave it set.
  kernel->turn_syscalls_running = true;
  Status<KernelFault> ran = execute_syscalls(driver, input, prepared, batch, ordinal);
  if (ran) ran = advance_workflow_after_syscalls(driver, input, batch, ordinal);
  if (driver.kernel) driver.kernel->turn_syscalls_running = false;
  TC_TRY(std::move(ran));

  TC_TRY_ASSIGN(kernel, require_genesis_kernel(driver));
  // syscall_wait is set when any effect went out or the workflow advanced; the acknowledgements
  // replace any left from before.
  const bool published = !batch.effects.empty() || batch.advanced_workflow;
  kernel->syscall_acknowledgements = std::move(batch.answers);
  kernel->syscall_wait = published;
  // The rest of the step sees the syscalls' effects pending: the turn's other calls wait for them.
  for (const effect::KernelEffect& e : batch.effects) {
    sched::note_published_effect(*kernel, e.effect_id.text(), effect::effect_kind_of(e.effect));
  }

  // What the syscalls recorded stays ahead of what the transition and the state machine
  // record; the completion check of the plan sees only the latter.
  std::vector<obs::KernelObservation> earlier = std::exchange(kernel->outbox, {});
  sched::EffectRequest request = sched::apply_kernel_event(*kernel, sched::KernelEvent{std::move(turn)});
  TC_TRY_ASSIGN(obs::PlannedStep planned, plan_from_request(driver, input, std::move(request), driver.committed.root_kind, ordinal));
  TC_TRY_ASSIGN(kernel, require_genesis_kernel(driver));
  kernel->outbox.insert(kernel->outbox.begin(), std::make_move_iterator(earlier.begin()),
                        std::make_move_iterator(earlier.end()));
  // A syscall's focus overrides the one planning chose.
  if (batch.focus) planned.focus = std::move(batch.focus);

  // When no syscall effect exists, the plan's disposition, terminal or not, is kept as it is.
  if (!batch.effects.empty()) {
    auto* effects = std::get_if<effect::EffectsDisposition>(&planned.disposition);
    if (!effects) {
      return Err{KernelFault{FaultCode::InvalidLifecycle,
                             "a provider turn that terminates the operation cannot also publish the effects its "
                             "syscalls asked for (\xC2\xA7" "7.12)"}};
    }
    // The ordinary calls stayed unanswered (the loop waits on the syscalls' effects); the
    // answer that ends that wait asks for them.
    std::move(effects->effects.begin(), effects->effects.end(), std::back_inserter(batch.effects));
    // The syscall effects go first, matching their earlier ordinals, and the plan's effects
    // follow.
    effects->effects = std::move(batch.effects);
  }

  // The ledger entry is erased and the call ids spent only after every check and plan has
  // succeeded.
  if (driver.kernel) driver.kernel->provider_calls.erase(effect_id.text());
  for (const PreparedSyscall& syscall : prepared) driver.consumed_call_ids.insert(syscall.call.call_id.text());
  return planned;
}

}  // namespace

// A linear search over the fixed table; a name not in it breaks the invariant and yields an empty
// view.
std::string_view default_syscall_answer(std::string_view tool_name) {
  static constexpr std::pair<std::string_view, std::string_view> kAnswers[] = {
      {"skill", "skill activated: its guidance and tools are in this turn's context"},
      {"memory", "memory search issued: matching records are added to this conversation before your next turn"},
      {"update_plan", "plan updated: the new state renders in [TASK STATE] from here on"},
      {"read_result", "page-in requested"},
      {"read_object", "local state returned"},
      {"send_message", "local handle routed"},
      {"start_workflow",
       "workflow accepted: its ready nodes are scheduled; each result arrives as that node completes"},
      {"publish_channel", "local handle routed"},
      {"receive_mailbox", "local state returned"},
      {"receive_channel", "local state returned"},
      {"submit_workflow_nodes",
       "nodes appended to the running workflow; each result arrives as that node completes"},
  };
  for (const auto& [name, answer] : kAnswers) {
    if (name == tool_name) return answer;
  }
  TC_INVARIANT(false, "only a syscall tool's call is answered by the kernel");
  return {};
}

Result<obs::PlannedStep, KernelFault> resolve_provider_outcome(CanonicalDriver& driver, const KernelStepInput& input,
                                                          StepScratch& scratch, const wire::EffectId& effect_id,
                                                          const effect::ProviderOutcome& outcome) {
  if (const auto* overflow = std::get_if<effect::ProviderContextOverflow>(&outcome)) {
    return resolve_context_overflow(driver, input, scratch, effect_id, *overflow);
  }
  // Any outcome that is not an overflow must be ProviderCompleted; std::get throws on anything
  // else.
  return resolve_completed_turn(driver, input, scratch, effect_id, std::get<effect::ProviderCompleted>(outcome));
}

}  // namespace tc::driver
