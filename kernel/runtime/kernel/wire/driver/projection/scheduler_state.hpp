// The scheduler member of the logical state, projected from the live semantic kernel: run
// spec and advertised tools, counters and clocks, task control blocks and attempts, the
// workflow graph paired with its source DAG, the signal queue in delivery order, the
// milestone, the entropy watch, channels and objects, and the workflow hand-offs (launch
// batch, root suspension, the driver's workflow record, node results, ready-queue places)
// where a restore would derive others. Ordered maps come out in ascending
// key order, unordered sets sorted, enumerations by name; ids the kernel keeps as text are
// checked again as branded ids. Reads only.
#pragma once

#include <optional>
#include <vector>

#include "runtime/kernel/wire/driver/syscall/outcome.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/state/scheduler_state.hpp"
#include "scheduler/kernel.hpp"

namespace tc::driver {

// `kernel` is null before genesis (every member empty). `workflow` is the driver's record of
// the running workflow: its id and its declared source nodes, which pair with the workflow
// run's node states by position. Stops only on the asserted invariants of state the kernel
// built itself (task, attempt and signal ids, payload bounds, workflow identity and
// alignment).
state::SchedulerState project_scheduler_state(const sched::SemanticKernel* kernel,
                                              const syscall::AuthoredWorkflow& workflow);

// The driver's record of the workflow that a restore derives from the workflow graph's
// node states: its id and, per node state, the declared node; the default record without a
// graph.
syscall::AuthoredWorkflow derived_authored_workflow(const std::optional<sched::WorkflowGraphState>& graph,
                                                    bool root_workflow);

// The preemption a restore derives from the pending effects: that of the first pending
// preempt_tasks effect, none without one.
std::optional<sched::PendingInterrupt> derived_pending_interrupt(const std::vector<effect::KernelEffect>& pending);
// The interrupt member: left out when the kernel's pending interrupt is the derived one.
std::optional<state::HeldInterruptState> held_interrupt(const std::optional<state::InterruptState>& live,
                                                         const std::vector<effect::KernelEffect>& pending);

// The capability table member: left out when the kernel's table is the one genesis mounts
// under the operation's resolved configuration (and before genesis).
std::optional<std::vector<sched::MountedCapability>> held_capabilities(
    const std::optional<sched::CapabilityTable>& live, const config::ResolvedOperationConfig& genesis_config);

// The names written for the live enumerations.
std::string_view wait_mode_name(sched::WaitMode mode);
std::string_view node_kind_name(sched::NodeKind kind);

}  // namespace tc::driver
