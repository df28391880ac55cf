/*
 * Shared helpers used while resolving successful effects. They map answered tool calls into the
 * transition's results, answer calls an executor could not run, and run transitions with earlier
 * observations kept first. plan_from_request turns a kernel request into a PlannedStep through the
 * state machine. Callers that set the outbox aside before a transition rely on plan_from_request
 * checking that outbox for a workflow completion.
 */
#include "runtime/kernel/wire/driver/effects/success.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "scheduler/rounds.hpp"
#include "scheduler/state_machine/machine.hpp"
#include "scheduler/transition.hpp"

namespace tc::driver {

namespace {

// Runs the transition with the outbox set aside, then puts the earlier observations first.
template <class Transition>
sched::EffectRequest keeping_earlier_observations(sched::SemanticKernel& kernel, Transition&& transition) {
  // Example: the outbox holds E1, the transition records T1 and T2, and the result is E1, T1, T2.
  std::vector<obs::KernelObservation> earlier = std::exchange(kernel.outbox, {});
  sched::EffectRequest request = transition();
  kernel.outbox.insert(kernel.outbox.begin(), std::make_move_iterator(earlier.begin()),
                       std::make_move_iterator(earlier.end()));
  return request;
}

bool outbox_holds_workflow_completion(const sched::SemanticKernel& kernel) {
  return std::any_of(kernel.outbox.begin(), kernel.outbox.end(), [](const obs::KernelObservation& o) {
    return std::holds_alternative<obs::WorkflowCompleted>(o);
  });
}

}  // namespace

ToolOutcomeClass classify_tool_result(bool is_error, ToolResultDisposition disposition) {
  // The Fatal disposition wins over the error flag: is_error false with Fatal still gives Fatal.
  if (disposition == ToolResultDisposition::Fatal) return ToolOutcomeClass::Fatal;
  return is_error ? ToolOutcomeClass::Recoverable : ToolOutcomeClass::Succeeded;
}

std::vector<sched::KernelToolResult> to_kernel_tool_results(std::vector<ToolResultEntry> entries) {
  std::vector<sched::KernelToolResult> results;
  results.reserve(entries.size());
  for (ToolResultEntry& entry : entries) {
    std::optional<std::string> failure_class;
    // The class indexes the name table by its enum value, so Recoverable gives "recoverable"; a
    // success carries no failure class.
    if (entry.outcome_class != ToolOutcomeClass::Succeeded) {
      failure_class = std::string(kToolOutcomeClassNames[static_cast<std::size_t>(entry.outcome_class)]);
    }
    results.push_back(sched::KernelToolResult{Content{std::move(entry.content)}, std::move(entry.durable_content),
                                              std::move(entry.call_id), entry.is_error, std::move(failure_class)});
  }
  return results;
}

std::vector<ToolResultEntry> answer_unexecuted_calls(const std::vector<ToolCall>& batch, effect::HostEffectFailureKind kind) {
  const std::string text = "not executed: the executor could not run this batch (" +
                           std::string(effect::host_effect_failure_kind_name(kind)) +
                           "). The call did not take effect \xE2\x80\x94 try a different approach or a smaller step.";
  std::vector<ToolResultEntry> entries;
  entries.reserve(batch.size());
  for (const ToolCall& call : batch) {
    // Marked as an error with a Recoverable disposition but a Fatal class, so the transition sees
    // failure class "fatal".
    entries.push_back(ToolResultEntry{call.call_id, text, std::nullopt, true, ToolResultDisposition::Recoverable,
                                      ToolOutcomeClass::Fatal});
  }
  return entries;
}

sched::EffectRequest apply_turn_tool_results(sched::SemanticKernel& kernel, std::vector<ToolResultEntry> entries,
                                            const std::vector<ToolMeasurement>& measurements) {
  return keeping_earlier_observations(kernel, [&] {
    return sched::apply_tool_results(kernel, to_kernel_tool_results(std::move(entries)), measurements);
  });
}

Result<effect::RootKind, KernelFault> require_root(const CanonicalDriver& driver) {
  // Only a committed root kind passes; it is returned so callers can use it.
  if (!driver.committed.root_kind) {
    return Err{KernelFault{FaultCode::InvalidLifecycle, "no root has started, so there is nothing to advance"}};
  }
  return *driver.committed.root_kind;
}

KernelFault unauthored_effect_fault(const wire::EffectId& effect_id, std::string_view what) {
  return KernelFault{FaultCode::RecordCorrupted,
                     "effect " + effect_id.text() + " resolves a " + std::string(what) +
                         " this runtime never authored; the driver's ledger no longer describes the journal "
                         "\xE2\x80\x94 rebuild from the records"};
}

bool answers_pending_batch(const sched::SemanticKernel& kernel, const KernelStepInput& input) {
  // Without a matched effect or with a non-spawn effect, any pending batch counts as answered. A
  // spawn counts only when one of its task ids equals a spawn's agent_id.
  if (!kernel.pending_workflow_batch) return false;
  if (input.matched_effect == nullptr) return true;
  const auto* spawn = std::get_if<effect::SpawnTasksEffect>(&input.matched_effect->effect);
  if (spawn == nullptr) return true;
  const std::vector<obs::WorkflowSpawnInfo>& batch = kernel.pending_workflow_batch->spawns;
  return std::any_of(spawn->tasks.begin(), spawn->tasks.end(), [&](const effect::TaskLaunch& launch) {
    return std::any_of(batch.begin(), batch.end(),
                       [&](const obs::WorkflowSpawnInfo& s) { return s.agent_id == launch.task_id.text(); });
  });
}

// The first field, the tenant, is left empty.
MemoryScope memory_scope_of(const wire::MemoryBindingId& binding_id) { return MemoryScope{"", binding_id.text()}; }

sched::EffectRequest resume_turn_with_empty_outbox(sched::SemanticKernel& kernel) {
  // The outbox is cleared before the resume, so only what the resume records is reported.
  kernel.outbox.clear();
  return sched::resume_interrupted_turn(kernel);
}

Result<obs::PlannedStep, KernelFault> plan_from_request(CanonicalDriver& driver, const KernelStepInput& input,
                                                   std::optional<sched::EffectRequest> request,
                                                   std::optional<effect::RootKind> root_kind, std::uint32_t& effect_ordinal) {
  // This is read before the state machine runs, so only observations already in the outbox can
  // trigger the focus handoff.
  const bool workflow_completed = driver.kernel && outbox_holds_workflow_completion(*driver.kernel);
  // Without a request the step publishes an empty effects disposition.
  effect::StepDisposition disposition{effect::EffectsDisposition{}};
  if (request) {
    // The kernel may be null, and it is passed to the state machine as such.
    sched::SemanticKernel* kernel = driver.kernel ? &*driver.kernel : nullptr;
    TC_TRY_ASSIGN(disposition, sched::advance_state_machine(kernel, step_context(driver, input), std::move(*request),
                                                            root_kind == effect::RootKind::Workflow, effect_ordinal));
  }
  std::optional<effect::ExecutionFocus> focus = driver.committed.focus;
  // Example: a committed WorkflowControllerFocus with parent P becomes AgentTurnFocus{P}, and one
  // without a parent leaves no focus. Other focus kinds and other roots keep the committed focus.
  if (workflow_completed && root_kind == effect::RootKind::Agent && focus) {
    if (const auto* controller = std::get_if<effect::WorkflowControllerFocus>(&*focus)) {
      std::optional<wire::TaskId> parent = controller->parent_task_id;
      if (parent) focus = effect::ExecutionFocus{effect::AgentTurnFocus{std::move(*parent)}};
      else focus.reset();
    }
  }
  return obs::PlannedStep{root_kind, std::move(focus), {}, std::move(disposition)};
}

}  // namespace tc::driver
