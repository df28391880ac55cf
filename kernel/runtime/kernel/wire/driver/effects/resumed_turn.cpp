/*
 * Plans a resumed turn through plan_from_request with the committed root kind and the scratch's
 * ordinal, then forces the last committed focus.
 */
#include "runtime/kernel/wire/driver/effects/resumed_turn.hpp"

#include <utility>

#include "runtime/kernel/wire/driver/effects/success.hpp"

namespace tc::driver {

Result<obs::PlannedStep, KernelFault> plan_resumed_turn(CanonicalDriver& driver, const KernelStepInput& input,
                                                   StepScratch& scratch, std::optional<sched::EffectRequest> request) {
  TC_TRY_ASSIGN(obs::PlannedStep step,
                plan_from_request(driver, input, std::move(request), driver.committed.root_kind, scratch.effect_ordinal));
  // This also replaces any parent-task handoff that plan_from_request chose after a workflow
  // completion.
  step.focus = driver.committed.focus;
  return step;
}

}  // namespace tc::driver
