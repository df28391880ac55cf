/*
 * Answers inputs the journal already holds and checks that a repeat agrees with what was accepted,
 * reading the runtime's journal view and changing nothing. replay_answer rebuilds the committed
 * plan's step digest and compares it with the record, or answers from the record alone when a
 * checkpoint covers its step. check_cancellation and check_effect_resolution first compare a
 * digest of the new command or outcome with the accepted one, then find the deciding record
 * through committed_record, falling back to covered_answer when the record is gone. The
 * pending-effect helpers expose the view's pending_effects map to the driver as lookups, pointer
 * lists or copies.
 */
#include "runtime/kernel/wire/transaction/replay.hpp"

#include "runtime/kernel/wire/effect/resolution.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"

namespace tc::transaction {

namespace {

// False when no checkpoint exists; otherwise inclusive, so coverage 10 covers step 10 but not step
// 11.
bool covered_by_checkpoint(const CanonicalRuntime& runtime, std::uint64_t step_seq) {
  return runtime.view.checkpoint_coverage && step_seq <= *runtime.view.checkpoint_coverage;
}

// The committed record of an input of the bound operation.
const KernelRecord* committed_record(const CanonicalRuntime& runtime, const wire::InputId& input_id) {
  // Before genesis no operation is bound, so there is no key to look up and no record is found.
  if (!runtime.view.operation) return nullptr;
  auto it = runtime.view.committed_records.find({runtime.view.operation->text(), input_id.text()});
  // The pointer refers to the record the view's entry holds; it is not a copy.
  return it == runtime.view.committed_records.end() ? nullptr : it->second.get();
}

}  // namespace

// Uses only the accepted-input state, so it still answers once the record itself is gone; the
// answer has no plan and no record. With coverage 10, an input accepted at step 7 answers its
// recorded digest and step 7, while step 12 or no checkpoint at all gives none.
std::optional<ReplayedOutcome> covered_answer(const JournalView& view, const std::string& input_id) {
  std::optional<state::AcceptedInputState> accepted = view.accepted_inputs.find(input_id);
  if (!accepted || !view.checkpoint_coverage || accepted->step_seq > *view.checkpoint_coverage) return std::nullopt;
  // `accepted` is a local value returned by find, so its digest can be moved out.
  return ReplayedOutcome{nullptr, std::move(accepted->record_digest), std::nullopt, accepted->step_seq};
}

Result<ReplayedOutcome, KernelFault> replay_answer(const CanonicalRuntime& runtime, const KernelRecord& record) {
  // Plans are keyed by input id alone, unlike committed records, which also carry the operation.
  auto plan = runtime.view.committed_plans.find(record.input_id.text());
  if (plan != runtime.view.committed_plans.end()) {
    // The digest of the step's canonical text, hashed as it is written.
    auto digest = effect::planned_step_digest(*plan->second);
    // A failure to rebuild the digest is turned into a kernel fault rather than treated as a
    // mismatch.
    if (!digest) return Err{wire::record_error_to_fault(digest.error())};
    const wire::Digest& rebuilt = *digest;
    // A stored plan that no longer hashes to the digest the record froze is reported with both
    // digests, so the caller never replays a step that differs from the journal.
    if (rebuilt != record.step_digest)
      return Err{
          KernelFault{wire::FaultCode::RecordCorrupted,
                      wire::fill_message("record {} step {}: the rebuilt step hashes to {}, but the record froze {}",
                                         {record.operation_id.text(), std::to_string(record.step_seq), rebuilt.text(),
                                          record.step_digest.text()})}};
    // The answer shares the stored plan and carries a copy of the record.
    return ReplayedOutcome{plan->second, record.record_digest, record, record.step_seq};
  }
  // Without a plan, only a checkpoint-covered step can be answered, and then from the record
  // alone.
  if (covered_by_checkpoint(runtime, record.step_seq))
    return ReplayedOutcome{nullptr, record.record_digest, record, record.step_seq};
  // A record this runtime holds but neither replayed nor covers by a checkpoint cannot be
  // reproduced.
  return Err{KernelFault{
      wire::FaultCode::RecordCorrupted,
      wire::fill_message("the journal holds record {} at step {} for input {}, but this runtime has not "
                         "replayed it and cannot reproduce its step; rebuild from the journal first",
                         {record.record_digest.text(), std::to_string(record.step_seq), record.input_id.text()})}};
}

ReplayCheck check_cancellation(const CanonicalRuntime& runtime, const effect::CancelCommand& command) {
  const auto& accepted = runtime.view.accepted_cancellation;
  // An empty optional means no cancellation was accepted yet, so prepare continues.
  if (!accepted) return std::optional<ReplayedOutcome>{};
  auto digest = effect::digest_cancel_command(command);
  if (!digest) return Err{std::move(digest).error()};
  // Same digest means the same command repeated and is answered from the record; any other command
  // conflicts.
  if (*digest != accepted->command_digest)
    return Err{
        KernelFault{wire::FaultCode::DuplicateInputConflict,
                    wire::fill_message("this operation committed a different cancellation at step {}; a cancel is not "
                                       "re-decided once the terminal it produced exists",
                                       {std::to_string(accepted->step_seq)})}};
  const KernelRecord* record = committed_record(runtime, accepted->input_id);
  // The record can be missing after a checkpoint; the accepted input's digest and step answer if
  // covered, otherwise the journal is inconsistent.
  if (!record) {
    if (auto answer = covered_answer(runtime.view, accepted->input_id.text())) return answer;
    return Err{KernelFault{
        wire::FaultCode::RecordCorrupted,
        wire::fill_message("this operation was cancelled by input {} at step {}, but the journal has no such "
                           "record",
                           {accepted->input_id.text(), std::to_string(accepted->step_seq)})}};
  }
  TC_TRY_ASSIGN(ReplayedOutcome answer, replay_answer(runtime, *record));
  return std::optional<ReplayedOutcome>{std::move(answer)};
}

ReplayCheck check_effect_resolution(const CanonicalRuntime& runtime, const wire::EffectId& effect_id,
                                    const effect::EffectOutcome& outcome, std::optional<wire::Digest>* outcome_digest) {
  // Computed before any lookup so `outcome_digest` is filled even when the effect is pending and
  // prepare goes on; the commit later records that digest.
  auto digest = effect::digest_effect_outcome(outcome);
  if (!digest) return Err{std::move(digest).error()};
  if (outcome_digest) *outcome_digest = *digest;

  // An already resolved effect accepts only the identical outcome again, which replays the
  // resolving record.
  if (const std::optional<state::ResolvedEffectState> resolved = runtime.view.resolved_effects.find(effect_id.text())) {
    const state::ResolvedEffectState& state = *resolved;
    if (*digest != state.outcome_digest)
      return Err{KernelFault{wire::FaultCode::UnexpectedEffectOutcome,
                             wire::fill_message("effect {} was already resolved at step {} with a different outcome",
                                                {effect_id.text(), std::to_string(state.step_seq)})}};
    const KernelRecord* record = committed_record(runtime, state.input_id);
    if (!record) {
      if (auto answer = covered_answer(runtime.view, state.input_id.text())) return answer;
      return Err{KernelFault{
          wire::FaultCode::RecordCorrupted,
          wire::fill_message("effect {} is resolved by input {} at step {}, but the journal has no such record",
                             {effect_id.text(), state.input_id.text(), std::to_string(state.step_seq)})}};
    }
    TC_TRY_ASSIGN(ReplayedOutcome answer, replay_answer(runtime, *record));
    return std::optional<ReplayedOutcome>{std::move(answer)};
  }

  const effect::KernelEffect* pending = find_pending_effect(runtime, effect_id);
  // An effect that is neither resolved nor pending is refused; a withdrawn one gets a message
  // naming its step and reason.
  if (!pending) {
    if (auto withdrawn = runtime.view.withdrawn_effects.find(effect_id.text());
        withdrawn != runtime.view.withdrawn_effects.end())
      return Err{KernelFault{wire::FaultCode::UnexpectedEffectOutcome,
                             wire::fill_message("effect {} was withdrawn at step {} ({}); the kernel no longer waits on it",
                                                {effect_id.text(), std::to_string(withdrawn->second.step_seq),
                                                 withdrawn->second.reason})}};
    return Err{KernelFault{wire::FaultCode::UnexpectedEffectOutcome,
                           wire::fill_message("effect {} is not pending; the kernel is not waiting on it", {effect_id.text()})}};
  }
  // Only a success is checked against the effect's kind; other outcomes pass straight through.
  if (const auto* succeeded = std::get_if<effect::EffectSucceeded>(&outcome)) {
    // The n-th effect kind is answered by the n-th success kind.
    const std::size_t expected = pending->effect.index();
    // The kinds pair by variant index: an effect at index 2 needs a success result at index 2, and
    // a mismatch names the expected kind from kEffectSuccessNames.
    if (succeeded->result.index() != expected)
      return Err{KernelFault{wire::FaultCode::UnexpectedEffectOutcome,
                             wire::fill_message("effect {} expects a {} resolution, got {}",
                                                {effect_id.text(), effect::kEffectSuccessNames[expected],
                                           effect::effect_success_name(succeeded->result)})}};
    // A matching kind is further checked against the pending effect's contents.
    TC_TRY(effect::check_outcome_fits_effect(*pending, succeeded->result));
  }
  // Continue: the outcome is new and fits a pending effect.
  return std::optional<ReplayedOutcome>{};
}

const effect::KernelEffect* find_pending_effect(const JournalView& view, const wire::EffectId& effect_id) {
  // The lookup goes by the id's view of its text.
  return view.pending_effects.find(effect_id.view());
}

// Excludes by pointer identity, so `matched` must point into the view's own map; a null `matched`
// keeps every entry.
std::vector<const effect::KernelEffect*> other_pending_effects(const JournalView& view, const effect::KernelEffect* matched) {
  std::vector<const effect::KernelEffect*> out;
  out.reserve(view.pending_effects.size());
  for (const auto& entry : view.pending_effects) {
    if (&entry.second != matched) out.push_back(&entry.second);
  }
  return out;
}

const effect::KernelEffect* find_pending_effect(const CanonicalRuntime& runtime, const wire::EffectId& effect_id) {
  return find_pending_effect(runtime.view, effect_id);
}

// Passes pointers into the view rather than copies, in the map's iteration order.
void append_pending_effects_json(const JournalView& view, std::string& out) {
  std::vector<const effect::KernelEffect*> effects;
  effects.reserve(view.pending_effects.size());
  for (const auto& entry : view.pending_effects) effects.push_back(&entry.second);
  effect::append_pending_effects_json(std::move(effects), out);
}

std::vector<effect::KernelEffect> collect_pending_effects(const JournalView& view, const std::optional<wire::EffectId>& leave_out) {
  std::vector<effect::KernelEffect> out;
  out.reserve(view.pending_effects.size());
  for (const auto& [id, effect] : view.pending_effects) {
    // Compared by text; without `leave_out` every pending effect is copied.
    if (leave_out && leave_out->text() == id) continue;
    out.push_back(effect);
  }
  return out;
}

std::vector<effect::KernelEffect> collect_pending_effects(const CanonicalRuntime& runtime,
                                                  const std::optional<wire::EffectId>& leave_out) {
  return collect_pending_effects(runtime.view, leave_out);
}

}  // namespace tc::transaction
