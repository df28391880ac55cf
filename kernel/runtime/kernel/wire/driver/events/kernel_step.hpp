// The kernel step: brings the semantic kernel's clocks and timers up to the input's time,
// then dispatches on the kind of the normalized payload. Every arm has the same shape:
//
//   Result<PlannedStep, KernelFault> arm(CanonicalDriver& driver, const KernelStepInput& input,
//                                        StepScratch& scratch, const <Payload>& payload);
//
// It mutates the driver (and its kernel) in place; a refused step may leave changes behind,
// which the runtime undoes by its restore point. The plan's observations are filled in by
// plan_step from the kernel's outbox, so an arm leaves them empty.
#pragma once

#include <string>
#include <vector>

#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/input/start_operation.hpp"

namespace tc::driver {

Result<obs::PlannedStep, KernelFault> kernel_step(CanonicalDriver& driver, const KernelStepInput& input);

// The prologue, when the kernel exists: empties the outbox, sets the clocks (start time
// once, current time, the governance pipeline's clock), fires every timer due at or before
// the input's time in ascending order and records one local_runnable_trace when any task
// woke. Returns the woken task ids in waking order.
std::vector<std::string> run_step_prologue(sched::SemanticKernel& kernel, std::uint64_t now_ms);

// configure_operation: a new semantic kernel from the resolved configuration, which becomes
// the live configuration at revision 0; root kind and committed focus are untouched.
Result<obs::PlannedStep, KernelFault> configure_operation_step(CanonicalDriver& driver, const KernelStepInput& input,
                                                          StepScratch& scratch,
                                                          const config::ResolvedConfiguration& payload);
// start_operation: the root entry (agent, workflow or dynamic workflow), chosen once.
Result<obs::PlannedStep, KernelFault> start_operation_step(CanonicalDriver& driver, const KernelStepInput& input,
                                                      StepScratch& scratch, const input::StartOperation& payload);

// A workflow root spawns its nodes as sub-agents. A budget grant or quota that allows no
// sub-agent in total, or a quota that lets none run, can never serve a workflow: its first
// step would publish no spawn. Refused with resource_limit_exceeded naming the member; a
// total above 0 and below the node count starts (the nodes beyond it fail), and any other
// root passes. The transaction applies it before the plan, to new inputs only.
Status<KernelFault> check_workflow_capacity(const config::ResolvedOperationConfig& config,
                                            const input::RootEntry& entry);

// Installs the initial messages, knowledge and capabilities of a root entry.
void apply_initial_context(sched::SemanticKernel& kernel, const input::InitialContext& context);
// The agent root's first request: fresh task state with the task's goal and criteria, then
// the first turn, or the end of the round when the budget grant is already used up.
sched::EffectRequest begin_agent_root(sched::SemanticKernel& kernel, const LogicalTask& task);

// unsupported_effect for spawn_tasks unless the host declares it.
Status<KernelFault> require_spawn_support(const config::ResolvedOperationConfig& config);

// The branded task id "root".
wire::TaskId root_task_id();

}  // namespace tc::driver
