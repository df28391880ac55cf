/*
 * Keeps the runtime's journal view in step with each committed record. `apply_committed_step`
 * captures the tail usage first, then binds the operation and genesis, and applies what the
 * input's kind changes (configuration, start, resolution, cancellation). It then removes withdrawn
 * effects, then either publishes the plan's effects as pending or records its terminal, and
 * finally files the plan, record, accepted input, tail entry and head. `PendingEffects` keeps its
 * shared effects in one vector sorted by id bytes, and every lookup goes through the same binary
 * search. `keep_committed_record` indexes records under string views into the record itself, so a
 * replacement must swap key and value together.
 */
#include "runtime/kernel/wire/transaction/journal_view.hpp"

#include <algorithm>

#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/effect/cancel.hpp"
#include "runtime/kernel/wire/effect/resolution.hpp"
#include "runtime/kernel/wire/transaction/tail.hpp"
#include "util/invariant.hpp"

namespace tc::transaction {

// Computed once, on the first call, from the default operation configuration; each call returns a
// copy.
TailBounds default_tail_bounds() {
  static const TailBounds bounds = config::default_operation_config().recovery_policy.tail_bounds;
  return bounds;
}

// Indexing by the enum's underlying value assumes its seven lifecycles run from zero in exactly
// this order.
std::string_view lifecycle_display_name(effect::OperationLifecycle lifecycle) {
  static constexpr std::string_view names[] = {"Created",   "Configured", "Running", "Suspended",
                                               "Completed", "Cancelled",  "Failed"};
  return names[static_cast<std::size_t>(lifecycle)];
}

// Binary search over the sorted vector: it returns the first effect whose id bytes are not less
// than `effect_id`. The result is correct only while `effects_` stays ascending.
std::vector<SharedKernelEffect>::const_iterator PendingEffects::lower_bound(std::string_view effect_id) const {
  return std::lower_bound(effects_.begin(), effects_.end(), effect_id,
                          [](const SharedKernelEffect& e, std::string_view id) { return e->effect_id.view() < id; });
}

// Adding "b" to ids "a","c" lands `at` on "c", so "b" is inserted before it and the order holds.
// Adding "c" again replaces the shared pointer in place.
void PendingEffects::insert_or_assign(SharedKernelEffect effect) {
  const auto at = lower_bound(effect->effect_id.view());
  // Turns the const iterator from `lower_bound` into a mutable one by its offset from the start.
  const auto pos = effects_.begin() + (at - effects_.cbegin());
  if (pos != effects_.end() && (*pos)->effect_id.view() == effect->effect_id.view()) *pos = std::move(effect);
  else effects_.insert(pos, std::move(effect));
}

// An id that is not pending leaves the vector unchanged.
void PendingEffects::erase(std::string_view effect_id) {
  const auto at = lower_bound(effect_id);
  if (at != effects_.end() && (*at)->effect_id.view() == effect_id) effects_.erase(at);
}

const effect::KernelEffect* PendingEffects::find(std::string_view effect_id) const {
  const auto at = lower_bound(effect_id);
  return at != effects_.end() && (*at)->effect_id.view() == effect_id ? at->get() : nullptr;
}

// A missing id fails the invariant rather than returning null.
const effect::KernelEffect& PendingEffects::at(std::string_view effect_id) const {
  const effect::KernelEffect* effect = find(effect_id);
  TC_INVARIANT(effect != nullptr, "no pending effect has this id");
  return *effect;
}

// The four-iterator `std::equal` also requires equal lengths. Identical pointers count as equal
// without comparing the effects.
bool operator==(const PendingEffects& a, const PendingEffects& b) {
  return std::equal(a.effects_.begin(), a.effects_.end(), b.effects_.begin(), b.effects_.end(),
                    [](const SharedKernelEffect& x, const SharedKernelEffect& y) { return x == y || *x == *y; });
}

namespace {

// Step 4 of the apply: what the input's own kind changes.
Status<KernelFault> apply_input_kind(JournalView& view, const KernelRecord& record, const input::NormalizedInput& input,
                                     std::optional<wire::Digest>&& outcome_digest) {
  // A configuration replaces the tail bounds and the frozen configuration and moves the lifecycle
  // to Configured.
  if (const auto* configure = std::get_if<config::ResolvedConfiguration>(&input.input)) {
    view.tail_bounds = configure->config.recovery_policy.tail_bounds;
    view.resolved_config = configure->config;
    view.lifecycle = effect::OperationLifecycle::Configured;
  } else if (std::holds_alternative<input::StartOperation>(input.input)) {
    view.lifecycle = effect::OperationLifecycle::Running;
  } else if (const auto* resolve = std::get_if<input::ResolveEffect>(&input.input)) {
    // Erasing first means a resolution of an id that is no longer pending still records its
    // outcome below.
    view.pending_effects.erase(resolve->effect_id.text());
    // A digest the caller supplied is used as given; otherwise the outcome is digested here, and a
    // failure returns before the resolution is recorded.
    if (!outcome_digest) {
      auto digest = effect::digest_effect_outcome(resolve->outcome);
      if (!digest) return Err{std::move(digest).error()};
      outcome_digest = std::move(*digest);
    }
    view.resolved_effects.insert_or_assign(
        state::ResolvedEffectState{resolve->effect_id, std::move(*outcome_digest), record.input_id, record.step_seq});
  } else if (const auto* control = std::get_if<input::HostControl>(&input.input)) {
    // Of the host controls, only a cancel command changes state: its digest and the accepting step
    // become the accepted cancellation.
    if (const auto* cancel = std::get_if<effect::CancelCommand>(&control->command)) {
      auto digest = effect::digest_cancel_command(*cancel);
      if (!digest) return Err{std::move(digest).error()};
      view.accepted_cancellation = state::AcceptedCancellationState{std::move(*digest), record.input_id, record.step_seq};
    }
  }
  return Ok{};
}

// Any terminal other than Cancelled or Failed counts as Completed.
effect::OperationLifecycle lifecycle_after(const effect::KernelTerminal& terminal) {
  if (std::holds_alternative<effect::CancelledTerminal>(terminal)) return effect::OperationLifecycle::Cancelled;
  if (std::holds_alternative<effect::FailedTerminal>(terminal)) return effect::OperationLifecycle::Failed;
  return effect::OperationLifecycle::Completed;
}

}  // namespace

void keep_committed_record(CommittedRecords& records, SharedKernelRecord record) {
  // The key views the new record's own ids, so it stays valid for as long as the map holds that
  // record.
  const CommittedRecordKey key{record->operation_id.view(), record->input_id.view()};
  // `try_emplace` leaves an existing value in place, so a duplicate key needs the removal below.
  auto [at, inserted] = records.try_emplace(key, record);
  if (inserted) return;
  // The key in place views the record it replaces: both go, then the new pair comes in.
  records.erase(at);
  records.emplace(key, std::move(record));
}

// A configure input is planned against its own configuration. Before any configure, the view's
// configuration is returned as it stands.
config::SharedConfig step_configuration(const JournalView& view, const input::NormalizedInput& input) {
  if (const auto* configure = std::get_if<config::ResolvedConfiguration>(&input.input)) return configure->config;
  return view.resolved_config;
}

Result<AppliedStep, KernelFault> apply_committed_step(JournalView& view, const KernelRecord& record,
                                                      const obs::PlannedStep& planned_step, const input::NormalizedInput& input,
                                                      std::uint64_t record_length) {
  // Copies the record, plan and input into shared ownership and delegates to the overload that
  // keeps them.
  return apply_committed_step(view, std::make_shared<const KernelRecord>(record),
                              std::make_shared<const obs::PlannedStep>(planned_step), input::NormalizedInput(input), record_length);
}

Result<AppliedStep, KernelFault> apply_committed_step(JournalView& view, SharedKernelRecord shared_record,
                                                      SharedPlannedStep shared_step, input::NormalizedInput&& input,
                                                      std::uint64_t record_length,
                                                      std::optional<wire::Digest> outcome_digest) {
  const KernelRecord& record = *shared_record;
  const obs::PlannedStep& planned_step = *shared_step;
  // Captured before any change, so the bound checks at the end compare the tail as it was before
  // this step.
  const TailUsage before = view.tail.usage();
  const bool within_old_bounds = tail_within_bounds(before, view.tail_bounds);

  // Only the first applied record binds the operation; later records do not change it.
  if (!view.operation) view.operation = record.operation_id;
  // A record with no predecessor digest is the genesis.
  if (!record.previous_record_digest) view.genesis_digest = record.record_digest;

  TC_TRY(apply_input_kind(view, record, input, std::move(outcome_digest)));

  // The effects the step withdrew leave the pending ones before it publishes its own.
  for (const obs::KernelObservation& observation : planned_step.observations) {
    const auto* withdrawn = std::get_if<obs::EffectWithdrawn>(&observation);
    if (!withdrawn) continue;
    // An id that does not parse fails as a malformed envelope. Withdrawals earlier in this loop
    // are already applied by then.
    auto id = wire::EffectId::parse(withdrawn->effect_id);
    if (!id) return Err{KernelFault{wire::FaultCode::MalformedEnvelope, id.error().message}};
    view.pending_effects.erase(withdrawn->effect_id);
    view.withdrawn_effects.insert_or_assign(withdrawn->effect_id,
                                            state::WithdrawnEffectState{std::move(*id), record.step_seq, withdrawn->reason});
  }
  if (const auto* effects = std::get_if<effect::EffectsDisposition>(&planned_step.disposition)) {
    for (const effect::KernelEffect& effect : effects->effects) {
      // Held inside the shared plan, which the view keeps alive as long as the effect.
      view.pending_effects.insert_or_assign(SharedKernelEffect(shared_step, &effect));
      if (const auto* spawn = std::get_if<effect::SpawnTasksEffect>(&effect.effect)) {
        // Each launched task's token is recorded with the publishing step.
        for (const effect::TaskLaunch& launch : spawn->tasks) view.launch_tokens.insert_or_assign(state::LaunchTokenState{launch.launch_token, record.step_seq});
      }
    }
  } else {
    // Any disposition other than effects is read as a terminal.
    const auto& terminal = std::get<effect::TerminalDisposition>(planned_step.disposition).terminal;
    // A second terminal fails before anything from it is written. The input-kind and withdrawal
    // changes above remain.
    if (view.terminal) return Err{KernelFault{wire::FaultCode::InvalidLifecycle, "this operation has already committed a terminal"}};
    view.terminal = terminal;
    view.lifecycle = lifecycle_after(terminal);
    // A terminal leaves no effect pending.
    view.pending_effects.clear();
  }

  view.last_observed_at_ms = input.observed_at_ms;
  view.committed_plans.insert_or_assign(record.input_id.text(), std::move(shared_step));
  insert_accepted_input(view.accepted_inputs, record.input_id, record.step_seq, record.record_digest);
  view.tail.push_back(std::move(input), record.record_digest, record.step_seq, record_length);
  // Assigned member by member, so that the head's strings keep their storage.
  if (view.head) {
    view.head->operation_id = record.operation_id;
    view.head->record_digest = record.record_digest;
    view.head->step_seq = record.step_seq;
  } else {
    view.head = JournalHead{record.operation_id, record.record_digest, record.step_seq};
  }
  // Read before `shared_record` is moved into the index.
  const std::uint64_t step_seq = record.step_seq;
  keep_committed_record(view.committed_records, std::move(shared_record));

  // A configure_operation replaces the bounds: the tail must have been below the new ones
  // too, so that a bound of zero (never below) gives no advice even at genesis.
  const bool was_within_bounds = within_old_bounds && tail_within_bounds(before, view.tail_bounds);
  // Advice needs the tail to have been below both the old and the new bounds, and then measures it
  // after this entry. Per `CheckpointAdvice`, 511 records before and 512 after against a
  // 512-record bound counts as a crossing.
  return AppliedStep{decide_checkpoint_advice(was_within_bounds, view.tail.usage(), view.tail_bounds, step_seq), step_seq};
}

}  // namespace tc::transaction
