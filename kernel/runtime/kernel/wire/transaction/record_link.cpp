#include "runtime/kernel/wire/transaction/record_link.hpp"

#include <limits>

#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::runtime {

using wire::RecordChainError;

Result<std::string, RecordChainError> canonical_input_bytes(const NormalizedInput& input) {
  return wire::canonical_json_text(write_normalized_input(input));
}

std::string_view normalized_kind_name(const NormalizedPayload& payload) { return kKernelInputKindNames[payload.index()]; }

Result<KernelRecord, RecordChainError> link_kernel_record(const std::optional<JournalHead>& head,
                                                          const NormalizedInput& input,
                                                          const PlannedStep& planned_step) {
  TC_TRY_ASSIGN(std::string bytes, canonical_input_bytes(input));
  return link_kernel_record(head, input, std::move(bytes), planned_step);
}

Result<KernelRecord, RecordChainError> link_kernel_record(const std::optional<JournalHead>& head,
                                                          const NormalizedInput& input, std::string canonical_input,
                                                          const PlannedStep& planned_step) {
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
  TC_TRY_ASSIGN(std::string step_bytes, encode_planned_step(planned_step));
  wire::Digest step_digest = wire::compute_digest(step_bytes);
  TC_TRY_ASSIGN(wire::Digest record_digest,
                wire::compute_record_digest(input.operation_id, input.input_id, step_seq, previous, canonical_input,
                                            input_digest, step_digest));
  return KernelRecord{input.operation_id,       input.input_id,         step_seq, std::move(previous),
                      std::move(canonical_input), std::move(input_digest), std::move(step_digest),
                      std::move(record_digest)};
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
  return wire::PrepareToken::parse(operation_id.text() + ":prepare:" + std::to_string(step_seq) + ":" +
                                   std::to_string(count));
}

}  // namespace tc::runtime
