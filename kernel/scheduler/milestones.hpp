// The root's verification contract: the host's verdict on the current phase either blocks
// (the model is sent back to work) or advances, mounting what the phase unlocks.
#pragma once

#include <optional>
#include <string>

#include "scheduler/kernel.hpp"

namespace tc::sched {

struct MilestoneVerdict {
  std::string phase_id;
  bool passed = false;
  std::optional<std::string> reason;
};

EffectRequest apply_milestone_verdict(SemanticKernel& kernel, const MilestoneVerdict& verdict);

}  // namespace tc::sched
