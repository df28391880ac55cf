// Prepare: the first phase of the transaction that carries one kernel input into the
// journal. It takes the raw envelope text, decides whether the input is new, a replay of
// an accepted input, or unacceptable, and for a new input has the driver plan its step,
// links the step's record to the journal head and leaves the candidate in the runtime.
#pragma once

#include <string_view>

#include "runtime/kernel/wire/config/types.hpp"
#include "runtime/kernel/wire/transaction/outcome.hpp"

namespace tc::transaction {

struct CanonicalRuntime;

// The checks run in a fixed order and the first refusal decides the fault. Every ending
// other than prepared leaves the driver exactly as it was before the call.
PrepareOutcome prepare_input(CanonicalRuntime& runtime, std::string_view input);

// The pass over the raw bytes before any parsing: nesting depth and entries per container
// against the absolute bounds (malformed_envelope). Text the scan cannot measure (a stray
// closer, a container left open) is left to the reader.
Status<KernelFault> scan_raw_input(std::string_view input, const config::AbsoluteInputBounds& bounds);

// Operation ids longer than this make some derived identifier exceed the branded bound.
inline constexpr std::size_t kMaxOperationIdBytes = 152;

}  // namespace tc::transaction
