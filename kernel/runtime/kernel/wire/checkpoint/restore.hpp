// Restoring an operation handle in place from the bytes the host keeps: its latest
// checkpoint (or none) and the journal records committed after it. All or nothing: the new
// state is replayed beside the runtime's and moved in only when everything succeeded.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/kernel/wire/checkpoint/checkpoint_error.hpp"
#include "runtime/kernel/wire/checkpoint/restore_cost.hpp"
#include "runtime/kernel/wire/journal/kernel_record.hpp"
#include "util/result.hpp"

namespace tc::transaction {
struct CanonicalRuntime;
}  // namespace tc::transaction

namespace tc::checkpoint {

struct ReplayedOperation;

// Reads every record byte string in order and stops at the first that cannot be read,
// with the fault its record error maps to; later strings are not read.
Result<std::vector<wire::KernelRecord>, KernelFault> decode_record_list(std::span<const std::string_view> record_bytes);

// Replaces the runtime's journal view and driver with the replayed ones; no candidate is
// left outstanding, the prepare count is 0 and a latched fault is cleared. The runtime's
// input bounds are kept.
void install_replayed_operation(transaction::CanonicalRuntime& runtime, ReplayedOperation replayed);

// Reads the checkpoint (its claims verified), then the records, replays them and installs
// the result. With neither checkpoint nor records the runtime returns to its freshly
// created state. Any refusal leaves the runtime exactly as it was.
Result<CanonicalRestoreCost, KernelFault> restore_operation(transaction::CanonicalRuntime& runtime,
                                                            std::optional<std::string_view> checkpoint_bytes,
                                                            std::span<const std::string_view> record_bytes);

}  // namespace tc::checkpoint
