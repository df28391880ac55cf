// Normalization of an accepted envelope: a configure_operation's configuration is resolved
// against the default configuration and the absolute bounds; every other payload is taken
// over unchanged.
#pragma once

#include "runtime/kernel/wire/config/types.hpp"
#include "runtime/kernel/wire/input/kernel_input.hpp"
#include "runtime/kernel/wire/input/normalized.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"

namespace tc::transaction {

// A resolution refusal is invalid_config with the resolver's message.
Result<input::NormalizedInput, wire::KernelFault> normalize_input(input::WireEnvelope envelope,
                                                           const config::ResolvedOperationConfig& defaults,
                                                           const config::AbsoluteInputBounds& bounds);
// The same into `out`, the payload moved once from the envelope into its place there; on a
// refusal `out` is left as it was.
Status<wire::KernelFault> normalize_input_into(input::WireEnvelope&& envelope, const config::ResolvedOperationConfig& defaults,
                                               const config::AbsoluteInputBounds& bounds, input::NormalizedInput& out);

}  // namespace tc::transaction
