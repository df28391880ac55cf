// The checkpoint document and the claims it makes about itself: every structured message
// body is well formed, the bounded tail is the contiguous range after the base, and the
// logical state, the tail and the whole body hash to the three digests it carries. The
// same checks and encoders seal a new checkpoint and verify a stored one, so a checkpoint
// this kernel writes always verifies once read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/kernel/wire/checkpoint/checkpoint_error.hpp"
#include "runtime/kernel/wire/state/logical_state.hpp"

namespace tc::checkpoint {

// A checkpoint before sealing: everything but the three digests.
struct CheckpointCandidate {
  wire::OperationId operation_id;
  wire::Digest genesis_digest;
  std::uint64_t base_step_seq = 0;  // the step whose state `logical_state` is
  wire::Digest base_record_digest;
  std::uint64_t through_step_seq = 0;  // the last step covered
  wire::Digest covered_transaction_head_digest;
  state::LogicalKernelState logical_state;
  std::vector<state::CanonicalInput> tail_inputs;  // steps base+1 .. through, ascending
  friend bool operator==(const CheckpointCandidate&, const CheckpointCandidate&) = default;
};

// A sealed checkpoint: the candidate with its state, tail and body digests.
struct CheckpointProjection {
  CheckpointCandidate body;
  wire::Digest state_digest;
  wire::Digest tail_digest;
  wire::Digest checkpoint_digest;
  friend bool operator==(const CheckpointProjection&, const CheckpointProjection&) = default;
};

// Every stored message body of the context VM: messages, then knowledge slots, then the
// slots' pending messages, in list order. Refusals are incompatible.
Status<CheckpointError> check_structured_message_bodies(const state::ContextVmState& context_vm);
// The same checks over the history a page-out archives: the one in flight, then the queued
// ones, each message in order.
Status<CheckpointError> check_page_out_bodies(const state::SchedulerState& scheduler);

// The tail against the base and through steps, the base record, the covered head and the
// operation its inputs must belong to.
Status<CheckpointError> check_checkpoint_tail_shape(const wire::OperationId& operation_id, std::uint64_t base_step_seq,
                                                    const wire::Digest& base_record_digest,
                                                    std::uint64_t through_step_seq,
                                                    const wire::Digest& covered_transaction_head_digest,
                                                    const std::vector<state::CanonicalInput>& tail_inputs);

// The canonical bytes of the tail as one array in tail order ("[]" when empty), or the
// canonical writer's text.
Result<std::string, std::string> encode_checkpoint_tail(const std::vector<state::CanonicalInput>& tail_inputs);

// The digest of the document without `checkpoint_digest`: the candidate's eight members
// with the two given digests. A writer refusal is malformed with its text.
Result<wire::Digest, CheckpointError> digest_checkpoint_body(const CheckpointCandidate& body,
                                                             const wire::Digest& state_digest,
                                                             const wire::Digest& tail_digest);

// The JSON object of the ten members `digest_checkpoint_body` hashes; the checkpoint bytes
// add `checkpoint_digest` to it.
json::Json write_checkpoint_body(const CheckpointCandidate& body, const wire::Digest& state_digest,
                                 const wire::Digest& tail_digest);
// The same object without its logical_state member (the caller splices in the state's text).
json::Json write_checkpoint_frame(const CheckpointCandidate& body, const wire::Digest& state_digest,
                                  const wire::Digest& tail_digest);

// Recomputes every claim of a checkpoint and refuses at the first that does not hold.
Status<CheckpointError> verify_checkpoint_claims(const CheckpointProjection& checkpoint);

}  // namespace tc::checkpoint
