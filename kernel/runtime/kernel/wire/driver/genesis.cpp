/*
 * Wraps the scheduler's genesis build, passing it a freshly loaded cl100k_base token counter on
 * each call.
 */
#include "runtime/kernel/wire/driver/genesis.hpp"

#include "context/token_counter.hpp"

namespace tc::driver {

sched::SemanticKernel build_genesis_kernel(const config::ResolvedOperationConfig& config) {
  return sched::build_genesis_kernel(config, context::load_cl100k_counter());
}

}  // namespace tc::driver
