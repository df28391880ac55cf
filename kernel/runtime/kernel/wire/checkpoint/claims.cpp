/*
 * Checks the rules a checkpoint's contents must keep and computes and verifies its digests. The
 * body, page-out and tail-shape checks are shared by sealing a candidate and by verifying a stored
 * checkpoint; each returns the first refusal it meets. Each refusal is classed as incompatible
 * (content this kernel can't accept), corrupted (parts that contradict each other or their claimed
 * digests) or malformed (no canonical text). `verify_checkpoint_claims` reruns the checks, then
 * recomputes the state, tail and body digests and compares each with the one the checkpoint
 * claims.
 */
#include "runtime/kernel/wire/checkpoint/claims.hpp"

#include <variant>

#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::checkpoint {

namespace {

CheckpointError incompatible(std::string message) {
  return CheckpointError{CheckpointError::Kind::Incompatible, std::move(message)};
}
CheckpointError corrupted(std::string message) {
  return CheckpointError{CheckpointError::Kind::Corrupted, std::move(message)};
}
CheckpointError malformed(std::string message) {
  return CheckpointError{CheckpointError::Kind::Malformed, std::move(message)};
}

// A body that is not structured passes unchecked. A structured body must carry exactly one durable
// form: a non-empty list of tool results, each with a non-empty call_id and valid blocks, or
// durable content with valid blocks. Both forms at once, or neither, is incompatible.
Status<CheckpointError> check_body(const state::StoredMessageBody& body) {
  const auto* structured = std::get_if<state::StructuredMessageBody>(&body);
  if (!structured) return Ok{};
  if (structured->durable_content && !structured->durable_tool_results.empty())
    return Err{incompatible("structured message carries more than one durable body form")};
  // The tool-result form returns here, so the durable-content checks below only see bodies without
  // tool results.
  if (!structured->durable_tool_results.empty()) {
    for (const state::DurableToolResult& result : structured->durable_tool_results) {
      if (result.call_id.empty())
        return Err{
            incompatible("structured message carries invalid durable tool result: tool result call_id must be a "
                         "non-empty string")};
      if (auto refusal = validate_durable_content(result.blocks))
        return Err{incompatible("structured message carries invalid durable tool result: " + *refusal)};
    }
    return Ok{};
  }
  if (!structured->durable_content) return Err{incompatible("structured message carries no durable content")};
  if (auto refusal = validate_durable_content(structured->durable_content->blocks))
    return Err{incompatible("structured message carries invalid durable content: " + *refusal)};
  return Ok{};
}

// Builds a corrupted error whose message names the operation, the through step and both digests.
// `what` is spliced into the template before filling, so it must not hold the placeholder braces.
CheckpointError claim_mismatch(const CheckpointProjection& checkpoint, std::string_view what,
                               const wire::Digest& computed, const wire::Digest& claimed) {
  return corrupted(wire::fill_message(
      "checkpoint {} through step {}: " + std::string(what) + " hashes to {}, but the checkpoint claims {}",
      {checkpoint.body.operation_id.text(), std::to_string(checkpoint.body.through_step_seq), computed.text(),
       claimed.text()}));
}

}  // namespace

// Knowledge slots are checked twice over: once for their bodies and again for any pending body
// they hold.
Status<CheckpointError> check_structured_message_bodies(const state::ContextVmState& context_vm) {
  for (const state::StoredMessageState& message : context_vm.messages) TC_TRY(check_body(message.body));
  for (const state::KnowledgeSlotState& slot : context_vm.knowledge) TC_TRY(check_body(slot.body));
  for (const state::KnowledgeSlotState& slot : context_vm.knowledge)
    if (slot.pending) TC_TRY(check_body(slot.pending->body));
  return Ok{};
}

// Only the active host effect and the deferred ones hold archived messages here; each of their
// messages' bodies goes through the same structured-body check.
Status<CheckpointError> check_page_out_bodies(const state::SchedulerState& scheduler) {
  auto check = [](const state::PageOutState& page_out) -> Status<CheckpointError> {
    for (const state::ArchivedMessageState& message : page_out.messages) TC_TRY(check_body(message.body));
    return Ok{};
  };
  if (scheduler.active_host_effect) TC_TRY(check(*scheduler.active_host_effect));
  for (const state::PageOutState& queued : scheduler.deferred_host_effects) TC_TRY(check(queued));
  return Ok{};
}

Status<CheckpointError> check_checkpoint_tail_shape(const wire::OperationId& operation_id, std::uint64_t base_step_seq,
                                                    const wire::Digest& base_record_digest,
                                                    std::uint64_t through_step_seq,
                                                    const wire::Digest& covered_transaction_head_digest,
                                                    const std::vector<state::CanonicalInput>& tail_inputs) {
  const std::string& op = operation_id.text();
  // This runs before the subtraction below, so `span` can never wrap around to a huge unsigned
  // value.
  if (through_step_seq < base_step_seq)
    return Err{corrupted(wire::fill_message("checkpoint {} bases at step {} but covers only through {}",
                                            {op, std::to_string(base_step_seq), std::to_string(through_step_seq)}))};
  // With no tail there is no tail record to end at, so the covered head must be the base record
  // itself.
  if (through_step_seq == base_step_seq && base_record_digest != covered_transaction_head_digest)
    return Err{corrupted(wire::fill_message(
        "checkpoint {} covers no tail, so its base {} and its covered head {} name the same record — but they differ",
        {op, base_record_digest.text(), covered_transaction_head_digest.text()}))};
  const std::uint64_t span = through_step_seq - base_step_seq;
  // Example: base 5 and through 8 give a span of 3, so the tail must hold exactly three inputs,
  // for steps 6, 7 and 8.
  if (tail_inputs.size() != span)
    return Err{corrupted(wire::fill_message("checkpoint {} covers ({}, {}] — {} inputs — but its bounded tail holds {}",
                                            {op, std::to_string(base_step_seq), std::to_string(through_step_seq),
                                             std::to_string(span), std::to_string(tail_inputs.size())}))};
  // An empty tail already passed the checks above: the span is 0 and the base digest equals the
  // covered head.
  if (tail_inputs.empty()) return Ok{};
  for (std::uint64_t position = 0; position < tail_inputs.size(); ++position) {
    const state::CanonicalInput& entry = tail_inputs[position];
    // The position-th entry must be step base + 1 + position, so the tail is contiguous and
    // ascending with no gaps or repeats.
    const std::uint64_t due = base_step_seq + 1 + position;
    if (entry.step_seq != due)
      return Err{corrupted(wire::fill_message(
          "checkpoint {} bounded tail is not the contiguous range ({}, {}]: position {} is step {} where "
          "step {} was due",
          {op, std::to_string(base_step_seq), std::to_string(through_step_seq), std::to_string(position),
           std::to_string(entry.step_seq), std::to_string(due)}))};
    // An input of another operation is incompatible rather than corrupted, unlike the ordering
    // faults around it.
    if (entry.input.operation_id != operation_id)
      return Err{
          incompatible(wire::fill_message("checkpoint {} bounded tail carries an input of operation {} at step {}",
                                          {op, entry.input.operation_id.text(), std::to_string(entry.step_seq)}))};
  }
  // The tail is non-empty here, so back() names the through step, and its record digest must be
  // the covered head.
  const state::CanonicalInput& last = tail_inputs.back();
  if (last.record_digest != covered_transaction_head_digest)
    return Err{corrupted(wire::fill_message(
        "checkpoint {} claims covered head {}, but its bounded tail ends at {} on step {}",
        {op, covered_transaction_head_digest.text(), last.record_digest.text(), std::to_string(last.step_seq)}))};
  return Ok{};
}

// Only the refusal's message is kept, so that callers can class it as malformed.
Result<std::string, std::string> encode_checkpoint_tail(const std::vector<state::CanonicalInput>& tail_inputs) {
  auto text = wire::canonical_json_text(state::write_canonical_inputs(tail_inputs));
  if (!text) return Err{std::move(text).error().message};
  return std::move(text).value();
}

// The body is the frame plus the encoded logical state; it carries no checkpoint_digest, so the
// body digest never covers itself.
json::Json write_checkpoint_body(const CheckpointCandidate& body, const wire::Digest& state_digest,
                                 const wire::Digest& tail_digest) {
  json::Json obj = write_checkpoint_frame(body, state_digest, tail_digest);
  obj.set("logical_state", state::write_logical_kernel_state(body.logical_state));
  return obj;
}

// Every member but logical_state and checkpoint_digest. The writer that writes the state once sets
// logical_state on this frame itself and relies on it keeping the same members.
json::Json write_checkpoint_frame(const CheckpointCandidate& body, const wire::Digest& state_digest,
                                  const wire::Digest& tail_digest) {
  json::Json obj = json::Json::object();
  wire::write_operation_id_field(obj, body.operation_id);
  wire::write_digest_field(obj, "genesis_digest", body.genesis_digest);
  wire::write_u64_decimal_field(obj, "base_step_seq", body.base_step_seq);
  wire::write_digest_field(obj, "base_record_digest", body.base_record_digest);
  wire::write_u64_decimal_field(obj, "through_step_seq", body.through_step_seq);
  wire::write_digest_field(obj, "covered_transaction_head_digest", body.covered_transaction_head_digest);
  obj.set("tail_inputs", state::write_canonical_inputs(body.tail_inputs));
  wire::write_digest_field(obj, "state_digest", state_digest);
  wire::write_digest_field(obj, "tail_digest", tail_digest);
  return obj;
}

// A body with no canonical text is malformed; otherwise the digest is taken over that canonical
// text.
Result<wire::Digest, CheckpointError> digest_checkpoint_body(const CheckpointCandidate& body,
                                                             const wire::Digest& state_digest,
                                                             const wire::Digest& tail_digest) {
  auto text = wire::canonical_json_text(write_checkpoint_body(body, state_digest, tail_digest));
  if (!text) return Err{malformed(std::move(text).error().message)};
  return wire::compute_digest(*text);
}

// The checks run in order: content rules, tail shape, state digest, tail digest, then body digest,
// and the first mismatch is the one reported.
Status<CheckpointError> verify_checkpoint_claims(const CheckpointProjection& checkpoint) {
  const CheckpointCandidate& body = checkpoint.body;
  TC_TRY(check_structured_message_bodies(body.logical_state.context_vm));
  TC_TRY(check_page_out_bodies(body.logical_state.scheduler));
  TC_TRY(check_checkpoint_tail_shape(body.operation_id, body.base_step_seq, body.base_record_digest,
                                     body.through_step_seq, body.covered_transaction_head_digest, body.tail_inputs));
  auto state_bytes = state::encode_logical_state(body.logical_state);
  if (!state_bytes) return Err{malformed(std::move(state_bytes).error())};
  const wire::Digest state_digest = wire::compute_digest(*state_bytes);
  if (state_digest != checkpoint.state_digest)
    return Err{claim_mismatch(checkpoint, "the logical state", state_digest, checkpoint.state_digest)};
  auto tail_bytes = encode_checkpoint_tail(body.tail_inputs);
  if (!tail_bytes) return Err{malformed(std::move(tail_bytes).error())};
  const wire::Digest tail_digest = wire::compute_digest(*tail_bytes);
  if (tail_digest != checkpoint.tail_digest)
    return Err{claim_mismatch(checkpoint, "the bounded tail", tail_digest, checkpoint.tail_digest)};
  // The claimed state and tail digests are used here, since they were just found equal to the
  // recomputed ones.
  TC_TRY_ASSIGN(wire::Digest body_digest,
                digest_checkpoint_body(body, checkpoint.state_digest, checkpoint.tail_digest));
  if (body_digest != checkpoint.checkpoint_digest)
    return Err{claim_mismatch(checkpoint, "the body", body_digest, checkpoint.checkpoint_digest)};
  return Ok{};
}

}  // namespace tc::checkpoint
