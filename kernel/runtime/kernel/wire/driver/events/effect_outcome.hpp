// The resolve_effect arm of the kernel step: a succeeded outcome goes to the resolution of
// its success kind; a failed one becomes the kernel's reaction to the kind of effect that
// failed (the effect the runtime matched, never anything the outcome claims). After either,
// the tasks waiting for that effect wake.
#pragma once

#include <string>

#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/effect/outcome.hpp"
#include "runtime/kernel/wire/input/kernel_input.hpp"

namespace tc::driver {

Result<obs::PlannedStep, KernelFault> resolve_effect_step(CanonicalDriver& driver, const KernelStepInput& input,
                                                     StepScratch& scratch, const input::ResolveEffect& payload);

// The operation ends failed with host_effect_failed: "the host could not execute this
// operation's {effect kind} effect ({failure kind})" and ": {message}" when there is one.
// The root task ends with an error; the usage is the kernel's (all zero without one).
Result<obs::PlannedStep, KernelFault> fail_on_host_effect(CanonicalDriver& driver, HostEffectKind kind,
                                                     const effect::HostEffectFailure& failure);

// "{kind}: {message}", or the kind's word alone for an empty message.
std::string describe_host_failure(const effect::HostEffectFailure& failure);

}  // namespace tc::driver
