// The common ending of the resolutions that interrupted a turn (a memory write or query, a
// payload load): the turn goes on (the scheduler asks nothing new while the agent loop still
// waits), and the step keeps the focus last committed.
#pragma once

#include <optional>

#include "runtime/kernel/wire/driver/canonical_driver.hpp"

namespace tc::driver {

// `plan_from_request` with the request and the driver's root kind; the planned step's
// focus is then the last committed focus.
Result<obs::PlannedStep, KernelFault> plan_resumed_turn(CanonicalDriver& driver, const KernelStepInput& input,
                                                   StepScratch& scratch, std::optional<sched::EffectRequest> request);

}  // namespace tc::driver
