// A driver fixture whose steps can also go through one arm directly: the step prologue, the
// arm, and the commit bookkeeping of an accepted plan (its root kind and focus become the
// driver's), as plan_and_commit_step does around the kernel step.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_fixture.hpp"

namespace tc::driver::testing {

struct EventsFixture : DriverFixture {
  using DriverFixture::DriverFixture;

  template <class Arm>
  Result<obs::PlannedStep, KernelFault> arm_step(input::NormalizedPayload p, Arm arm) {
    KernelStepInput in = input(std::move(p));
    if (driver.kernel) run_step_prologue(*driver.kernel, in.input.observed_at_ms);
    StepScratch scratch;
    Result<obs::PlannedStep, KernelFault> r = arm(driver, in, scratch);
    if (r) {
      if (r->root_kind) driver.committed.root_kind = r->root_kind;
      driver.committed.focus = r->focus;
      ++next_step;
    }
    return r;
  }

  template <class T>
  std::vector<T> observed() {
    return observed_in<T>(kernel());
  }

  const sched::TaskControlBlock* task(std::string_view id) { return sched::find_task(kernel().tasks.tasks, id); }
};

inline std::vector<std::string> effect_kind_names(const Result<obs::PlannedStep, KernelFault>& r) {
  std::vector<std::string> out;
  for (const effect::KernelEffect& e : effects_of(r)) out.emplace_back(effect_kind_name(effect::effect_kind_of(e.effect)));
  return out;
}

}  // namespace tc::driver::testing
