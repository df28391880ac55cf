/*
 * Routes the host's outcome for a resolve_effect step. A success goes to
 * resolve_successful_outcome; a failure goes to resolve_failure, which picks a reaction by the
 * kind of effect the runtime matched. Provider and milestone failures end the operation through
 * fail_on_host_effect. Tool, approval and spawn failures answer the kernel as though every pending
 * item failed, and a preemption failure only reports. Memory, page-out and payload-load failures
 * clear their ledger state and carry on. Every fail_ reaction begins with require_root, and once a
 * plan is produced the tasks waiting on that effect id wake.
 */
#include "runtime/kernel/wire/driver/events/effect_outcome.hpp"

#include <utility>
#include <variant>

#include "runtime/kernel/wire/driver/effects/memory.hpp"
#include "runtime/kernel/wire/driver/effects/resumed_turn.hpp"
#include "runtime/kernel/wire/driver/effects/success.hpp"
#include "scheduler/approval.hpp"
#include "scheduler/state_machine/page_out.hpp"
#include "scheduler/state_machine/workflow.hpp"

namespace tc::driver {

namespace {

using Planned = Result<obs::PlannedStep, KernelFault>;

Planned continue_with(CanonicalDriver& driver, const KernelStepInput& input, StepScratch& scratch,
                      sched::EffectRequest request) {
  // Plans with the committed root kind; every caller has already required a root before reaching
  // here.
  return plan_from_request(driver, input, std::move(request), driver.committed.root_kind, scratch.effect_ordinal);
}

// Every call of the root's pending batch is answered as not executed; the turn goes on.
Planned fail_tool_batch(CanonicalDriver& driver, const KernelStepInput& input, StepScratch& scratch,
                        const effect::HostEffectFailure& failure) {
  TC_TRY(require_root(driver));
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  std::vector<ToolResultEntry> entries;
  // With no pending batch the entry list stays empty and is still applied, so the turn moves on;
  // answer_unexecuted_calls is given the failure kind along with the calls.
  if (kernel->plain.pending_tool_calls) entries = answer_unexecuted_calls(*kernel->plain.pending_tool_calls, failure.kind);
  // No measurements accompany a failed batch, so an empty set is passed.
  sched::EffectRequest request = apply_turn_tool_results(*kernel, std::move(entries), {});
  return continue_with(driver, input, scratch, std::move(request));
}

// Nothing approved, nothing listed as denied: every parked call is answered as denied.
Planned fail_approval(CanonicalDriver& driver, const KernelStepInput& input, StepScratch& scratch,
                      const effect::HostEffectFailure& failure) {
  TC_TRY(require_root(driver));
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // Empty approved and denied lists go to the same resolve_approval a host answer uses; the
  // failure observation is pushed only after that resolution.
  sched::EffectRequest request = sched::resolve_approval(*kernel, {}, {});
  sched::push_kernel_observation(kernel->outbox, obs::KernelObservation{obs::ApprovalResolutionFailed{
                                                     kernel->plain.turn, describe_host_failure(failure)}});
  return continue_with(driver, input, scratch, std::move(request));
}

// Every task of the pending spawn batch failed to launch and leaves the launch ledger.
Planned fail_spawn(CanonicalDriver& driver, const KernelStepInput& input, StepScratch& scratch,
                   const effect::HostEffectFailure& failure) {
  TC_TRY(require_root(driver));
  // One description is built once and shared by every failed launch below.
  const std::string description = describe_host_failure(failure);
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  std::vector<sched::FailedLaunch> failed;
  // A spawn that does not answer the pending batch fails only the tasks it listed itself; with no
  // matched spawn_tasks effect, the failed list stays empty.
  if (!answers_pending_batch(*kernel, input)) {
    // A relaunch's spawn: its own launches fail.
    if (input.matched_effect != nullptr) {
      if (const auto* spawn = std::get_if<effect::SpawnTasksEffect>(&input.matched_effect->effect)) {
        for (const effect::TaskLaunch& launch : spawn->tasks) {
          failed.push_back(sched::FailedLaunch{launch.task_id.text(), description});
          // Each listed task leaves the launch ledger as soon as it is reported failed.
          kernel->attempts.erase(launch.task_id.text());
        }
      }
    }
    return continue_with(driver, input, scratch, sched::apply_unbatched_launch_outcome(*kernel, {}, failed));
  }
  // Without a workflow the batch is resolved with an empty failed list.
  if (kernel->workflow) {
    for (const obs::WorkflowSpawnInfo& spawn : kernel->pending_workflow_batch->spawns) {
      failed.push_back(sched::FailedLaunch{spawn.agent_id, description});
      kernel->attempts.erase(spawn.agent_id);
    }
  }
  sched::EffectRequest request = sched::apply_task_outcome_batch(*kernel, {}, failed);
  return continue_with(driver, input, scratch, std::move(request));
}

// The tasks stay as they were; the failure is reported and nothing is published.
Planned fail_preemption(CanonicalDriver& driver, const effect::PreemptTasksEffect& effect, const effect::HostEffectFailure& failure) {
  TC_TRY(require_root(driver));
  std::string description = describe_host_failure(failure);
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // The observation names each task of the preempt_tasks effect together with its reason; their
  // launch ledger entries are kept.
  std::vector<std::string> agent_ids;
  agent_ids.reserve(effect.attempts.size());
  for (const effect::TaskAttemptRef& attempt : effect.attempts) agent_ids.push_back(attempt.task_id.text());
  sched::push_kernel_observation(kernel->outbox, obs::KernelObservation{obs::AgentPreemptFailed{
                                                     kernel->plain.turn, std::move(agent_ids), effect.reason,
                                                     std::move(description)}});
  // No scheduler call is made, so the step is idle instead of being planned from a request.
  return idle_planned_step(driver);
}

Planned fail_memory_query(CanonicalDriver& driver, const KernelStepInput& input, StepScratch& scratch,
                          const wire::EffectId& effect_id, const effect::HostEffectFailure& failure) {
  TC_TRY(require_root(driver));
  // The query's ledger entry is taken before anything else changes; an effect id with no entry
  // ends the step with the fault take_ledger_entry returns.
  TC_TRY_ASSIGN(const state::AuthoredMemoryQueryState query,
                take_ledger_entry(driver.memory_queries, effect_id, "memory query"));
  std::string description = describe_host_failure(failure);
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // The search is told lost with text such as "failed (K: m)", built from the failure description.
  sched::tell_memory_search_lost(*kernel, "failed (" + description + ")");
  sched::EffectRequest request = resume_turn_with_empty_outbox(*kernel);
  // The observation carries the scope derived from the taken entry's binding id, and its query
  // text.
  sched::push_kernel_observation(kernel->outbox, obs::KernelObservation{obs::MemoryQueryFailed{
                                                     kernel->plain.turn, memory_scope_of(query.binding_id), query.text,
                                                     std::move(description)}});
  return plan_resumed_turn(driver, input, scratch, std::move(request));
}

Planned fail_page_out_archive(CanonicalDriver& driver, const KernelStepInput& input, StepScratch& scratch,
                              const wire::EffectId& effect_id, const effect::HostEffectFailure& failure) {
  TC_TRY(require_root(driver));
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // A kernel with no page-out in flight has nothing the failure can end; the
  // receipt path refuses the same way.
  if (!kernel->active_host_effect) return Err{unauthored_effect_fault(effect_id, "page-out archive")};
  // The page-out ends with the description, and its request is planned like any other.
  sched::EffectRequest request = sched::fail_page_out(*kernel, describe_host_failure(failure));
  return continue_with(driver, input, scratch, std::move(request));
}

// A load without a ledger entry is reported with an empty handle id.
Planned fail_payload_load(CanonicalDriver& driver, const KernelStepInput& input, StepScratch& scratch,
                          const wire::EffectId& effect_id, const effect::HostEffectFailure& failure) {
  TC_TRY(require_root(driver));
  std::string handle_id;
  if (driver.kernel) {
    auto& loads = driver.kernel->context.pending_payload_loads;
    // The handle id is moved out before the entry is erased; with no kernel or no entry, it stays
    // empty.
    if (auto entry = loads.find(effect_id.text()); entry != loads.end()) {
      handle_id = std::move(entry->second.handle_id);
      loads.erase(entry);
    }
  }
  std::string description = describe_host_failure(failure);
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  sched::EffectRequest request = resume_turn_with_empty_outbox(*kernel);
  sched::push_kernel_observation(kernel->outbox, obs::KernelObservation{obs::PayloadLoadFailed{
                                                     kernel->plain.turn, std::move(handle_id), std::move(description)}});
  return plan_resumed_turn(driver, input, scratch, std::move(request));
}

Planned resolve_failure(CanonicalDriver& driver, const KernelStepInput& input, StepScratch& scratch,
                        const wire::EffectId& effect_id, const effect::HostEffectFailure& failure) {
  // The reaction depends only on the matched effect; without one the outcome is refused as
  // unauthored.
  if (!input.matched_effect) return Err{unauthored_effect_fault(effect_id, "effect")};
  const effect::EffectKind& effect = input.matched_effect->effect;
  const HostEffectKind kind = effect::effect_kind_of(effect);
  switch (kind) {
    case HostEffectKind::CallProvider:
      // The provider call's ledger entry is dropped before the operation fails.
      if (driver.kernel) driver.kernel->provider_calls.erase(effect_id.text());
      return fail_on_host_effect(driver, kind, failure);
    case HostEffectKind::ExecuteTools:
      return fail_tool_batch(driver, input, scratch, failure);
    case HostEffectKind::RequestApproval:
      return fail_approval(driver, input, scratch, failure);
    case HostEffectKind::SpawnTasks:
      return fail_spawn(driver, input, scratch, failure);
    case HostEffectKind::PreemptTasks:
      return fail_preemption(driver, std::get<effect::PreemptTasksEffect>(effect), failure);
    case HostEffectKind::PersistMemory:
      // A failed memory write is passed on as a write answer carrying the failure description.
      return resolve_memory_write(driver, input, scratch, effect_id, MemoryWriteAnswer{describe_host_failure(failure)});
    case HostEffectKind::QueryMemory:
      return fail_memory_query(driver, input, scratch, effect_id, failure);
    case HostEffectKind::ArchivePageOut:
      return fail_page_out_archive(driver, input, scratch, effect_id, failure);
    case HostEffectKind::LoadPayload:
      return fail_payload_load(driver, input, scratch, effect_id, failure);
    case HostEffectKind::EvaluateMilestone:
      return fail_on_host_effect(driver, kind, failure);
  }
  // Every enumerator returns inside the switch, so this tail runs only for a value outside them.
  TC_INVARIANT(false, "every effect kind has a failure reaction");
  return Err{unauthored_effect_fault(effect_id, "effect")};
}

}  // namespace

std::string describe_host_failure(const effect::HostEffectFailure& failure) {
  std::string text(effect::host_effect_failure_kind_name(failure.kind));
  if (!failure.message.empty()) text += ": " + failure.message;
  return text;
}

Result<obs::PlannedStep, KernelFault> fail_on_host_effect(CanonicalDriver& driver, HostEffectKind kind,
                                                     const effect::HostEffectFailure& failure) {
  TC_TRY(require_root(driver));
  // Usage defaults to zeros; with a kernel its first field takes total_tokens and its third takes
  // the turn.
  effect::UsageReport usage{0, 0, 0, std::nullopt};
  if (driver.kernel) {
    sched::SemanticKernel& kernel = *driver.kernel;
    // ensure_root_task is given a done lifecycle with Error termination before the usage is read.
    sched::ensure_root_task(kernel.tasks, kernel.loop_policy, sched::done_lifecycle(LoopTermination::Error));
    usage = effect::UsageReport{kernel.plain.total_tokens, 0, kernel.plain.turn, std::nullopt};
  }
  std::string message = "the host could not execute this operation's " + std::string(effect_kind_name(kind)) +
                        " effect (" + std::string(effect::host_effect_failure_kind_name(failure.kind)) + ")";
  if (!failure.message.empty()) message += ": " + failure.message;
  // The terminal step carries no effects; its disposition wraps a failed terminal with code
  // HostEffectFailed, the message and the usage.
  return obs::PlannedStep{driver.committed.root_kind, driver.committed.focus, {},
                     effect::StepDisposition{effect::TerminalDisposition{effect::KernelTerminal{effect::FailedTerminal{
                         effect::KernelFailure{effect::KernelFailureCode::HostEffectFailed, std::move(message)}, usage}}}}};
}

Result<obs::PlannedStep, KernelFault> resolve_effect_step(CanonicalDriver& driver, const KernelStepInput& input,
                                                     StepScratch& scratch, const input::ResolveEffect& payload) {
  // Exactly one arm runs per outcome; the cast lets std::visit see the outcome as its underlying
  // variant.
  Planned planned = std::visit(
      [&](const auto& outcome) -> Planned {
        using O = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<O, effect::EffectSucceeded>) {
          return resolve_successful_outcome(driver, input, scratch, payload.effect_id, outcome.result);
        } else {
          return resolve_failure(driver, input, scratch, payload.effect_id, outcome.failure);
        }
      },
      static_cast<const effect::EffectOutcome::variant&>(payload.outcome));
  // A failed resolution returns before any wake, so tasks waiting on the effect stay parked.
  if (!planned) return planned;
  // Even a successful plan needs a kernel for the wake; without one the plan is dropped and the
  // no-genesis fault returned.
  if (!driver.kernel) return Err{no_genesis_fault()};
  // The key pairs kind Effect with this effect id, so only tasks parked on this effect wake.
  sched::wake_waiting_tasks(driver.kernel->tasks, sched::WaitKey{sched::WaitKeyKind::Effect, payload.effect_id.text(), 0});
  return planned;
}

}  // namespace tc::driver
