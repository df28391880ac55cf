// Replays of recorded records for the offline checks, each on the state of a newly created
// operation handle (default configuration, absolute input bounds) that is discarded after.
#pragma once

#include <span>

#include "runtime/kernel/wire/journal/kernel_record.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "util/result.hpp"

namespace tc::checkpoint {
struct CheckpointProjection;
}  // namespace tc::checkpoint
namespace tc::transaction {
struct CanonicalRuntime;
}  // namespace tc::transaction

namespace tc::verifiable {

// Replays `records` (in replay order) from genesis, or after `checkpoint` when it is given,
// with an index of the same records; the rebuilt runtime or the first fault.
Result<transaction::CanonicalRuntime, wire::KernelFault> replay_on_new_runtime(
    const checkpoint::CheckpointProjection* checkpoint, std::span<const wire::KernelRecord> records);

}  // namespace tc::verifiable
