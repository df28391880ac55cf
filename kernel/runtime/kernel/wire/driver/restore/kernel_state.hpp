// A live driver from a logical state: a genesis kernel for the configuration frozen in the
// state, then every dynamic member overwritten from the state in a fixed order (governance,
// scheduler, outstanding preemption, messages, knowledge, context members, handles,
// milestone), and last the members the driver keeps beside the kernel. Works only on what
// it builds: a refusal (checkpoint_incompatible) leaves the caller's state as it was.
#pragma once

#include "runtime/kernel/wire/config/types.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "util/result.hpp"

namespace tc::state {
struct LogicalKernelState;
}  // namespace tc::state

namespace tc::driver {

struct CanonicalDriver;

// `config` is the state's own `transition.resolved_config`: the genesis kernel is built
// from it; governance, the scheduler restore and the milestone use the live configuration
// (the syscall state's when it carries one, else `config`). The driver comes back healthy,
// with no held plan.
Result<CanonicalDriver, wire::KernelFault> restore_kernel_from_logical_state(const config::ResolvedOperationConfig& config,
                                                                      const state::LogicalKernelState& state);

}  // namespace tc::driver
