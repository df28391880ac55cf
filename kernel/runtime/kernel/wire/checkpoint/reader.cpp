#include "runtime/kernel/wire/checkpoint/reader.hpp"

#include "json/reader.hpp"
#include "json/record_impl.hpp"
#include "runtime/kernel/wire/journal/kernel_record.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::checkpoint {
namespace {

// The document as written: eleven members in declared order.
struct CheckpointDocument {
  wire::OperationId operation_id;
  wire::Digest genesis_digest;
  std::uint64_t base_step_seq = 0;
  wire::Digest base_record_digest;
  std::uint64_t through_step_seq = 0;
  wire::Digest covered_transaction_head_digest;
  state::LogicalKernelState logical_state;
  std::vector<state::CanonicalInput> tail_inputs;
  wire::Digest state_digest;
  wire::Digest tail_digest;
  wire::Digest checkpoint_digest;
};

}  // namespace
}  // namespace tc::checkpoint

template <>
struct tc::json::RecordSpec<tc::checkpoint::CheckpointDocument> {
  using R = tc::checkpoint::CheckpointDocument;
  static constexpr std::string_view name = "CheckpointProjection";
  static constexpr auto fields = Fields{req("operation_id", &R::operation_id),
                                        req("genesis_digest", &R::genesis_digest),
                                        tc::config::fields::u64("base_step_seq", &R::base_step_seq),
                                        req("base_record_digest", &R::base_record_digest),
                                        tc::config::fields::u64("through_step_seq", &R::through_step_seq),
                                        req("covered_transaction_head_digest", &R::covered_transaction_head_digest),
                                        req("logical_state", &R::logical_state),
                                        req("tail_inputs", &R::tail_inputs),
                                        req("state_digest", &R::state_digest),
                                        req("tail_digest", &R::tail_digest),
                                        req("checkpoint_digest", &R::checkpoint_digest)};
};

TC_JSON_RECORD_CODEC(tc::checkpoint::CheckpointDocument)

namespace tc::checkpoint {

CheckpointError map_checkpoint_decode_error(std::string text) {
  // The text is all there is to go by: one carrying a checkpoint fault ("kernel checkpoint
  // rejected ({code}): ...") keeps that fault's class, and a scalar refused for its ABI
  // revision comes from a checkpoint of another revision.
  using Kind = CheckpointError::Kind;
  const auto holds = [&](std::string_view phrase) { return text.find(phrase) != std::string::npos; };
  if (holds("kernel checkpoint rejected")) {
    const bool incompatible_code = holds("kernel checkpoint rejected (checkpoint_incompatible)");
    return CheckpointError{incompatible_code ? Kind::Incompatible : Kind::Corrupted, std::move(text)};
  }
  if (holds("wire scalar rejected") && holds("ABI revision")) {
    return CheckpointError{Kind::Incompatible, std::move(text)};
  }
  return CheckpointError{Kind::Malformed, "checkpoint does not decode: " + text};
}

Result<CheckpointProjection, CheckpointError> decode_checkpoint_projection(std::string_view bytes) {
  if (auto bad = wire::describe_utf8_error(bytes))
    return Err{CheckpointError{CheckpointError::Kind::Malformed, "checkpoint bytes are not UTF-8: " + *bad}};
  // Every content digest the document holds is read in lower case only: a checkpoint has
  // one spelling.
  const wire::LowerCaseContentDigests lower_case;
  // A parsed value keeps the last of repeated keys and orders keys by their bytes.
  auto value = json::parse_value_text(bytes);
  if (!value) return Err{map_checkpoint_decode_error(value.error().to_string())};
  auto document = json::read_value<CheckpointDocument>(*value);
  if (!document) return Err{map_checkpoint_decode_error(document.error().to_string())};
  CheckpointDocument& d = *document;
  CheckpointProjection checkpoint{CheckpointCandidate{std::move(d.operation_id), std::move(d.genesis_digest),
                                                      d.base_step_seq, std::move(d.base_record_digest),
                                                      d.through_step_seq, std::move(d.covered_transaction_head_digest),
                                                      std::move(d.logical_state), std::move(d.tail_inputs)},
                                  std::move(d.state_digest), std::move(d.tail_digest), std::move(d.checkpoint_digest)};
  return checkpoint;
}

Result<CheckpointProjection, CheckpointError> read_checkpoint_projection(std::string_view bytes) {
  TC_TRY_ASSIGN(CheckpointProjection checkpoint, decode_checkpoint_projection(bytes));
  TC_TRY(verify_checkpoint_claims(checkpoint));
  return checkpoint;
}

}  // namespace tc::checkpoint
