// The entropy watch: once per tool-results turn of the root, a score of how disordered the
// work has become (repeated calls, failed results, context pressure, rollbacks) over the
// newest eight turns. Every turn is recorded as entropy_sample; with the watch enabled, a
// score at the threshold raises entropy_alert (and, when asked, a high-urgency signal to
// the model), re-armed only once the score fell below threshold − hysteresis and not
// before the cooldown has passed.
#pragma once

#include <cstdint>

#include "scheduler/kernel.hpp"

namespace tc::sched {

// errored and total count the batch's results, the held ones included.
void sample_entropy(SemanticKernel& kernel, std::uint32_t errored, std::uint32_t total);

}  // namespace tc::sched
