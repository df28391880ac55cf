// Keeping the context inside its input budget: the record of every compaction (observation
// and deferred page-out of what it archived), the answer to a provider's context overflow,
// and the upkeep run after each tool turn (idle compaction, collapse of old tool results,
// knowledge budget, pressure compaction, renewal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scheduler/kernel.hpp"

namespace tc::sched {

inline constexpr double kSnipThreshold = 0.7;
inline constexpr double kMicroThreshold = 0.8;
inline constexpr double kCollapseThreshold = 0.9;
inline constexpr double kAutoThreshold = 0.95;
inline constexpr double kRenewalThreshold = 0.98;
inline constexpr std::uint64_t kIdleCompactMinutes = 60;

// Observed input tokens over the input budget when observed, else the estimate; 0 for a
// budget of 0.
double context_pressure(const SemanticKernel& kernel);
// Partitions plus the rendered task state over the input budget; never the observed count.
double estimated_context_pressure(const SemanticKernel& kernel);

// Pushes "compressed" with the pressure after it, queues a page-out of what was archived
// ("semantic" for collapse and auto compactions, else "durable") and reports knowledge sweeps.
void record_compaction(SemanticKernel& kernel, context::CompactionAction action, std::optional<std::string> summary,
                       std::vector<CoreMessage> archived, std::optional<std::uint64_t> invalidates_prefix_at);
// An auto compaction to target 0; true (and recorded) when it freed tokens.
bool compact_after_overflow(SemanticKernel& kernel);
// At most max_overflow_recoveries emergency compactions between provider turns, then the
// round ends with context_overflow.
EffectRequest recover_context_overflow(SemanticKernel& kernel);

// The compaction level a pressure calls for (strict comparisons with the thresholds).
context::CompactionAction pressure_compaction_level(double rho);
void context_upkeep(SemanticKernel& kernel);

}  // namespace tc::sched
