/*
 * Rebuilds an operation's journal view and driver by planning and committing its inputs again.
 * From a checkpoint, the claims are rechecked, the logical state is restored into a driver, a view
 * is built from the transition state, and the recaptured state must hash to the state digest
 * before the tail inputs and then the records are replayed. From genesis, the whole record chain
 * is checked first and each record is then replayed. Both paths go through `replay_transition`,
 * which relinks each record after the view's head and requires the durable digest, and both tally
 * their work into the result's cost.
 */
#include "runtime/kernel/wire/checkpoint/replay.hpp"

#include <limits>
#include <string>
#include <utility>

#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/driver/projection/kernel_state.hpp"
#include "runtime/kernel/wire/driver/restore/kernel_state.hpp"
#include "runtime/kernel/wire/journal/canonical_input.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/transaction/record_link.hpp"
#include "runtime/kernel/wire/transaction/replay.hpp"

namespace tc::checkpoint {

using wire::KernelRecord;

namespace {

// A broken chain met while replaying is a corrupted journal, not a conflict of this runtime.
KernelFault replay_chain_fault(const wire::RecordChainError& error) {
  // Only a broken link becomes record_corrupted here; every other chain error keeps the fault
  // `record_error_to_fault` gives it.
  if (error.kind == wire::RecordChainError::Kind::ChainBroken) return KernelFault{wire::FaultCode::RecordCorrupted, error.message};
  return wire::record_error_to_fault(error);
}

// The journal view a checkpoint describes: its identity, its base record as the head, and
// the transition state's bookkeeping; the tail is empty and the prepare count 0.
transaction::JournalView view_from_checkpoint(const CheckpointProjection& checkpoint, CommittedRecordIndex index) {
  const CheckpointCandidate& body = checkpoint.body;
  const state::TransitionState& transition = body.logical_state.transition;
  transaction::JournalView view;
  view.operation = body.operation_id;
  view.genesis_digest = body.genesis_digest;
  view.resolved_config = transition.resolved_config;
  view.tail_bounds = transition.resolved_config.recovery_policy.tail_bounds;
  // The base record stands as head, so the first tail input is replayed as step base_step_seq + 1
  // and links to base_record_digest.
  view.head = transaction::JournalHead{body.operation_id, body.base_record_digest, body.base_step_seq};
  view.lifecycle = transition.lifecycle;
  view.last_observed_at_ms = transition.last_observed_at_ms;
  // Coverage is the base step, because the tail inputs are replayed onto this view rather than
  // being already covered by it.
  view.checkpoint_coverage = body.base_step_seq;
  view.terminal = transition.terminal;
  // Lists become maps by key; of entries sharing a key the last one stays.
  for (const effect::KernelEffect& effect : transition.pending_effects)
    view.pending_effects.insert_or_assign(effect);
  for (const state::ResolvedEffectState& resolved : transition.resolved_effects)
    view.resolved_effects.insert_or_assign(resolved);
  for (const state::WithdrawnEffectState& withdrawn : transition.withdrawn_effects)
    view.withdrawn_effects.insert_or_assign(withdrawn.effect_id.text(), withdrawn);
  for (const state::LaunchTokenState& token : transition.launch_tokens)
    view.launch_tokens.insert_or_assign(token);
  for (const state::AcceptedInputState& accepted : transition.accepted_inputs)
    view.accepted_inputs.insert_or_assign(accepted);
  view.accepted_cancellation = transition.accepted_cancellation;
  view.committed_records = std::move(index);
  return view;
}

Result<ReplayedOperation, KernelFault> replay_from_checkpoint(const CheckpointProjection& checkpoint,
                                                              std::span<const KernelRecord> records,
                                                              CommittedRecordIndex index) {
  // The claims are checked again because a projection may come from `decode_checkpoint_projection`
  // alone, with nothing verified.
  if (auto claims = verify_checkpoint_claims(checkpoint); !claims)
    return Err{checkpoint_error_to_fault(std::move(claims).error())};
  const CheckpointCandidate& body = checkpoint.body;
  TC_TRY_ASSIGN(driver::CanonicalDriver driver,
                driver::restore_kernel_from_logical_state(body.logical_state.transition.resolved_config,
                                                          body.logical_state));
  ReplayedOperation out{view_from_checkpoint(checkpoint, std::move(index)), std::move(driver), {}};

  // The rebuilt state must be the captured one before anything is replayed onto it.
  TC_TRY_ASSIGN(state::LogicalKernelState restored, capture_logical_state(out.view, out.driver));
  TC_TRY_ASSIGN(wire::Digest restored_digest, digest_logical_state(restored));
  if (restored_digest != checkpoint.state_digest)
    return Err{
        KernelFault{wire::FaultCode::CheckpointCorrupted,
                    wire::fill_message(
                        "the restored logical state hashes to {}, but the checkpoint at step {} captured "
                        "{}; the restore would replay its tail onto a different history",
                        {restored_digest.text(), std::to_string(body.base_step_seq), checkpoint.state_digest.text()})}};

  for (const state::CanonicalInput& entry : body.tail_inputs) {
    // A tail input whose bytes fail to encode adds nothing here; `replay_transition` refuses it
    // through the same encoder.
    if (auto bytes = transaction::canonical_input_bytes(entry.input)) out.cost.bytes_read += bytes->size();
    TC_TRY(replay_transition(out.view, out.driver, entry.input, entry.record_digest));
    out.cost.tail_inputs_replayed += 1;
  }
  // The records must continue from the head the tail left; the first one links to the tail's last
  // record.
  TC_TRY(replay_record_tail(out.view, out.driver, records, out.cost));
  return out;
}

Result<ReplayedOperation, KernelFault> replay_from_genesis(std::span<const KernelRecord> records,
                                                           CommittedRecordIndex index) {
  ReplayedOperation out;
  out.view.committed_records = std::move(index);
  // With no records, the result has no head, a default driver and only the given index.
  if (records.empty()) return out;
  // The whole chain holds before any record is replayed.
  const KernelRecord* predecessor = nullptr;
  // The first record is checked with no predecessor, and each later one against the record before
  // it.
  for (const KernelRecord& record : records) {
    if (auto linked = wire::check_record_chain(record, predecessor); !linked)
      return Err{replay_chain_fault(linked.error())};
    predecessor = &record;
  }
  for (const KernelRecord& record : records) {
    auto input = wire::decode_canonical_input(record.canonical_input);
    // Undecodable input here is malformed_envelope, while the same failure after a checkpoint is
    // record_corrupted.
    if (!input) return Err{KernelFault{wire::FaultCode::MalformedEnvelope, input.error().message}};
    TC_TRY(replay_transition(out.view, out.driver, *input, record.record_digest));
    out.cost.records_before_checkpoint += 1;
    out.cost.bytes_read += record.record_bytes().size();
  }
  return out;
}

}  // namespace

CommittedRecordIndex index_committed_records(std::span<const KernelRecord> records) {
  CommittedRecordIndex index;
  // Each record is copied into a shared pointer; per the header, a later record with a repeated
  // key replaces the earlier one.
  for (const KernelRecord& record : records) transaction::keep_committed_record(index, std::make_shared<const KernelRecord>(record));
  return index;
}

Result<ReplayedOperation, KernelFault> replay_operation_records(const CheckpointProjection* checkpoint,
                                                                std::span<const KernelRecord> records,
                                                                CommittedRecordIndex index) {
  // A null checkpoint means replay starts from genesis.
  if (checkpoint) return replay_from_checkpoint(*checkpoint, records, std::move(index));
  return replay_from_genesis(records, std::move(index));
}

Status<KernelFault> replay_transition(transaction::JournalView& view, driver::CanonicalDriver& driver, const input::NormalizedInput& input,
                                      const wire::Digest& durable_digest) {
  // Without a head this is step 0; with a head at step 7 it is step 8.
  std::uint64_t step_seq = 0;
  if (view.head) {
    // A head at the largest step would wrap to 0, so the step is refused instead.
    if (view.head->step_seq == std::numeric_limits<std::uint64_t>::max()) return Err{transaction::step_seq_overflow_fault()};
    step_seq = view.head->step_seq + 1;
  }
  // The step sees what prepare handed it: the matched effect of an outcome, and the others.
  std::optional<wire::EffectId> resolving;
  // Only a ResolveEffect input has a matched pending effect; every other input plans with null and
  // all pending effects as the others.
  if (const auto* resolve = std::get_if<input::ResolveEffect>(&input.input)) resolving = resolve->effect_id;
  const effect::KernelEffect* matched = resolving ? transaction::find_pending_effect(view, *resolving) : nullptr;
  config::SharedConfig config = transaction::step_configuration(view, input);
  // No configuration means no genesis configuration precedes this input, for example a first
  // record that is not genesis.
  if (!config)
    return Err{KernelFault{wire::FaultCode::InvalidLifecycle,
                           wire::fill_message("the transition at step {} has no genesis configuration before it",
                                              {std::to_string(step_seq)})}};
  driver::KernelStepInput step{input, std::move(config), step_seq, matched,
                               transaction::other_pending_effects(view, matched)};
  TC_TRY_ASSIGN(obs::PlannedStep planned, driver::plan_and_commit_step(driver, step));

  // The record's length is counted as its digest is taken, rather than by writing it again.
  auto canonical = transaction::canonical_input_bytes(input);
  if (!canonical) return Err{replay_chain_fault(canonical.error())};
  // Filled by `link_kernel_record` as it hashes the record, and handed to the view with the
  // commit.
  std::uint64_t length = 0;
  auto linked = transaction::link_kernel_record(view.head, input, std::move(*canonical), planned, &length);
  if (!linked) return Err{replay_chain_fault(linked.error())};
  const KernelRecord& record = *linked;
  // The relinked record must equal the durable one byte for byte through its digest, so a binary
  // that plans differently stops here rather than diverging silently.
  if (record.record_digest != durable_digest)
    return Err{KernelFault{
        wire::FaultCode::RecordCorrupted,
        wire::fill_message("replaying the transition at step {} produced record digest {} against the "
                           "durable {}; this binary does not reproduce the history it is resuming",
                           {std::to_string(step_seq), record.record_digest.text(), durable_digest.text()})}};
  // The view keeps this step's own plan and record.
  TC_TRY(transaction::apply_committed_step(view, std::make_shared<const KernelRecord>(std::move(*linked)),
                              std::make_shared<const obs::PlannedStep>(std::move(planned)), input::NormalizedInput(input), length));
  return Ok{};
}

Status<KernelFault> replay_record_tail(transaction::JournalView& view, driver::CanonicalDriver& driver,
                                       std::span<const KernelRecord> records, CanonicalRestoreCost& cost) {
  for (const KernelRecord& record : records) {
    // A record is counted before it is decoded, so a record that fails still appears in the count.
    cost.records_after_checkpoint += 1;
    cost.bytes_read += record.record_bytes().size();
    // Each record is linked to the head the replay reached; the digest comparison refuses
    // one that does not continue it.
    auto input = wire::decode_canonical_input(record.canonical_input);
    // Replay stops at the first record that fails to decode or to reproduce its digest.
    if (!input) return Err{KernelFault{wire::FaultCode::RecordCorrupted, input.error().message}};
    TC_TRY(replay_transition(view, driver, *input, record.record_digest));
  }
  return Ok{};
}

Result<wire::Digest, KernelFault> digest_logical_state(const state::LogicalKernelState& state) {
  auto bytes = state::encode_logical_state(state);
  // The writer's refusal text is kept unchanged as the fault message.
  if (!bytes) return Err{KernelFault{wire::FaultCode::CheckpointCorrupted, std::move(bytes).error()}};
  return wire::compute_digest(*bytes);
}

Result<state::LogicalKernelState, KernelFault> capture_logical_state(const transaction::JournalView& view,
                                                                     const driver::CanonicalDriver& driver) {
  // The driver's projected kernel state is joined with the view's bookkeeping into one logical
  // state.
  return join_logical_state(view, driver::project_kernel_state(driver));
}

}  // namespace tc::checkpoint
