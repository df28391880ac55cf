/*
 * Handles the two kinds of external event a kernel step can carry: a signal the host delivers, and
 * the completion of a child attempt the host ran. apply_external_event sends a DeliverSignal to
 * deliver_signal and any other event to complete_child. A signal is validated, converted to a
 * runtime signal and handed to the kernel; tasks waiting on it are woken, and any request the
 * kernel returns is planned. A completion is matched against the kernel's attempts ledger, and a
 * failure is supervised, which may end the step with a relaunch. The kernel then joins the child,
 * with effects from its parent requests placed ahead of the step's own effects.
 */
#include "runtime/kernel/wire/driver/events/external_events.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "json/writer.hpp"
#include "runtime/kernel/wire/driver/effects/success.hpp"
#include "runtime/kernel/wire/driver/events/kernel_step.hpp"
#include "runtime/kernel/wire/driver/syscall/dispatch.hpp"
#include "runtime/kernel/wire/record/payload_bounds.hpp"
#include "scheduler/graph/workflow_run.hpp"
#include "scheduler/signal_delivery.hpp"
#include "scheduler/state_machine/launches.hpp"
#include "scheduler/tcb_records.hpp"
#include "scheduler/transition.hpp"
#include "util/saturating.hpp"

namespace tc::driver {

namespace {

// Byte cap on a runtime signal's summary; cut_at_character_boundary may return fewer bytes so that
// a multi-byte character is not split.
constexpr std::size_t kSignalSummaryBytes = 512;

std::string_view strategy_name(sched::ChildFailureStrategy strategy) {
  // Indexes the name table by the enumerator's numeric value, so the table needs one entry per
  // strategy, in declaration order.
  return sched::kChildFailureStrategyNames[static_cast<std::size_t>(strategy)];
}

// ---- deliver_signal

bool live_task(const sched::SemanticKernel* kernel, std::string_view task_id) {
  // Before genesis there is no kernel, so no task counts as live and any task-targeted signal is
  // refused.
  if (!kernel) return false;
  const sched::TaskControlBlock* block = sched::find_task(kernel->tasks.tasks, task_id);
  // The task must exist and have a live lifecycle; a task that has ended is treated like an
  // unknown one.
  return block && sched::lifecycle_is_live(block->lifecycle);
}

// A critical signal preempts; so does a high one asking for escalation at once when the
// signal policy escalates deadlines.
bool preempting(const LogicalSignal& signal, SignalUrgency urgency, const config::ResolvedOperationConfig& config) {
  if (urgency == SignalUrgency::Critical) return true;
  // Comparing against an engaged 0 means an absent escalate_after_ms never matches; only an
  // explicit zero asks for immediate escalation.
  return urgency == SignalUrgency::High && signal.escalate_after_ms == std::optional<std::uint64_t>{0} &&
         config.signal_policy.deadline_escalation;
}

// Validates the delivery in a fixed order before touching the kernel: root present, attempt
// nonzero, task target live, and preemption support when needed. Only after all of these pass is
// the signal handed over.
Result<obs::PlannedStep, KernelFault> deliver_signal(CanonicalDriver& driver, const KernelStepInput& input,
                                                StepScratch& scratch, const input::DeliverSignal& delivery) {
  TC_TRY(require_root(driver));
  // Attempt 0 is refused before any state is read or changed.
  if (delivery.attempt == 0) {
    return Err{KernelFault{FaultCode::MalformedEnvelope,
                           "delivery " + delivery.delivery_id.text() +
                               " carries attempt 0; attempts are 1-based, and a delivery that cannot say which "
                               "attempt it is cannot be told apart from a redelivery (§7.7)"}};
  }
  const LogicalSignal& signal = delivery.signal;
  // The kernel may not exist yet, so these pre-checks use a nullable pointer;
  // require_genesis_kernel is only called further down.
  sched::SemanticKernel* present = driver.kernel ? &*driver.kernel : nullptr;
  // Only a TaskTarget is checked here; signals addressed to the operation itself skip this check.
  if (const auto* target = std::get_if<TaskTarget>(&signal.target); target && !live_task(present, target->task_id.text())) {
    return Err{KernelFault{FaultCode::InvalidAuthority,
                           "signal " + signal.signal_id.text() + " targets task " + target->task_id.text() +
                               ", which this operation has no live attempt for; a signal addresses the operation or "
                               "one of its own logical tasks (§7.7)"}};
  }
  const SignalUrgency urgency = signal.urgency.value_or(SignalUrgency::Normal);
  // Preemption support matters only when the attempts ledger holds a child. With no children, a
  // critical signal is accepted even on a host that cannot preempt.
  const bool children_launched = present && !present->attempts.empty();
  if (preempting(signal, urgency, input.config) && children_launched &&
      !sched::host_supports(step_context(driver, input), HostEffectKind::PreemptTasks)) {
    return Err{sched::unsupported_effect_fault(HostEffectKind::PreemptTasks)};
  }
  // The input's observed time is the base for the escalation deadline computed in
  // runtime_signal_of.
  RuntimeSignal runtime = runtime_signal_of(signal, input.input.observed_at_ms);

  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // Tells the kernel whether any provider call is outstanding when the signal arrives.
  const bool provider_idle = kernel->provider_calls.empty();
  std::optional<sched::EffectRequest> request =
      sched::deliver_external_signal(*kernel, input.input.operation_id.text(), delivery.delivery_id.text(),
                                     delivery.attempt, std::move(runtime), provider_idle);
  sched::WaitKey key{sched::WaitKeyKind::Signal, signal.signal_id.text(), 0};
  // Wakes tasks waiting on this signal id; a runnable trace is recorded only when at least one
  // task actually woke.
  if (!sched::wake_waiting_tasks(kernel->tasks, key).empty()) sched::record_local_runnable_trace(*kernel);
  // The kernel asked nothing of the host, so the step is idle.
  if (!request) return idle_planned_step(driver);
  // scratch.effect_ordinal numbers any effects minted while planning, which keeps effect ids
  // distinct within the step.
  return plan_from_request(driver, input, std::move(request), driver.committed.root_kind, scratch.effect_ordinal);
}

// ---- child_completed

// The number after the attempt id's last ":": digits with an optional leading "+", within
// 32 bits.
std::optional<std::uint32_t> attempt_ordinal(std::string_view attempt_id) {
  // Examples: "t:3" gives 3, "t:+7" gives 7, "42" (no colon) gives 42, while "t:", "t:+", "t:3a"
  // and "t:4294967296" give nullopt.
  const std::size_t colon = attempt_id.rfind(':');
  std::string_view digits = colon == std::string_view::npos ? attempt_id : attempt_id.substr(colon + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the value is at most 2^32-1 before the next multiply and
    // value*10+9 cannot overflow 64 bits.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// What supervision decided: a relaunch ends the step with its planned spawn; otherwise the
// step goes on, with the failure ignored or not.
struct Supervised {
  // When engaged, the caller returns this step as is and does not join the child.
  std::optional<obs::PlannedStep> relaunch;
  // Meaningful only when relaunch is empty: true turns the failure into a completion before the
  // join.
  bool ignored = false;
};

// Records a failed attempt against its task and applies the parent's supervision policy. It
// relaunches the task when the strategy restarts and the restart budget is not spent. Otherwise it
// records the failure and reports whether the strategy ignores it.
Result<Supervised, KernelFault> supervise_failed_attempt(CanonicalDriver& driver, const KernelStepInput& input,
                                                         StepScratch& scratch, const input::ChildCompleted& completed) {
  const std::string& task_id = completed.task_id.text();
  const std::optional<std::uint32_t> ordinal = attempt_ordinal(completed.attempt_id.text());
  if (!ordinal) {
    return Err{KernelFault{FaultCode::InvalidAuthority,
                           "attempt " + completed.attempt_id.text() + " has no canonical ordinal"}};
  }
  // A failure without error text gets a fixed reason, so the recorded event and observation always
  // carry one.
  const std::string reason = completed.result.error.value_or("child attempt failed");
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  const sched::TaskControlBlock* block = sched::find_task(kernel->tasks.tasks, task_id);
  if (!block) return Err{KernelFault{FaultCode::InvalidAuthority, "unknown completed task " + task_id}};

  sched::SupervisionPolicy policy;  // propagate, no restart budget
  // A root task, or a task whose parent is not found, keeps this default, so it can never be
  // relaunched.
  policy.max_restarts.reset();
  if (block->parent_task_id) {
    if (const sched::TaskControlBlock* parent = sched::find_task(kernel->tasks.tasks, *block->parent_task_id)) {
      // The parent's policy, not the child's own, decides what happens to the child.
      policy = parent->plain.supervision;
    }
  }
  // Counts earlier relaunches from the task's own supervision events. For example, with
  // max_restarts 2 and two relaunched events already recorded, the third failure is not
  // relaunched.
  const auto relaunches = static_cast<std::uint64_t>(std::count_if(
      block->plain.supervision_events.begin(), block->plain.supervision_events.end(),
      [](const sched::SupervisionEvent& e) { return e.relaunched; }));
  const sched::ChildFailureStrategy strategy = policy.child_failure;
  // Restart and Retry both relaunch; they differ only in the flag relaunch_task receives.
  const bool restarts = strategy == sched::ChildFailureStrategy::Restart || strategy == sched::ChildFailureStrategy::Retry;

  if (restarts && policy.max_restarts && relaunches < *policy.max_restarts) {
    // Spawn support, the launch descriptor and the ordinal are all checked before any task state
    // changes, so a refusal leaves the task as it was.
    TC_TRY(require_spawn_support(input.config));
    const std::optional<sched::WorkflowRun>& run = kernel->workflow;
    const bool described = run && run->agent_index.contains(task_id);
    if (!described) {
      return Err{KernelFault{FaultCode::InvalidLifecycle,
                             "task " + task_id + " has no active workflow launch descriptor to relaunch"}};
    }
    // The relaunch uses ordinal + 1, which would wrap at the 32-bit maximum.
    if (*ordinal == std::numeric_limits<std::uint32_t>::max()) {
      return Err{KernelFault{FaultCode::InvalidLifecycle, "child attempt ordinal overflow"}};
    }
    const sched::StepContext step = step_context(driver, input);
    const obs::WorkflowSpawnInfo spawn = sched::materialize_workflow_node(*run, run->agent_index.at(task_id));
    // For example, failed attempt 3 is relaunched as attempt 4. The launch is built before any
    // mutation.
    TC_TRY_ASSIGN(effect::TaskLaunch launch, sched::build_task_launch(*kernel, step, spawn, *ordinal + 1));

    // Looked up again because block is a const pointer. This event is counted by the relaunch
    // tally at the next failure.
    sched::find_task(kernel->tasks.tasks, task_id)
        ->plain.supervision_events.push_back(sched::SupervisionEvent{reason, *ordinal, strategy, true, true});
    sched::relaunch_task(kernel->tasks, task_id, strategy == sched::ChildFailureStrategy::Restart);
    sched::mark_tasks_launching(kernel->tasks, {task_id});
    sched::push_kernel_observation(kernel->outbox,
                                   obs::KernelObservation{obs::ChildSupervised{kernel->plain.turn, task_id, *ordinal,
                                                                          std::string(strategy_name(strategy)), reason,
                                                                          true, true}});
    // The spawn effect is minted from the shared scratch ordinal, like every other effect in the
    // step.
    TC_TRY_ASSIGN(effect::KernelEffect spawn_effect,
                  syscall::mint_syscall_effect(step, effect::EffectKind{effect::SpawnTasksEffect{{std::move(launch)}, std::nullopt}},
                                               scratch.effect_ordinal));
    obs::PlannedStep planned = idle_planned_step(driver);
    // The idle step's disposition is replaced by the single spawn effect.
    planned.disposition = effect::StepDisposition{effect::EffectsDisposition{{std::move(spawn_effect)}}};
    return Supervised{std::move(planned), false};
  }

  // No relaunch, whether from the strategy or from a spent budget: the failure is recorded without
  // one and observed.
  sched::find_task(kernel->tasks.tasks, task_id)
      ->plain.supervision_events.push_back(sched::SupervisionEvent{reason, *ordinal, strategy, true, false});
  sched::push_kernel_observation(kernel->outbox,
                                 obs::KernelObservation{obs::ChildSupervised{kernel->plain.turn, task_id, *ordinal,
                                                                        std::string(strategy_name(strategy)), reason,
                                                                        true, false}});
  // Only Ignore reports the failure as ignored; every other strategy, including a restart strategy
  // whose budget ran out, leaves it a failure.
  return Supervised{std::nullopt, strategy == sched::ChildFailureStrategy::Ignore};
}

// Runs the child's requests for its parent in order; refusals are told to the model and
// the step goes on. Returns the effects of the accepted requests, in request order.
std::vector<effect::KernelEffect> execute_parent_requests(CanonicalDriver& driver, const KernelStepInput& input,
                                                  StepScratch& scratch, const input::ChildCompleted& completed) {
  // Executes each parent request as a syscall attributed to the child attempt. Accepted requests
  // contribute their effects, which are also noted on the kernel. Rejections and faults are
  // recorded as control rejections instead of failing the step.
  std::vector<effect::KernelEffect> effects;
  const std::string& task_id = completed.task_id.text();
  for (std::size_t i = 0; i < completed.parent_requests.size(); ++i) {
    const effect::SyscallCausation causation{
        effect::ChildAttemptCausation{completed.task_id, completed.attempt_id, static_cast<std::uint32_t>(i)}};
    syscall::SyscallDriverState state = syscall_state(driver);
    const syscall::SyscallResult result = syscall::execute_syscall(state, step_context(driver, input), causation,
                                                                   completed.parent_requests[i], scratch.effect_ordinal);
    // The kernel can be absent; accepted effects are still collected, and only the per-effect
    // noting is skipped.
    sched::SemanticKernel* kernel = driver.kernel ? &*driver.kernel : nullptr;
    if (const syscall::SyscallOutcome* outcome = result.outcome()) {
      effects.insert(effects.end(), outcome->effects.begin(), outcome->effects.end());
      if (kernel) {
        for (const effect::KernelEffect& e : outcome->effects)
          sched::note_published_effect(*kernel, e.effect_id.text(), effect::effect_kind_of(e.effect));
      }
    } else if (const syscall::SyscallRejection* rejection = result.rejection()) {
      // A rejection without its own subject is attributed to the completed task.
      sched::record_control_rejection(kernel, rejection->reason, rejection->subject.value_or(task_id),
                                      std::string(rejection->operation));
    } else {
      // A fault from one request does not abort the loop. It is recorded, e.g. "request 2 refused:
      // …", and later requests still run.
      sched::record_control_rejection(kernel, "request " + std::to_string(i) + " refused: " + result.fault()->message,
                                      task_id, "parent_request");
    }
  }
  return effects;
}

// Checks the completion against the attempts ledger, supervises a failure, checks join bounds, and
// wakes tasks waiting on the child. It then drops the ledger entry, runs parent requests, joins
// the completion and merges the requested effects into the planned step.
Result<obs::PlannedStep, KernelFault> complete_child(CanonicalDriver& driver, const KernelStepInput& input,
                                                StepScratch& scratch, const input::ChildCompleted& completed) {
  TC_TRY(require_root(driver));
  const std::string& task_id = completed.task_id.text();
  const std::string* launched = nullptr;
  if (driver.kernel) {
    if (auto it = driver.kernel->attempts.find(task_id); it != driver.kernel->attempts.end()) launched = &it->second;
  }
  // The attempt id must equal the ledger's entry exactly. Because the entry is erased after a
  // successful join, a duplicate completion is refused here.
  if (!launched || *launched != completed.attempt_id.text()) {
    return Err{KernelFault{FaultCode::InvalidAuthority,
                           "task " + task_id + " has attempt " + (launched ? *launched : std::string("none")) +
                               " in this kernel, but the completion names " + completed.attempt_id.text() +
                               "; a host does not mint or rewrite child identity (§10.4)"}};
  }

  // The join uses this copy, which an ignored failure rewrites; parent requests still use the
  // completion as received.
  input::ChildCompleted seen = completed;
  if (completed.result.status == effect::ChildStatus::Failed) {
    TC_TRY_ASSIGN(Supervised supervised, supervise_failed_attempt(driver, input, scratch, completed));
    // A relaunch ends the step before waiters are woken, the ledger entry is erased or parent
    // requests run.
    if (supervised.relaunch) return std::move(*supervised.relaunch);
    if (supervised.ignored) {
      // An ignored failure is joined as a completion, with its error cleared.
      seen.result.status = effect::ChildStatus::Completed;
      seen.result.error.reset();
    }
  }
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  sched::ChildCompletedEvent completion = child_completion_from_result(seen);
  // Checked before waking waiters or erasing the ledger entry, so an oversized result leaves both
  // untouched.
  TC_TRY(check_child_join_bounds(completion));

  // Unlike signal delivery, no runnable trace is recorded here.
  sched::wake_waiting_tasks(kernel->tasks, sched::WaitKey{sched::WaitKeyKind::Child, task_id, 0});
  kernel->attempts.erase(task_id);
  std::vector<effect::KernelEffect> requested = execute_parent_requests(driver, input, scratch, completed);

  // Fetched again after the parent requests have run through the driver.
  TC_TRY_ASSIGN(kernel, require_genesis_kernel(driver));
  // The outbox is set aside so the event's observations can be appended after those already
  // queued; both stay in order even if planning fails.
  std::vector<obs::KernelObservation> earlier = std::move(kernel->outbox);
  kernel->outbox.clear();
  sched::EffectRequest next = sched::apply_kernel_event(*kernel, sched::KernelEvent{std::move(completion)});
  Result<obs::PlannedStep, KernelFault> planned =
      plan_from_request(driver, input, std::move(next), driver.committed.root_kind, scratch.effect_ordinal);
  earlier.insert(earlier.end(), std::make_move_iterator(kernel->outbox.begin()),
                 std::make_move_iterator(kernel->outbox.end()));
  kernel->outbox = std::move(earlier);
  // A planning error is returned with the outbox already restored.
  if (!planned) return planned;
  if (requested.empty()) return planned;

  // Requested effects can only be merged into an effects disposition; any other disposition with
  // pending requested effects is a fault.
  auto* effects = std::get_if<effect::EffectsDisposition>(&planned->disposition);
  if (!effects) {
    return Err{KernelFault{FaultCode::InvalidLifecycle,
                           "a completion that terminates the operation cannot also publish the effects its parent "
                           "requests asked for (§7.12)"}};
  }
  // Requested effects go first. For example, requested [A, B] and planned [C] give [A, B, C].
  requested.insert(requested.end(), std::make_move_iterator(effects->effects.begin()),
                   std::make_move_iterator(effects->effects.end()));
  effects->effects = std::move(requested);
  return planned;
}

}  // namespace

// Text within the limit is returned whole. Otherwise the cut moves back past UTF-8 continuation
// bytes (10xxxxxx) at the cut position. For example, "aé" (61 C3 A9) with max_bytes 2 sees A9 at
// index 2, backs up to 1 and returns "a". With max_bytes 0 the result is empty.
std::string cut_at_character_boundary(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

RuntimeSignal runtime_signal_of(const LogicalSignal& signal, std::uint64_t observed_at_ms) {
  RuntimeSignal runtime;
  runtime.id = signal.signal_id.text();
  runtime.source = signal.source.value_or(SignalSource::Custom);
  runtime.urgency = signal.urgency.value_or(SignalUrgency::Normal);
  if (signal.payload.is_null()) {
    // A null payload uses the signal id as its summary, without applying the byte cap.
    runtime.plain.summary = signal.signal_id.text();
  } else if (signal.payload.is_string()) {
    runtime.plain.summary = cut_at_character_boundary(signal.payload.as_string(), kSignalSummaryBytes);
  } else {
    runtime.plain.summary = cut_at_character_boundary(json::to_compact_json(signal.payload), kSignalSummaryBytes);
  }
  runtime.plain.payload = signal.payload;
  runtime.plain.dedupe_key = signal.dedupe_key;
  // Without escalate_after_ms the runtime deadline is left unset.
  if (signal.escalate_after_ms) runtime.plain.deadline_ms = saturating_add(observed_at_ms, *signal.escalate_after_ms);
  return runtime;
}

sched::ChildCompletedEvent child_completion_from_result(const input::ChildCompleted& completed) {
  const input::ChildResult& result = completed.result;
  const bool cancelled = result.status == effect::ChildStatus::Cancelled;
  sched::LoopResult loop;
  // Maps the three child statuses to loop terminations: Completed to Completed, Failed to Error,
  // Cancelled to UserAbort.
  switch (result.status) {
    case effect::ChildStatus::Completed: loop.termination = LoopTermination::Completed; break;
    case effect::ChildStatus::Failed: loop.termination = LoopTermination::Error; break;
    case effect::ChildStatus::Cancelled: loop.termination = LoopTermination::UserAbort; break;
  }
  if (result.output) loop.final_message = CoreMessage{MessageRole::Assistant, Content{*result.output}, {}};
  // A cancelled child contributes no usage. Otherwise, for example, input 100 and output 50 with
  // no total gives 150 tokens.
  if (!cancelled && result.usage) {
    const input::UsageFacts& usage = *result.usage;
    loop.total_tokens_used = usage.total_tokens
                                 ? *usage.total_tokens
                                 : saturating_add(usage.input_tokens.value_or(0), usage.output_tokens.value_or(0));
    loop.turns_used = usage.turns.value_or(0);
  }
  return sched::ChildCompletedEvent{completed.task_id.text(), completed.attempt_id.text(), std::move(loop), {},
                                    result.error};
}

Status<KernelFault> check_child_join_bounds(const sched::ChildCompletedEvent& completion) {
  // Bounds are checked on the serialized join result the kernel would keep, not on the raw host
  // input.
  const json::Json join = sched::write_sub_agent_result(sched::SubAgentResult{completion.task_id, completion.result});
  if (Status<std::string> bounded = wire::check_payload_bounds(join, 1); !bounded) {
    return Err{KernelFault{FaultCode::MalformedEnvelope, "child completion of task " + completion.task_id +
                                                             " exceeds the payload bounds: " + bounded.error()}};
  }
  return Ok{};
}

Result<obs::PlannedStep, KernelFault> apply_external_event(CanonicalDriver& driver, const KernelStepInput& input,
                                                      StepScratch& scratch, const input::ExternalEvent& event) {
  // Any event that is not a signal delivery is handled as a child completion.
  if (const auto* delivery = std::get_if<input::DeliverSignal>(&event)) return deliver_signal(driver, input, scratch, *delivery);
  return complete_child(driver, input, scratch, std::get<input::ChildCompleted>(event));
}

}  // namespace tc::driver
