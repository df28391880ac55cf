// The projection of the live kernel of one operation into its logical form: the syscall,
// scheduler and context VM members of the logical kernel state, and the two transition
// facts the driver keeps (the last committed focus and the root kind). A pure function of
// the driver: it copies and converts, never changes the kernel, and equal states project to
// equal records. Taken for checkpoints, when a rebuilt kernel is checked against its logical
// state, and for evidence.
#pragma once

#include <optional>

#include "runtime/kernel/wire/effect/focus.hpp"
#include "runtime/kernel/wire/state/context_vm.hpp"
#include "runtime/kernel/wire/state/scheduler_state.hpp"
#include "runtime/kernel/wire/state/syscall.hpp"

namespace tc::sched {
struct SemanticKernel;
}  // namespace tc::sched

namespace tc::driver {

struct CanonicalDriver;

struct KernelStateProjection {
  state::SyscallState syscall;
  state::SchedulerState scheduler;
  state::ContextVmState context_vm;
  effect::CommittedPlan committed;  // the driver's
  // The kernel's pending interrupt; the scheduler member keeps it where the pending effects
  // do not tell it.
  std::optional<state::InterruptState> pending_interrupt;
  // The kernel's capability table; the scheduler member keeps it where genesis does not
  // mount the same one.
  std::optional<sched::CapabilityTable> capabilities;
  friend bool operator==(const KernelStateProjection&, const KernelStateProjection&) = default;
};

// Before genesis the syscall member carries what the driver holds and the scheduler and
// context VM members are empty. Stops only on the invariants of state the kernel built
// itself (see the scheduler and message projections).
KernelStateProjection project_kernel_state(const CanonicalDriver& driver);

// The members alone, for callers that hold their parts apart.
state::SyscallState project_syscall_state(const CanonicalDriver& driver);
state::ContextVmState project_context_vm_state(const sched::SemanticKernel* kernel,
                                               const config::ResolvedOperationConfig* live_config);

}  // namespace tc::driver
