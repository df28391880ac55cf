/*
 * Rebuilds an operation's runtime from stored bytes in a fixed order. The optional checkpoint is
 * read first, then every record. The committed records are indexed and replayed against the
 * checkpoint, and only the last step writes to the runtime. Every step that can fail comes before
 * install_replayed_operation, which returns nothing, so an early return leaves the runtime
 * untouched.
 */
#include "runtime/kernel/wire/checkpoint/restore.hpp"

#include <utility>

#include "runtime/kernel/wire/checkpoint/reader.hpp"
#include "runtime/kernel/wire/checkpoint/replay.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"

namespace tc::checkpoint {

using wire::KernelRecord;

Result<std::vector<KernelRecord>, KernelFault> decode_record_list(std::span<const std::string_view> record_bytes) {
  std::vector<KernelRecord> records;
  // One slot per byte string means the loop's push_back never reallocates; an empty span yields an
  // empty list.
  records.reserve(record_bytes.size());
  for (std::string_view bytes : record_bytes) {
    auto record = wire::read_kernel_record(bytes);
    if (!record) return Err{wire::record_error_to_fault(record.error())};
    records.push_back(std::move(record).value());
  }
  return records;
}

void install_replayed_operation(transaction::CanonicalRuntime& runtime, ReplayedOperation replayed) {
  runtime.view = std::move(replayed.view);
  runtime.driver = std::move(replayed.driver);
  runtime.candidate.reset();
  runtime.restore_slot.reset();
  runtime.prepare_count = 0;
  runtime.poison.reset();
}

Result<CanonicalRestoreCost, KernelFault> restore_operation(transaction::CanonicalRuntime& runtime,
                                                            std::optional<std::string_view> checkpoint_bytes,
                                                            std::span<const std::string_view> record_bytes) {
  std::optional<CheckpointProjection> checkpoint;
  if (checkpoint_bytes) {
    auto read = read_checkpoint_projection(*checkpoint_bytes);
    if (!read) return Err{checkpoint_error_to_fault(std::move(read).error())};
    checkpoint = std::move(read).value();
  }
  TC_TRY_ASSIGN(std::vector<KernelRecord> records, decode_record_list(record_bytes));
  CommittedRecordIndex index = index_committed_records(records);
  TC_TRY_ASSIGN(ReplayedOperation replayed,
                replay_operation_records(checkpoint ? &*checkpoint : nullptr, records, std::move(index)));
  // The cost is taken before replayed is moved into install_replayed_operation, because replayed
  // is not read after that move.
  const CanonicalRestoreCost cost = replayed.cost;
  install_replayed_operation(runtime, std::move(replayed));
  return cost;
}

}  // namespace tc::checkpoint
