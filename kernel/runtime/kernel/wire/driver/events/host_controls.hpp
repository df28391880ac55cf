// Host control commands: the host steering the operation from outside the model's
// conversation. Cancel ends the operation; force_compact lets the state machine decide what
// follows the compaction; every other command changes the semantic kernel (or the live
// policies) and plans an idle step carrying only the observations it recorded. The three
// workflow commands belong to the workflow host commands, which this arm forwards to.
#pragma once

#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/input/host_command.hpp"

namespace tc::driver {

// The host_control arm of the kernel step.
Result<obs::PlannedStep, KernelFault> apply_host_control(CanonicalDriver& driver, const KernelStepInput& input,
                                                    StepScratch& scratch, const input::HostCommand& command);

}  // namespace tc::driver
