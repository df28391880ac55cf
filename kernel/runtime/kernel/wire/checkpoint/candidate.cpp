#include "runtime/kernel/wire/checkpoint/candidate.hpp"

#include <algorithm>
#include <utility>

#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::runtime {

namespace {

using wire::FaultCode;
using wire::fill_message;

Result<wire::CheckpointAckToken, KernelFault> checkpoint_ack_token(const CheckpointCandidate& body,
                                                                   const wire::Digest& checkpoint_digest) {
  auto ack_token = wire::CheckpointAckToken::parse(fill_message(
      "{}:checkpoint:{}:{}",
      {body.operation_id.text(), std::to_string(body.through_step_seq), checkpoint_digest.text()}));
  if (!ack_token)
    return Err{KernelFault{FaultCode::ResourceLimitExceeded, "wire scalar rejected: " + ack_token.error().message}};
  return std::move(ack_token).value();
}

// The canonical text of `frame` with `state_text` as its logical_state member: the frame is
// written with a null there and the state's text takes the null's place. The members before
// it in key order are digests and decimals, so the first `"logical_state":null` is the
// member itself. None when the frame has no canonical form.
std::optional<std::string> splice_state_text(json::Json frame, std::string_view state_text) {
  frame.set("logical_state", json::Json());
  auto text = wire::canonical_json_text(frame);
  if (!text) return std::nullopt;
  constexpr std::string_view member = "\"logical_state\":null";
  const std::size_t at = text->find(member);
  TC_INVARIANT(at != std::string::npos, "a checkpoint frame always carries its logical_state member");
  const std::size_t value_at = at + member.size() - 4;
  std::string out;
  out.reserve(text->size() - 4 + state_text.size());
  out.append(*text, 0, value_at);
  out.append(state_text);
  out.append(*text, value_at + 4);
  return out;
}

// Seals and writes a candidate writing its logical state once: its canonical text (written
// at the depth it has inside the checkpoint) gives the state digest and is spliced into the
// body that is hashed and into the checkpoint bytes. None when any check or writer would
// refuse: the caller then seals and writes member by member, which names the refusal.
std::optional<Result<WrittenCheckpoint, KernelFault>> seal_and_write_once(CheckpointCandidate& candidate) {
  if (!check_structured_message_bodies(candidate.logical_state.context_vm) ||
      !check_page_out_bodies(candidate.logical_state.scheduler) ||
      !check_checkpoint_tail_shape(candidate.operation_id, candidate.base_step_seq, candidate.base_record_digest,
                                   candidate.through_step_seq, candidate.covered_transaction_head_digest,
                                   candidate.tail_inputs))
    return std::nullopt;
  std::string state_text;
  if (!state::write_logical_state_text(candidate.logical_state, 2, state_text)) return std::nullopt;
  auto tail_bytes = encode_checkpoint_tail(candidate.tail_inputs);
  if (!tail_bytes) return std::nullopt;
  wire::Digest state_digest = wire::compute_digest(state_text);
  wire::Digest tail_digest = wire::compute_digest(*tail_bytes);
  json::Json frame = write_checkpoint_frame(candidate, state_digest, tail_digest);
  auto body_text = splice_state_text(frame, state_text);
  if (!body_text) return std::nullopt;
  wire::Digest checkpoint_digest = wire::compute_digest(*body_text);
  body_text.reset();
  auto ack_token = checkpoint_ack_token(candidate, checkpoint_digest);
  if (!ack_token) return Result<WrittenCheckpoint, KernelFault>{Err{std::move(ack_token).error()}};
  wire::write_digest_field(frame, "checkpoint_digest", checkpoint_digest);
  auto bytes = splice_state_text(std::move(frame), state_text);
  TC_INVARIANT(bytes.has_value(), "a checkpoint contains only canonical scalars");
  return Result<WrittenCheckpoint, KernelFault>{
      WrittenCheckpoint{std::move(*bytes), candidate.through_step_seq, candidate.covered_transaction_head_digest,
                        std::move(state_digest), std::move(ack_token).value()}};
}

}  // namespace

Status<KernelFault> require_journal_head(const JournalView& view) {
  if (!view.head)
    return Err{KernelFault{FaultCode::InvalidLifecycle,
                           "an operation with no genesis record has no logical state to checkpoint"}};
  return Ok{};
}

Status<KernelFault> require_checkpoint_identity(const JournalView& view) {
  if (!view.operation)
    return Err{KernelFault{FaultCode::InvalidLifecycle, "an unbound operation has no logical state to checkpoint"}};
  if (!view.genesis_digest)
    return Err{KernelFault{FaultCode::InvalidLifecycle,
                           "an operation with no genesis record has no identity to bind a checkpoint to"}};
  return Ok{};
}

Result<state::TransitionState, KernelFault> snapshot_transition_state(const JournalView& view,
                                                                      std::optional<RootKind> root_kind,
                                                                      std::optional<ExecutionFocus> focus) {
  if (!view.resolved_config)
    return Err{KernelFault{FaultCode::InvalidLifecycle,
                           "an operation with no genesis record has no resolved configuration to checkpoint"}};
  state::TransitionState snapshot;
  snapshot.lifecycle = view.lifecycle;
  snapshot.resolved_config = *view.resolved_config;
  snapshot.root_kind = root_kind;
  snapshot.focus = std::move(focus);
  snapshot.last_observed_at_ms = view.last_observed_at_ms;
  for (const auto& [id, effect] : view.pending_effects) snapshot.pending_effects.push_back(effect);
  // The view hashes these; the checkpoint lists them ordered by their key's bytes.
  snapshot.resolved_effects.reserve(view.resolved_effects.size());
  for (const auto& [id, resolved] : view.resolved_effects) snapshot.resolved_effects.push_back(resolved);
  std::sort(snapshot.resolved_effects.begin(), snapshot.resolved_effects.end(),
            [](const state::ResolvedEffectState& a, const state::ResolvedEffectState& b) {
              return a.effect_id.text() < b.effect_id.text();
            });
  snapshot.launch_tokens.reserve(view.launch_tokens.size());
  for (const auto& [token, step_seq] : view.launch_tokens) {
    auto launch_token = state::make_launch_token(token);
    TC_INVARIANT(launch_token.ok(), "a launch token the journal view holds is always a legal branded ref");
    snapshot.launch_tokens.push_back(state::LaunchTokenState{std::move(launch_token).value(), step_seq});
  }
  std::sort(snapshot.launch_tokens.begin(), snapshot.launch_tokens.end(),
            [](const state::LaunchTokenState& a, const state::LaunchTokenState& b) {
              return a.launch_token.text() < b.launch_token.text();
            });
  snapshot.accepted_inputs.reserve(view.accepted_inputs.size());
  for (const auto& [id, accepted] : view.accepted_inputs) snapshot.accepted_inputs.push_back(accepted);
  std::sort(snapshot.accepted_inputs.begin(), snapshot.accepted_inputs.end(),
            [](const state::AcceptedInputState& a, const state::AcceptedInputState& b) {
              return a.input_id.text() < b.input_id.text();
            });
  snapshot.accepted_cancellation = view.accepted_cancellation;
  snapshot.terminal = view.terminal;
  return snapshot;
}

Result<state::LogicalKernelState, KernelFault> join_logical_state(const JournalView& view,
                                                                  driver::KernelStateProjection projection) {
  TC_TRY_ASSIGN(state::TransitionState transition,
                snapshot_transition_state(view, projection.root_kind, std::move(projection.focus)));
  return state::LogicalKernelState{std::move(transition), std::move(projection.syscall),
                                   std::move(projection.scheduler), std::move(projection.context_vm)};
}

Result<CheckpointProjection, CheckpointError> seal_checkpoint_candidate(CheckpointCandidate candidate) {
  TC_TRY(check_structured_message_bodies(candidate.logical_state.context_vm));
  TC_TRY(check_page_out_bodies(candidate.logical_state.scheduler));
  TC_TRY(check_checkpoint_tail_shape(candidate.operation_id, candidate.base_step_seq, candidate.base_record_digest,
                                     candidate.through_step_seq, candidate.covered_transaction_head_digest,
                                     candidate.tail_inputs));
  auto state_bytes = state::encode_logical_state(candidate.logical_state);
  if (!state_bytes) return Err{CheckpointError{CheckpointError::Kind::Malformed, std::move(state_bytes).error()}};
  wire::Digest state_digest = wire::compute_digest(*state_bytes);
  auto tail_bytes = encode_checkpoint_tail(candidate.tail_inputs);
  if (!tail_bytes) return Err{CheckpointError{CheckpointError::Kind::Malformed, std::move(tail_bytes).error()}};
  wire::Digest tail_digest = wire::compute_digest(*tail_bytes);
  TC_TRY_ASSIGN(wire::Digest checkpoint_digest, digest_checkpoint_body(candidate, state_digest, tail_digest));
  return CheckpointProjection{std::move(candidate), std::move(state_digest), std::move(tail_digest),
                              std::move(checkpoint_digest)};
}

Result<WrittenCheckpoint, KernelFault> write_checkpoint(CheckpointProjection checkpoint) {
  const CheckpointCandidate& body = checkpoint.body;
  TC_TRY_ASSIGN(wire::CheckpointAckToken ack_token, checkpoint_ack_token(body, checkpoint.checkpoint_digest));
  json::Json document = write_checkpoint_body(body, checkpoint.state_digest, checkpoint.tail_digest);
  wire::write_digest_field(document, "checkpoint_digest", checkpoint.checkpoint_digest);
  auto bytes = wire::canonical_json_text(document);
  TC_INVARIANT(bytes.ok(), "a checkpoint contains only canonical scalars");
  return WrittenCheckpoint{std::move(bytes).value(), body.through_step_seq, body.covered_transaction_head_digest,
                           checkpoint.state_digest, std::move(ack_token)};
}

Result<WrittenCheckpoint, KernelFault> seal_and_write_checkpoint(CheckpointCandidate candidate) {
  if (auto once = seal_and_write_once(candidate)) return std::move(*once);
  auto sealed = seal_checkpoint_candidate(std::move(candidate));
  if (!sealed) return Err{checkpoint_error_to_fault(std::move(sealed).error())};
  return write_checkpoint(std::move(sealed).value());
}

Result<WrittenCheckpoint, KernelFault> build_checkpoint_candidate(const CanonicalRuntime& runtime,
                                                                  driver::KernelStateProjection projection) {
  if (runtime.poison) return Err{*runtime.poison};
  const JournalView& view = runtime.view;
  TC_TRY(require_journal_head(view));
  TC_TRY(require_checkpoint_identity(view));
  // The driver already holds the prepared step while the head does not: its state would be
  // ahead of the step the checkpoint names.
  if (runtime.candidate)
    return Err{KernelFault{
        FaultCode::TransactionConflict,
        fill_message("transaction candidate {} is still outstanding at step {}; commit or abort it "
                     "before taking a checkpoint",
                     {runtime.candidate->prepare_token.text(), std::to_string(runtime.candidate->record.step_seq)})}};
  TC_TRY_ASSIGN(state::LogicalKernelState logical_state, join_logical_state(view, std::move(projection)));
  CheckpointCandidate candidate{
      *view.operation,
      *view.genesis_digest,
      view.head->step_seq,
      view.head->record_digest,
      view.head->step_seq,
      view.head->record_digest,
      std::move(logical_state),
      {},
  };
  return seal_and_write_checkpoint(std::move(candidate));
}

Result<WrittenCheckpoint, KernelFault> checkpoint_candidate(const CanonicalRuntime& runtime) {
  return build_checkpoint_candidate(runtime, driver::project_kernel_state(runtime.driver));
}

}  // namespace tc::runtime
