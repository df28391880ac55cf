// What a restore replayed, as the host sees it after a restore.
#pragma once

#include <cstdint>

namespace tc::checkpoint {

// The four counts of one restore. With a checkpoint: 0, the tail inputs replayed, the
// records replayed after them, and the canonical input bytes of the tail plus the records'
// canonical bytes; without one: the records, 0, 0, and the records' canonical bytes.
struct CanonicalRestoreCost {
  std::uint64_t records_before_checkpoint = 0;
  std::uint64_t tail_inputs_replayed = 0;
  std::uint64_t records_after_checkpoint = 0;
  std::uint64_t bytes_read = 0;
  friend bool operator==(const CanonicalRestoreCost&, const CanonicalRestoreCost&) = default;
};

}  // namespace tc::checkpoint
