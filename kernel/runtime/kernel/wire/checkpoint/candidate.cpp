#include "runtime/kernel/wire/checkpoint/candidate.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "runtime/kernel/wire/driver/projection/kernel_state.hpp"
#include "runtime/kernel/wire/driver/projection/scheduler_state.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/record/written_digest.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"

namespace tc::checkpoint {

namespace {

Result<wire::CheckpointAckToken, KernelFault> checkpoint_ack_token(const CheckpointCandidate& body,
                                                                   const wire::Digest& checkpoint_digest) {
  auto ack_token = wire::CheckpointAckToken::parse(wire::fill_message(
      "{}:checkpoint:{}:{}",
      {body.operation_id.text(), std::to_string(body.through_step_seq), checkpoint_digest.text()}));
  if (!ack_token)
    return Err{KernelFault{wire::FaultCode::ResourceLimitExceeded, "wire scalar rejected: " + ack_token.error().message}};
  return std::move(ack_token).value();
}

// The canonical text of a checkpoint frame with a null as its logical_state member, and
// where that null stands: the state's text takes its place. The members before it in key
// order are digests and decimals, so the first `"logical_state":null` is the member itself.
struct FrameText {
  std::string text;
  std::size_t value_at = 0;
  std::string_view before() const { return std::string_view(text).substr(0, value_at); }
  std::string_view after() const { return std::string_view(text).substr(value_at + 4); }
};

// None when the frame has no canonical form.
std::optional<FrameText> frame_text(json::Json frame) {
  frame.set("logical_state", json::Json());
  auto text = wire::canonical_json_text(frame);
  if (!text) return std::nullopt;
  constexpr std::string_view member = "\"logical_state\":null";
  const std::size_t at = text->find(member);
  TC_INVARIANT(at != std::string::npos, "a checkpoint frame always carries its logical_state member");
  return FrameText{std::move(text).value(), at + member.size() - 4};
}

// A digest of the form every computed digest has, standing in for one not computed yet.
const wire::Digest& placeholder_digest() {
  static const wire::Digest digest = wire::compute_digest("");
  return digest;
}

// Seals and writes a candidate writing its logical state once, straight into the checkpoint
// bytes: the frame before the state is sized with placeholder digests of the same length as
// the real ones (a computed digest's text always has the same length), the state's text
// (written at the depth it has inside the checkpoint) is written after it and hashed for the
// state digest, the body digest is taken over the body frame's pieces around it, and then
// the real frame is written around the state in place. Given `lists`, the transition's
// per-input lists are written by it instead of from the candidate, `list_bytes` being the
// bytes it appends for the three. The checkpoint's text is handed out in a buffer of its
// exact size: the state but for those lists is written first, apart, with their places
// marked, and the lists are written straight into the checkpoint. None when any check or
// writer would refuse: the caller then seals and writes member by member, which names the
// refusal.
std::optional<Result<WrittenCheckpoint, KernelFault>> seal_and_write_once(CheckpointCandidate& candidate,
                                                                          const state::EntryListWriter& lists,
                                                                          std::size_t list_bytes) {
  if (!check_structured_message_bodies(candidate.logical_state.context_vm) ||
      !check_page_out_bodies(candidate.logical_state.scheduler) ||
      !check_checkpoint_tail_shape(candidate.operation_id, candidate.base_step_seq, candidate.base_record_digest,
                                   candidate.through_step_seq, candidate.covered_transaction_head_digest,
                                   candidate.tail_inputs))
    return std::nullopt;
  auto tail_bytes = encode_checkpoint_tail(candidate.tail_inputs);
  if (!tail_bytes) return std::nullopt;
  wire::Digest tail_digest = wire::compute_digest(*tail_bytes);

  json::Json sized = write_checkpoint_frame(candidate, placeholder_digest(), tail_digest);
  wire::write_digest_field(sized, "checkpoint_digest", placeholder_digest());
  const std::optional<FrameText> sized_text = frame_text(std::move(sized));
  if (!sized_text) return std::nullopt;
  const std::size_t state_at = sized_text->value_at;
  std::string rest;
  std::vector<std::pair<std::string, std::size_t>> list_places;
  state::EntryListWriter mark_place;
  if (lists)
    mark_place = [&list_places](std::string_view key, std::string& out) { list_places.emplace_back(key, out.size()); };
  if (!state::write_logical_state_text(candidate.logical_state, 2, rest, mark_place)) return std::nullopt;
  std::string bytes;
  // The frame's text holds "null" where the state goes.
  bytes.reserve(sized_text->text.size() - 4 + rest.size() + list_bytes);
  bytes.append(sized_text->before());
  std::size_t copied = 0;
  for (const auto& [key, at] : list_places) {
    bytes.append(rest, copied, at - copied);
    lists(key, bytes);
    copied = at;
  }
  bytes.append(rest, copied);
  rest = std::string();
  const std::string_view state_text = std::string_view(bytes).substr(state_at);

  wire::Digest state_digest = wire::compute_digest(state_text);
  json::Json frame = write_checkpoint_frame(candidate, state_digest, tail_digest);
  const std::optional<FrameText> body = frame_text(frame);
  if (!body) return std::nullopt;
  wire::Sha256State hash;
  hash.update(body->before());
  hash.update(state_text);
  hash.update(body->after());
  auto checkpoint_digest = wire::Digest::parse(hash.finish());
  TC_INVARIANT(checkpoint_digest.ok(), "a computed digest is a legal digest");
  auto ack_token = checkpoint_ack_token(candidate, *checkpoint_digest);
  if (!ack_token) return Result<WrittenCheckpoint, KernelFault>{Err{std::move(ack_token).error()}};

  wire::write_digest_field(frame, "checkpoint_digest", *checkpoint_digest);
  const std::optional<FrameText> written = frame_text(std::move(frame));
  TC_INVARIANT(written.has_value(), "a checkpoint contains only canonical scalars");
  TC_INVARIANT(written->value_at == state_at, "computed digests all have the length of the placeholder");
  bytes.replace(0, state_at, written->before());
  bytes.append(written->after());
  return Result<WrittenCheckpoint, KernelFault>{
      WrittenCheckpoint{std::move(bytes), candidate.through_step_seq, candidate.covered_transaction_head_digest,
                        std::move(state_digest), std::move(ack_token).value()}};
}

}  // namespace

Status<KernelFault> require_journal_head(const transaction::JournalView& view) {
  if (!view.head)
    return Err{KernelFault{wire::FaultCode::InvalidLifecycle,
                           "an operation with no genesis record has no logical state to checkpoint"}};
  return Ok{};
}

Status<KernelFault> require_checkpoint_identity(const transaction::JournalView& view) {
  if (!view.operation)
    return Err{KernelFault{wire::FaultCode::InvalidLifecycle, "an unbound operation has no logical state to checkpoint"}};
  if (!view.genesis_digest)
    return Err{KernelFault{wire::FaultCode::InvalidLifecycle,
                           "an operation with no genesis record has no identity to bind a checkpoint to"}};
  return Ok{};
}

namespace {

// The view's per-input lists in the transition member, ascending by key.
void fill_entry_lists(const transaction::JournalView& view, state::TransitionState& snapshot) {
  snapshot.resolved_effects = view.resolved_effects.in_key_order();
  snapshot.launch_tokens = view.launch_tokens.in_key_order();
  snapshot.accepted_inputs = view.accepted_inputs.in_key_order();
}

// The transition member without the per-input lists.
Result<state::TransitionState, KernelFault> snapshot_without_lists(const transaction::JournalView& view,
                                                                   effect::CommittedPlan committed) {
  if (!view.resolved_config)
    return Err{KernelFault{wire::FaultCode::InvalidLifecycle,
                           "an operation with no genesis record has no resolved configuration to checkpoint"}};
  state::TransitionState snapshot;
  snapshot.lifecycle = view.lifecycle;
  snapshot.resolved_config = *view.resolved_config;
  snapshot.committed = std::move(committed);
  snapshot.last_observed_at_ms = view.last_observed_at_ms;
  for (const auto& [id, effect] : view.pending_effects) snapshot.pending_effects.push_back(effect);
  for (const auto& [id, withdrawn] : view.withdrawn_effects) snapshot.withdrawn_effects.push_back(withdrawn);
  snapshot.accepted_cancellation = view.accepted_cancellation;
  snapshot.terminal = view.terminal;
  return snapshot;
}

// The logical state of a projection and its transition snapshot. The interrupt and the
// capability table are kept only where they differ from what restore derives from the
// snapshot's pending effects and configuration; every path that writes a logical state
// comes through here.
state::LogicalKernelState logical_state_of(state::TransitionState transition, driver::KernelStateProjection projection) {
  projection.scheduler.pending_interrupt = driver::held_interrupt(projection.pending_interrupt, transition.pending_effects);
  projection.scheduler.mounted_capabilities = driver::held_capabilities(projection.capabilities, transition.resolved_config);
  return state::LogicalKernelState{std::move(transition), std::move(projection.syscall), std::move(projection.scheduler),
                                   std::move(projection.context_vm)};
}

}  // namespace

Result<state::TransitionState, KernelFault> snapshot_transition_state(const transaction::JournalView& view,
                                                                      effect::CommittedPlan committed) {
  TC_TRY_ASSIGN(state::TransitionState snapshot, snapshot_without_lists(view, std::move(committed)));
  fill_entry_lists(view, snapshot);
  return snapshot;
}

Result<state::LogicalKernelState, KernelFault> join_logical_state(const transaction::JournalView& view,
                                                                  driver::KernelStateProjection projection) {
  TC_TRY_ASSIGN(state::TransitionState transition,
                snapshot_transition_state(view, std::move(projection.committed)));
  return logical_state_of(std::move(transition), std::move(projection));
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
  if (auto once = seal_and_write_once(candidate, {}, 0)) return std::move(*once);
  auto sealed = seal_checkpoint_candidate(std::move(candidate));
  if (!sealed) return Err{checkpoint_error_to_fault(std::move(sealed).error())};
  return write_checkpoint(std::move(sealed).value());
}

Result<WrittenCheckpoint, KernelFault> build_checkpoint_candidate(const transaction::CanonicalRuntime& runtime,
                                                                  driver::KernelStateProjection projection) {
  if (runtime.poison) return Err{*runtime.poison};
  const transaction::JournalView& view = runtime.view;
  TC_TRY(require_journal_head(view));
  TC_TRY(require_checkpoint_identity(view));
  // The driver already holds the prepared step while the head does not: its state would be
  // ahead of the step the checkpoint names.
  if (runtime.candidate)
    return Err{KernelFault{
        wire::FaultCode::TransactionConflict,
        wire::fill_message("transaction candidate {} is still outstanding at step {}; commit or abort it "
                           "before taking a checkpoint",
                           {runtime.candidate->prepare_token.text(), std::to_string(runtime.candidate->record->step_seq)})}};
  // The per-input lists are written from the text the view keeps of them; only when the
  // state has no canonical form are they put into the candidate, for the path that names why.
  TC_TRY_ASSIGN(state::TransitionState transition,
                snapshot_without_lists(view, std::move(projection.committed)));
  CheckpointCandidate candidate{
      *view.operation,
      *view.genesis_digest,
      view.head->step_seq,
      view.head->record_digest,
      view.head->step_seq,
      view.head->record_digest,
      logical_state_of(std::move(transition), std::move(projection)),
      {},
  };
  const auto lists = [&view](std::string_view key, std::string& out) {
    if (key == "resolved_effects") view.resolved_effects.write_list(out);
    else if (key == "launch_tokens") view.launch_tokens.write_list(out);
    else view.accepted_inputs.write_list(out);
  };
  // Each list's text: its entries' texts between brackets, separated by commas.
  const auto list_bytes = [](const auto& list) { return list.text_bytes() + list.size() + (list.empty() ? 2 : 1); };
  const std::size_t bytes_of_lists =
      list_bytes(view.resolved_effects) + list_bytes(view.launch_tokens) + list_bytes(view.accepted_inputs);
  if (auto once = seal_and_write_once(candidate, lists, bytes_of_lists)) return std::move(*once);
  fill_entry_lists(view, candidate.logical_state.transition);
  return seal_and_write_checkpoint(std::move(candidate));
}

Result<WrittenCheckpoint, KernelFault> checkpoint_candidate(const transaction::CanonicalRuntime& runtime) {
  return build_checkpoint_candidate(runtime, driver::project_kernel_state(runtime.driver));
}

}  // namespace tc::checkpoint
