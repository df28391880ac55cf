/*
 * Measures how full the context is against its input budget and acts on that measure.
 * record_compaction turns each compaction into a compressed observation plus a deferred page-out.
 * recover_context_overflow spends a bounded number of emergency compactions before it ends the
 * round. context_upkeep runs its stages in a fixed order after a tool turn: idle compaction first,
 * so that a pressure-driven micro compaction in the same pass is skipped. Pressure is read again
 * after old tool results collapse, and renewal is judged on the estimate, never on the provider's
 * observed count.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/upkeep.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "context/assembly.hpp"
#include "context/compaction.hpp"
#include "context/knowledge.hpp"
#include "scheduler/rounds.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

namespace {

double over_budget(std::uint64_t numerator, std::uint32_t budget) {
  // A budget of 0 gives pressure 0, so no threshold is crossed and nothing divides by zero; 1800
  // tokens over a budget of 2000 gives 0.9.
  return budget == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(budget);
}

// Only the pressure levels in context_upkeep use this, to skip recording a compaction that freed
// nothing and wrote no summary.
bool report_is_empty(const context::CompactionOutcome& report) { return report.freed_tokens == 0 && !report.summary; }

void record_report(SemanticKernel& kernel, context::CompactionAction action, context::CompactionOutcome report) {
  record_compaction(kernel, action, std::move(report.summary), std::move(report.archived), report.invalidates_prefix_at);
}

}  // namespace

double estimated_context_pressure(const SemanticKernel& kernel) {
  return over_budget(context::used_context_tokens(kernel.context), context::context_input_budget(kernel.context));
}

double context_pressure(const SemanticKernel& kernel) {
  // The provider's measured count from the last call wins over the local estimate while it is
  // present.
  if (const std::optional<std::uint32_t>& observed = kernel.context.plain.last_observed_input_tokens) {
    return over_budget(*observed, context::context_input_budget(kernel.context));
  }
  return estimated_context_pressure(kernel);
}

void record_compaction(SemanticKernel& kernel, context::CompactionAction action, std::optional<std::string> summary,
                       std::vector<CoreMessage> archived, std::optional<std::uint64_t> invalidates_prefix_at) {
  // The count is clamped rather than wrapped when the archive is larger than 32 bits can hold.
  const auto archived_count = saturating_cast<std::uint32_t>(archived.size());
  // Pressure is read after the compaction already changed the context, so the observation reports
  // the level it left behind.
  push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::Compressed{kernel.plain.turn, action, context_pressure(kernel),
                                                                           summary, archived_count, invalidates_prefix_at}});
  if (!archived.empty()) {
    // Collapse and auto compactions page out as "semantic", snip and micro as "durable"; the
    // page-out is queued for the host, not done here.
    const bool semantic =
        action == context::CompactionAction::ContextCollapse || action == context::CompactionAction::AutoCompact;
    kernel.deferred_host_effects.push_back(
        PageOutRecord{std::move(archived), semantic ? "semantic" : "durable", std::move(summary), kernel.plain.turn, action});
  }
  report_knowledge_sweeps(kernel);
}

bool compact_after_overflow(SemanticKernel& kernel) {
  // Target 0 and no timestamp, the same arguments the pressure path passes for AutoCompact.
  context::CompactionOutcome report =
      context::compact_context(kernel.context, context::CompactionAction::AutoCompact, 0, std::nullopt);
  // With nothing freed, a retry would face the same overflow, so the caller ends the round
  // instead.
  if (report.freed_tokens == 0) return false;
  record_report(kernel, context::CompactionAction::AutoCompact, std::move(report));
  return true;
}

EffectRequest recover_context_overflow(SemanticKernel& kernel) {
  // Whatever was staged in the outbox for the overflowed turn is dropped before recovery starts.
  kernel.outbox.clear();
  // The counter rises even when compaction frees nothing; with max_overflow_recoveries 2, the
  // third overflow ends the round without trying.
  if (kernel.plain.overflow_recoveries < kernel.max_overflow_recoveries) {
    ++kernel.plain.overflow_recoveries;
    if (compact_after_overflow(kernel)) {
      // The overflowed turn's pending calls are discarded before the next turn is requested.
      kernel.plain.pending_tool_calls.reset();
      return next_turn_or_terminate(kernel);
    }
  }
  return end_round(kernel, LoopTermination::ContextOverflow, std::nullopt);
}

context::CompactionAction pressure_compaction_level(double rho) {
  using context::CompactionAction;
  // Checked from the top with strict comparisons: rho of exactly 0.95 gives ContextCollapse, not
  // AutoCompact, and exactly 0.7 gives None.
  if (rho > kAutoThreshold) return CompactionAction::AutoCompact;
  if (rho > kCollapseThreshold) return CompactionAction::ContextCollapse;
  if (rho > kMicroThreshold) return CompactionAction::MicroCompact;
  if (rho > kSnipThreshold) return CompactionAction::SnipCompact;
  return CompactionAction::None;
}

void context_upkeep(SemanticKernel& kernel) {
  context::ContextManager& m = kernel.context;
  const std::optional<std::uint64_t> now = kernel.observed_at_ms;
  // The target is taken once, before any compaction in this pass changes the context.
  const std::uint32_t target = context::compaction_target_tokens(m);

  bool idle_compacted = false;
  if (now) {
    // Idle time counts from the last compaction, or from the last activity when there was none;
    // saturating_sub keeps a clock that went backwards at 0.
    const std::uint64_t since_mark = m.plain.last_compact_ms.value_or(m.plain.last_activity_ms);
    const std::uint64_t since = saturating_sub(*now, since_mark);
    // Whole minutes only: 3,599,999 ms since the mark is 59 minutes and does not qualify,
    // 3,600,000 ms does.
    if (since / 60000 >= kIdleCompactMinutes) {
      record_report(kernel, context::CompactionAction::MicroCompact,
                    context::compact_context(m, context::CompactionAction::MicroCompact, target, std::nullopt));
      m.plain.last_compact_ms = *now;
      idle_compacted = true;
    }
  }

  // This uses >= while pressure_compaction_level uses >, so at exactly 0.9 old tool results
  // collapse although the level chosen below is MicroCompact.
  if (context_pressure(kernel) >= kCollapseThreshold) context::collapse_old_tool_result_handles(m);

  if (std::optional<context::KnowledgeBudgetExcess> excess = context::check_knowledge_budget(m)) {
    push_kernel_observation(kernel.outbox,
                            obs::KernelObservation{obs::KnowledgeBudgetExceeded{kernel.plain.turn, excess->used, excess->budget}});
  }

  // Read again because the collapse above may have lowered it.
  const double rho = context_pressure(kernel);
  using context::CompactionAction;
  const CompactionAction level = pressure_compaction_level(rho);
  switch (level) {
    case CompactionAction::None:
      break;
    case CompactionAction::MicroCompact:
      // The idle compaction above already did this level in this pass.
      if (idle_compacted) break;
      record_report(kernel, level, context::compact_context(m, level, target, std::nullopt));
      // Only micro compactions reset the idle clock; the heavier levels leave last_compact_ms as
      // it was.
      if (now) m.plain.last_compact_ms = *now;
      break;
    case CompactionAction::SnipCompact:
    case CompactionAction::ContextCollapse:
    case CompactionAction::AutoCompact: {
      // AutoCompact aims at 0 with no timestamp; snip and collapse use the computed target and the
      // current time.
      const bool to_zero = level == CompactionAction::AutoCompact;
      context::CompactionOutcome report =
          context::compact_context(m, level, to_zero ? 0 : target, to_zero ? std::nullopt : now);
      if (!report_is_empty(report)) record_report(kernel, level, std::move(report));
      break;
    }
  }

  // Renewal looks at the estimate only, strictly above 0.98; after rebuilding the context it
  // forgets the signal dedupe state and reports the sweeps the rebuild caused.
  if (estimated_context_pressure(kernel) > kRenewalThreshold) {
    context::rebuild_context_at_boundary(m);
    clear_signal_dedupe(kernel.signals);
    push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::Renewed{m.plain.sprint}});
    report_knowledge_sweeps(kernel);
  }
}

}  // namespace tc::sched
