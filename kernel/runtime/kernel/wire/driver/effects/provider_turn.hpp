// Provider turn results: a completed turn or a context overflow answering a call_provider
// effect. The kernel's own syscall tools among the turn's calls are checked against the
// surface the call exposed, decoded and executed inside the step (their effects are
// numbered first), and answered by the kernel; the turn then goes to the transition.
#pragma once

#include <string>
#include <string_view>

#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/effect/outcome.hpp"

namespace tc::driver {

// Syscall effects take the step's first effect numbers (the scratch's ordinal).
Result<obs::PlannedStep, KernelFault> resolve_provider_outcome(CanonicalDriver& driver, const KernelStepInput& input,
                                                          StepScratch& scratch, const wire::EffectId& effect_id,
                                                          const effect::ProviderOutcome& outcome);

// What the kernel answers a syscall call whose outcome carries no text of its own.
std::string_view default_syscall_answer(std::string_view tool_name);

}  // namespace tc::driver
