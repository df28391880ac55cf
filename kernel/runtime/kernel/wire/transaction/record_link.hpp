// Binding an input to the journal: the canonical bytes of a normalized input, the linking
// of a planned step into the next record of the chain, the checkpoint remedy a tail
// overflow carries, and the prepare token that names a candidate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/kernel/wire/input/normalized.hpp"
#include "runtime/kernel/wire/transaction/journal_view.hpp"

namespace tc::transaction {

// The canonical JSON of {operation_id, input_id, observed_at_ms, input}; the canonical
// writer's refusals are NotCanonical with its message.
Result<std::string, wire::RecordChainError> canonical_input_bytes(const input::NormalizedInput& input);

// The next record of the chain after `head` (none: the genesis record, which must be a
// configure_operation). Refusals are ChainBroken; the writers' refusals come back unchanged.
Result<KernelRecord, wire::RecordChainError> link_kernel_record(const std::optional<JournalHead>& head,
                                                                const input::NormalizedInput& input,
                                                                const obs::PlannedStep& planned_step);

// The same, with the canonical input bytes already computed; `text_length`, when given,
// receives the length of record_bytes(), counted as the record digest hashes its body;
// `record_bytes`, when given, receives record_bytes() itself, written as it is hashed.
Result<KernelRecord, wire::RecordChainError> link_kernel_record(const std::optional<JournalHead>& head,
                                                                const input::NormalizedInput& input,
                                                                std::string canonical_input,
                                                                const obs::PlannedStep& planned_step,
                                                                std::uint64_t* text_length = nullptr,
                                                                std::string* record_bytes = nullptr);

// resource_limit_exceeded "step sequence overflowed u64": a step after the last u64 step.
KernelFault step_seq_overflow_fault();

// checkpoint_required "{message}; take a checkpoint candidate, install and ack it, then
// retry this input unchanged — it was never accepted".
KernelFault checkpoint_required_fault(std::string_view message);

// "{operation}:prepare:{step_seq}:{count}" under the branded rule of kind "prepare token".
Result<wire::PrepareToken, wire::WireScalarError> make_prepare_token(const wire::OperationId& operation_id,
                                                                     std::uint64_t step_seq, std::uint64_t count);

// The wire name of a normalized input's kind.
std::string_view normalized_kind_name(const input::NormalizedPayload& payload);

}  // namespace tc::transaction
