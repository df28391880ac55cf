// Genesis: the semantic kernel an operation's configure_operation step builds, and every
// rebuild of a kernel from a logical state, each over a token counter of its own.
#pragma once

#include "runtime/kernel/wire/config/types.hpp"
#include "scheduler/kernel.hpp"

namespace tc::driver {

// A new semantic kernel from the resolved configuration, counting with a new cl100k_base
// counter. Never fails: every configuration that resolution accepted yields a kernel.
sched::SemanticKernel build_genesis_kernel(const config::ResolvedOperationConfig& config);

}  // namespace tc::driver
