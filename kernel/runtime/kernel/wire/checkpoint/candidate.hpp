// Checkpoint candidates: the logical state of the operation at the journal head (the
// transition snapshot of the journal view joined with the projection of the driver's
// kernel), sealed with its three digests and written as canonical bytes with the token the
// host acknowledges it by. Taking a candidate changes nothing in the runtime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/kernel/wire/checkpoint/claims.hpp"
#include "runtime/kernel/wire/checkpoint/written.hpp"

namespace tc::driver {
struct KernelStateProjection;
}  // namespace tc::driver
namespace tc::transaction {
struct CanonicalRuntime;
struct JournalView;
}  // namespace tc::transaction

namespace tc::checkpoint {


// The refusals of a checkpoint of a runtime with no journal head (invalid_lifecycle), and
// of one with no bound operation or no genesis digest to name in it.
Status<KernelFault> require_journal_head(const transaction::JournalView& view);
Status<KernelFault> require_checkpoint_identity(const transaction::JournalView& view);

// The transition member of the logical state from the journal view, with the root kind and
// focus the projection carries. Without a resolved configuration: invalid_lifecycle.
Result<state::TransitionState, KernelFault> snapshot_transition_state(const transaction::JournalView& view,
                                                                      effect::CommittedPlan committed);

// The logical state of the journal view joined with a projection of its driver's kernel.
Result<state::LogicalKernelState, KernelFault> join_logical_state(const transaction::JournalView& view,
                                                                  driver::KernelStateProjection projection);

// Checks the candidate's message bodies and tail shape, then computes its state, tail and
// body digests.
Result<CheckpointProjection, CheckpointError> seal_checkpoint_candidate(CheckpointCandidate candidate);

// The checkpoint bytes, through step, covered head, state digest and ack token of a sealed
// checkpoint. An ack token beyond the branded bounds (a very long operation id) is refused
// with resource_limit_exceeded and nothing is handed out.
Result<WrittenCheckpoint, KernelFault> write_checkpoint(CheckpointProjection checkpoint);

// Seals and writes a candidate: the same bytes, digests and refusals as
// write_checkpoint(seal_checkpoint_candidate(candidate)), with the logical state written once
// instead of three times. A sealing refusal is turned into its kernel fault.
Result<WrittenCheckpoint, KernelFault> seal_and_write_checkpoint(CheckpointCandidate candidate);

// The candidate of the runtime at its journal head from a projection of its driver: base
// and through are the head, the bounded tail is empty. Refused while a prepared input is
// outstanding, since the driver is then ahead of the head. Reads the runtime only.
Result<WrittenCheckpoint, KernelFault> build_checkpoint_candidate(const transaction::CanonicalRuntime& runtime,
                                                                  driver::KernelStateProjection projection);

// Projects the runtime's driver and builds its candidate.
Result<WrittenCheckpoint, KernelFault> checkpoint_candidate(const transaction::CanonicalRuntime& runtime);

}  // namespace tc::checkpoint
