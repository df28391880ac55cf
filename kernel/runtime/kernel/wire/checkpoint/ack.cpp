#include "runtime/kernel/wire/checkpoint/ack.hpp"

#include <algorithm>
#include <string>

namespace tc::runtime {

Status<TransactionRefusal> ack_checkpoint(CanonicalRuntime& runtime, std::uint64_t through_step_seq,
                                          std::string_view covered_head) {
  auto head = wire::Digest::parse(std::string(covered_head));
  if (!head) return Err{TransactionRefusal{std::move(head).error()}};
  if (runtime.poison) return Err{TransactionRefusal{*runtime.poison}};
  JournalTail& tail = runtime.view.tail;
  const bool covered = std::any_of(tail.begin(), tail.end(), [&](const JournalTailEntry& entry) {
    return entry.step_seq == through_step_seq && entry.record_digest == *head;
  });
  if (!covered)
    return Err{TransactionRefusal{KernelFault{
        wire::FaultCode::CheckpointIncompatible,
        wire::fill_message(
            "no tail record at step {} has digest {}; this checkpoint does not cover a prefix of this journal",
            {std::to_string(through_step_seq), covered_head})}}};
  while (!tail.empty() && tail.front().step_seq <= through_step_seq) tail.pop_front();
  return Ok{};
}

}  // namespace tc::runtime
