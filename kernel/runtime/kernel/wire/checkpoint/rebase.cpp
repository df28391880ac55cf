#include "runtime/kernel/wire/checkpoint/rebase.hpp"

#include <optional>
#include <string>
#include <utility>

#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/reader.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"

namespace tc::checkpoint {

namespace {

// The digest of this journal's record at `step`, where the runtime still holds it: the
// head's, a tail entry's, or that of the record the tail starts after (the runtime's own
// checkpoint base, which the first tail entry's record links to). None otherwise.
std::optional<wire::Digest> journal_record_digest_at(const transaction::JournalView& view, std::uint64_t step) {
  if (view.head && view.head->step_seq == step) return view.head->record_digest;
  for (const transaction::JournalTailEntry& entry : view.tail)
    if (entry.step_seq == step) return entry.record_digest;
  if (view.tail.empty() || !view.operation || view.tail.front().step_seq != step + 1) return std::nullopt;
  const input::NormalizedInput& first = view.tail.front().input;
  auto record = view.committed_records.find(transaction::CommittedRecordKey{view.operation->text(), first.input_id.text()});
  if (record == view.committed_records.end() || record->second->step_seq != step + 1) return std::nullopt;
  return record->second->previous_record_digest;
}

}  // namespace

Result<WrittenCheckpoint, KernelFault> checkpoint_rebase(const transaction::CanonicalRuntime& runtime,
                                                         std::string_view checkpoint_bytes) {
  auto read = read_checkpoint_projection(checkpoint_bytes);
  if (!read) return Err{checkpoint_error_to_fault(std::move(read).error())};
  CheckpointCandidate stored = std::move(read).value().body;
  if (runtime.poison) return Err{*runtime.poison};
  const transaction::JournalView& view = runtime.view;
  TC_TRY(require_journal_head(view));
  // A checkpoint of another operation, or of another run of it, must not lend this one its state.
  if (view.operation && stored.operation_id != *view.operation)
    return Err{KernelFault{wire::FaultCode::CheckpointIncompatible,
                           wire::fill_message("checkpoint belongs to operation {}, but this runtime is bound to {}",
                                              {stored.operation_id.text(), view.operation->text()})}};
  if (view.genesis_digest && stored.genesis_digest != *view.genesis_digest)
    return Err{KernelFault{wire::FaultCode::CheckpointIncompatible,
                           wire::fill_message("checkpoint binds genesis record {}, but this operation's genesis record is {}",
                                              {stored.genesis_digest.text(), view.genesis_digest->text()})}};
  const std::uint64_t stored_through = stored.through_step_seq;
  const std::uint64_t head_step = view.head->step_seq;
  if (stored_through > head_step)
    return Err{KernelFault{wire::FaultCode::CheckpointIncompatible,
                           wire::fill_message("a rebase bases at step {} but this journal's head is step {}",
                                              {std::to_string(stored_through), std::to_string(head_step)})}};
  std::vector<state::CanonicalInput> kept;
  for (const transaction::JournalTailEntry& entry : view.tail)
    if (entry.step_seq > stored_through)
      kept.push_back(state::CanonicalInput{entry.step_seq, entry.record_digest, entry.input});
  const std::uint64_t needed = head_step - stored_through;
  if (kept.size() != needed)
    return Err{KernelFault{
        wire::FaultCode::CheckpointIncompatible,
        wire::fill_message("a rebase over ({}, {}] needs {} tail inputs, but this runtime's tail holds {} of them "
                           "— the prefix it would rebase onto was already reclaimed",
                           {std::to_string(stored_through), std::to_string(head_step), std::to_string(needed),
                            std::to_string(kept.size())})}};
  TC_TRY(require_checkpoint_identity(view));
  // The stored state must be this journal's at the stored step: a checkpoint of another
  // branch of the operation (a handle that went on differently from an earlier step) would
  // put its state in front of this journal's tail, and the result would never restore. One
  // ending at the head is left to sealing, which refuses a covered head that is not the head.
  if (stored_through < head_step) {
    const std::optional<wire::Digest> ours = journal_record_digest_at(view, stored_through);
    if (!ours)
      return Err{KernelFault{
          wire::FaultCode::CheckpointIncompatible,
          wire::fill_message("checkpoint covers record {} at step {}, but this runtime no longer holds its own record "
                             "digest at step {} — it cannot confirm the stored checkpoint's covered head",
                             {stored.covered_transaction_head_digest.text(), std::to_string(stored_through),
                              std::to_string(stored_through)})}};
    if (*ours != stored.covered_transaction_head_digest)
      return Err{KernelFault{
          wire::FaultCode::CheckpointIncompatible,
          wire::fill_message("checkpoint covers record {} at step {}, but this journal's record at step {} is {} — "
                             "the checkpoint comes from another branch of this operation",
                             {stored.covered_transaction_head_digest.text(), std::to_string(stored_through),
                              std::to_string(stored_through), ours->text()})}};
  }
  // The stored state is that of its base: its own tail stays in front of the runtime's.
  std::vector<state::CanonicalInput> tail = std::move(stored.tail_inputs);
  for (state::CanonicalInput& entry : kept) tail.push_back(std::move(entry));
  CheckpointCandidate candidate{*view.operation,
                                *view.genesis_digest,
                                stored.base_step_seq,
                                std::move(stored.base_record_digest),
                                head_step,
                                view.head->record_digest,
                                std::move(stored.logical_state),
                                std::move(tail)};
  // With an empty tail the stored covered head must be the runtime's head; sealing checks it.
  return seal_and_write_checkpoint(std::move(candidate));
}

}  // namespace tc::checkpoint
