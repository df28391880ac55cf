/*
 * Rebuilds a runtime by replaying records onto a default-constructed CanonicalRuntime. The
 * committed-record index is built from the same span, and the replayed view and driver are moved
 * into the returned runtime. A replay fault is returned as is, and the runtime is then not built.
 */
#include "verifiable/replay_support.hpp"

#include "runtime/kernel/wire/checkpoint/replay.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"

namespace tc::verifiable {

Result<transaction::CanonicalRuntime, wire::KernelFault> replay_on_new_runtime(
    const checkpoint::CheckpointProjection* checkpoint, std::span<const wire::KernelRecord> records) {
  transaction::CanonicalRuntime fresh;
  TC_TRY_ASSIGN(checkpoint::ReplayedOperation replayed,
                checkpoint::replay_operation_records(checkpoint, records, checkpoint::index_committed_records(records)));
  fresh.view = std::move(replayed.view);
  fresh.driver = std::move(replayed.driver);
  return fresh;
}

}  // namespace tc::verifiable
