// The common ending of the resolutions that interrupted a turn (a memory write or query, a
// payload load): the turn goes on, but nothing new is asked while another effect of the
// operation is still outstanding, and the step keeps the focus last committed.
#pragma once

#include <optional>

#include "runtime/kernel/wire/driver/canonical_driver.hpp"

namespace tc::driver {

// The request of `resume_turn_with_empty_outbox`, or none when the step input lists another
// pending effect (the kernel's turn state is resumed either way).
std::optional<sched::EffectRequest> resume_turn_unless_pending(sched::SemanticKernel& kernel,
                                                               const KernelStepInput& input);
// `plan_from_request` with the request and the driver's root kind; the planned step's
// focus is then the last committed focus.
Result<obs::PlannedStep, KernelFault> plan_resumed_turn(CanonicalDriver& driver, const KernelStepInput& input,
                                                   StepScratch& scratch, std::optional<sched::EffectRequest> request);

}  // namespace tc::driver
