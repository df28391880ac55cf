// Rebuilding an operation from its journal: from a checkpoint (its logical state rebuilt
// into a driver, its journal view from the transition state, then its bounded tail) or from
// genesis, every input is planned and committed again through the ordinary step, and each
// record it produces must carry exactly the durable record's digest. The result is built
// beside any existing state and handed back whole; nothing else changes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "runtime/kernel/wire/checkpoint/checkpoint_error.hpp"
#include "runtime/kernel/wire/checkpoint/restore_cost.hpp"
#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/transaction/journal_view.hpp"

namespace tc::state {
struct LogicalKernelState;
}  // namespace tc::state

namespace tc::checkpoint {

struct CheckpointProjection;


// The committed-record index of a journal view: records by (operation id, input id).
using CommittedRecordIndex = decltype(transaction::JournalView::committed_records);

// The index of the given records; a repeated key keeps the later record.
CommittedRecordIndex index_committed_records(std::span<const wire::KernelRecord> records);

// What a replay rebuilt: a journal view as the last replayed commit left it (prepare
// count 0, no latched fault), a healthy driver holding no plan, and the counts.
struct ReplayedOperation {
  transaction::JournalView view;
  driver::CanonicalDriver driver;
  CanonicalRestoreCost cost;
};

// Replays `records` (decoded, in journal order) after `checkpoint` (null: from genesis).
// A checkpoint's claims are checked again whoever read it, its rebuilt state must hash to
// its state digest, then its tail inputs are replayed before the records. Without one the
// whole chain is checked before anything is replayed. The first refusal is the fault.
Result<ReplayedOperation, KernelFault> replay_operation_records(const CheckpointProjection* checkpoint,
                                                                std::span<const wire::KernelRecord> records,
                                                                CommittedRecordIndex index);

// Plans and commits one input on the driver, links its record after the view's head,
// compares the record's digest with `durable_digest` and applies the commit to the view.
Status<KernelFault> replay_transition(transaction::JournalView& view, driver::CanonicalDriver& driver, const input::NormalizedInput& input,
                                      const wire::Digest& durable_digest);

// Replays the records after a checkpoint's tail, counting them into `cost`.
Status<KernelFault> replay_record_tail(transaction::JournalView& view, driver::CanonicalDriver& driver,
                                       std::span<const wire::KernelRecord> records, CanonicalRestoreCost& cost);

// The digest of the state's canonical JSON; a writer refusal is checkpoint_corrupted.
Result<wire::Digest, KernelFault> digest_logical_state(const state::LogicalKernelState& state);

// The logical state of a view and its driver, exactly as a checkpoint candidate captures it.
Result<state::LogicalKernelState, KernelFault> capture_logical_state(const transaction::JournalView& view,
                                                                     const driver::CanonicalDriver& driver);

}  // namespace tc::checkpoint
