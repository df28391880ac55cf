// The journal tail against its bounds: whether the tail lies strictly below all four, the
// advice a crossing commit carries, and the advice's compact text.
#pragma once

#include <optional>
#include <string>

#include "runtime/kernel/wire/transaction/journal_view.hpp"

namespace tc::transaction {

// records < soft_records, records < hard_records, bytes < soft_bytes, bytes < hard_bytes.
bool tail_within_bounds(const TailUsage& usage, const TailBounds& bounds);

// The advice of a commit: given only when the tail was within all bounds before the step
// and is at or above one of the bounds now in force after it.
std::optional<CheckpointAdvice> decide_checkpoint_advice(bool was_within_bounds, const TailUsage& usage_after,
                                                         const TailBounds& bounds_after, std::uint64_t step_seq);

// {"bounds":{"hard_bytes","hard_records","soft_bytes","soft_records"},"through_step_seq",
// "usage":{"bytes","records"}}, every number a decimal string.
std::string write_checkpoint_advice_json(const CheckpointAdvice& advice);

}  // namespace tc::transaction
