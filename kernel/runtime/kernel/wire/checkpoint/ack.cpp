#include "runtime/kernel/wire/checkpoint/ack.hpp"

#include <algorithm>
#include <string>

#include "runtime/kernel/wire/transaction/runtime.hpp"

namespace tc::checkpoint {

using transaction::TransactionRefusal;

Status<TransactionRefusal> ack_checkpoint(transaction::CanonicalRuntime& runtime, std::uint64_t through_step_seq,
                                          std::string_view covered_head) {
  auto head = wire::Digest::parse(std::string(covered_head));
  if (!head) return Err{TransactionRefusal{std::move(head).error()}};
  if (runtime.poison) return Err{TransactionRefusal{*runtime.poison}};
  transaction::JournalTail& tail = runtime.view.tail;
  const bool covered = std::any_of(tail.begin(), tail.end(), [&](const transaction::JournalTailEntry& entry) {
    return entry.step_seq == through_step_seq && entry.record_digest == *head;
  });
  if (!covered)
    return Err{TransactionRefusal{wire::KernelFault{
        wire::FaultCode::CheckpointIncompatible,
        wire::fill_message(
            "no tail record at step {} has digest {}; this checkpoint does not cover a prefix of this journal",
            {std::to_string(through_step_seq), covered_head})}}};
  // From now on the checkpoint answers for the steps it covers, as on a handle restored from
  // it: their plans and records are let go (only each input's digest stays), so the handle's
  // memory does not grow with every step's plan.
  transaction::JournalView& view = runtime.view;
  while (!tail.empty() && tail.front().step_seq <= through_step_seq) {
    const input::NormalizedInput& input = tail.front().input;
    view.committed_plans.erase(input.input_id.text());
    auto record = view.committed_records.find(transaction::CommittedRecordKey{input.operation_id.text(), input.input_id.text()});
    if (record != view.committed_records.end()) {
      view.accepted_inputs.attach_digest(input.input_id.text(), record->second->input_digest.text());
      view.committed_records.erase(record);
    }
    tail.pop_front();
  }
  view.checkpoint_coverage = std::max(view.checkpoint_coverage.value_or(0), through_step_seq);
  return Ok{};
}

}  // namespace tc::checkpoint
