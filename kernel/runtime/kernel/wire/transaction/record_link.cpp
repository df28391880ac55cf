#include "runtime/kernel/wire/transaction/record_link.hpp"

#include <charconv>
#include <iterator>
#include <limits>

#include "json/writer.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/declared_canonical.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::transaction {

using wire::RecordChainError;

Result<std::string, RecordChainError> canonical_input_bytes(const input::NormalizedInput& input) {
  // The four members in key order, written straight to the text; the payload is walked
  // from its declaration at depth 2 (where it stands in the whole input's tree), the same
  // bytes and refusals as its value written by write_canonical_json. The text goes out
  // through the writer's block, so the result is allocated once for a typical input.
  std::string text;
  {
    json::BlockOutput out(text);
    out.append(R"({"input":)");
    TC_TRY(wire::declared::write_value(input.input, 2, out));
    out.append(R"(,"input_id":)");
    out.quoted(input.input_id.text());
    out.append(R"(,"observed_at_ms":")");
    out.u64(input.observed_at_ms);
    out.append(R"(","operation_id":)");
    out.quoted(input.operation_id.text());
    out.push_back('}');
  }
  return text;
}

std::string_view normalized_kind_name(const input::NormalizedPayload& payload) { return input::kKernelInputKindNames[payload.index()]; }

Result<KernelRecord, RecordChainError> link_kernel_record(const std::optional<JournalHead>& head,
                                                          const input::NormalizedInput& input,
                                                          const obs::PlannedStep& planned_step) {
  TC_TRY_ASSIGN(std::string bytes, canonical_input_bytes(input));
  return link_kernel_record(head, input, std::move(bytes), planned_step);
}

Result<KernelRecord, RecordChainError> link_kernel_record(const std::optional<JournalHead>& head,
                                                          const input::NormalizedInput& input, std::string canonical_input,
                                                          const obs::PlannedStep& planned_step, std::uint64_t* text_length,
                                                          std::string* record_bytes) {
  const bool configure = std::holds_alternative<config::ResolvedConfiguration>(input.input);
  std::uint64_t step_seq = 0;
  std::optional<wire::Digest> previous;
  if (head) {
    if (configure)
      return Err{RecordChainError::chain_broken(
          "an operation is configured exactly once; a second configure_operation has no position in the chain")};
    if (input.operation_id != head->operation_id)
      return Err{RecordChainError::chain_broken(wire::fill_message(
          "input belongs to operation {}, but the chain head belongs to {}",
          {input.operation_id.text(), head->operation_id.text()}))};
    if (head->step_seq == std::numeric_limits<std::uint64_t>::max()) return Err{wire::make_step_seq_overflow_error()};
    step_seq = head->step_seq + 1;
    previous = head->record_digest;
  } else if (!configure) {
    return Err{RecordChainError::chain_broken(wire::fill_message(
        "an operation's first record must be its resolved configuration, got {}", {normalized_kind_name(input.input)}))};
  }

  wire::Digest input_digest = wire::compute_digest(canonical_input);
  // The step's canonical text is hashed as it is written, never held.
  TC_TRY_ASSIGN(wire::Digest step_digest, effect::planned_step_digest(planned_step));
  std::uint64_t body_bytes = 0;
  TC_TRY_ASSIGN(wire::Digest record_digest,
                record_bytes ? wire::write_record_bytes(input.operation_id, input.input_id, step_seq, previous,
                                                        canonical_input, input_digest, step_digest, *record_bytes,
                                                        &body_bytes)
                             : wire::compute_record_digest(input.operation_id, input.input_id, step_seq, previous,
                                                           canonical_input, input_digest, step_digest, &body_bytes));
  // The record is its body with the record_digest member put in: ,"record_digest": and the
  // quoted digest ("sha256:" and hex, nothing to escape).
  if (text_length) *text_length = body_bytes + std::string_view(R"(,"record_digest":)").size() + record_digest.text().size() + 2;
  KernelRecord record;
  record.operation_id = input.operation_id;
  record.input_id = input.input_id;
  record.step_seq = step_seq;
  record.previous_record_digest = std::move(previous);
  record.canonical_input = std::move(canonical_input);
  record.input_digest = std::move(input_digest);
  record.step_digest = std::move(step_digest);
  record.record_digest = std::move(record_digest);
  return record;
}

KernelFault step_seq_overflow_fault() {
  return KernelFault{wire::FaultCode::ResourceLimitExceeded, "step sequence overflowed u64"};
}

KernelFault checkpoint_required_fault(std::string_view message) {
  return KernelFault{wire::FaultCode::CheckpointRequired,
                     std::string(message) +
                         "; take a checkpoint candidate, install and ack it, then retry this input unchanged \u2014 it "
                         "was never accepted"};
}

Result<wire::PrepareToken, wire::WireScalarError> make_prepare_token(const wire::OperationId& operation_id,
                                                                     std::uint64_t step_seq, std::uint64_t count) {
  // Written into one buffer: the token is parsed from (and kept in) this string.
  char step[20], n[20];  // a u64 has at most 20 digits
  const auto step_digits = static_cast<std::size_t>(std::to_chars(step, std::end(step), step_seq).ptr - step);
  const auto n_digits = static_cast<std::size_t>(std::to_chars(n, std::end(n), count).ptr - n);
  std::string text;
  text.reserve(operation_id.text().size() + 9 + step_digits + 1 + n_digits);
  text.append(operation_id.text()).append(":prepare:").append(step, step_digits).append(1, ':').append(n, n_digits);
  return wire::PrepareToken::parse(std::move(text));
}

}  // namespace tc::transaction
