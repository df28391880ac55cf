#include "verifiable/replay_support.hpp"

namespace tc::verifiable {

Result<runtime::CanonicalRuntime, wire::KernelFault> replay_on_new_runtime(
    const runtime::CheckpointProjection* checkpoint, std::span<const wire::KernelRecord> records) {
  runtime::CanonicalRuntime fresh;
  TC_TRY_ASSIGN(runtime::ReplayedOperation replayed,
                runtime::replay_operation_records(checkpoint, records, runtime::index_committed_records(records)));
  fresh.view = std::move(replayed.view);
  fresh.driver = std::move(replayed.driver);
  return fresh;
}

}  // namespace tc::verifiable
