// The host commands that drive a workflow root from outside: appending nodes to the running
// DAG (the way a dynamic root receives its work), recording a replay fact of a dynamic
// workflow node, and closing a host-driven dynamic root.
#pragma once

#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/input/host_command.hpp"

namespace tc::driver {

Result<obs::PlannedStep, KernelFault> append_workflow_nodes(CanonicalDriver& driver, const KernelStepInput& input,
                                                       StepScratch& scratch, const input::AppendWorkflowNodesCommand& command);
// Pushes dynamic_workflow_replay_recorded; nothing else changes.
Result<obs::PlannedStep, KernelFault> record_dynamic_workflow_replay(CanonicalDriver& driver, const KernelStepInput& input,
                                                                StepScratch& scratch,
                                                                const input::DynamicWorkflowReplayCommand& command);
// Clears the dynamic-workflow flag and lets the workflow advance (it may complete).
Result<obs::PlannedStep, KernelFault> complete_dynamic_workflow(CanonicalDriver& driver, const KernelStepInput& input,
                                                           StepScratch& scratch,
                                                           const input::CompleteDynamicWorkflowCommand& command);

}  // namespace tc::driver
