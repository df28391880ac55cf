// The dispatch of a succeeded outcome by its success kind. Each kind's resolution checks
// the answer against what the driver published; the root check comes first for every kind
// but task launches, whose outcomes are read before it.
#include "runtime/kernel/wire/driver/effects/memory.hpp"
#include "runtime/kernel/wire/driver/effects/payloads.hpp"
#include "runtime/kernel/wire/driver/effects/provider_turn.hpp"
#include "runtime/kernel/wire/driver/effects/success.hpp"
#include "runtime/kernel/wire/driver/effects/task_outcomes.hpp"
#include "runtime/kernel/wire/driver/effects/tool_results.hpp"

namespace tc::driver {

Result<obs::PlannedStep, KernelFault> resolve_successful_outcome(CanonicalDriver& driver, const KernelStepInput& input,
                                                            StepScratch& scratch, const wire::EffectId& effect_id,
                                                            const effect::EffectSuccess& success) {
  // Task launches are dispatched before the root check, so they resolve even when no root has
  // started, where require_root would otherwise fault.
  if (const auto* launches = std::get_if<effect::TasksSpawnedSuccess>(&success)) {
    return resolve_task_launches(driver, input, scratch, effect_id, *launches);
  }
  // Every other success kind requires a started root before its own resolution checks the answer
  // against what the driver published.
  TC_TRY(require_root(driver));
  return std::visit(
      [&](const auto& s) -> Result<obs::PlannedStep, KernelFault> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, effect::ProviderSuccess>) {
          return resolve_provider_outcome(driver, input, scratch, effect_id, s.outcome);
        } else if constexpr (std::is_same_v<S, ToolsSuccess>) {
          return resolve_tool_results(driver, input, scratch, effect_id, s);
        } else if constexpr (std::is_same_v<S, effect::ApprovalSuccess>) {
          return resolve_approval_result(driver, input, scratch, effect_id, s);
        } else if constexpr (std::is_same_v<S, effect::TasksSpawnedSuccess>) {
          return resolve_task_launches(driver, input, scratch, effect_id, s);
        } else if constexpr (std::is_same_v<S, effect::TasksPreemptedSuccess>) {
          return resolve_task_preemptions(driver, input, scratch, effect_id, s);
        } else if constexpr (std::is_same_v<S, effect::MemoryPersistedSuccess>) {
          // Only the receipt is passed on, wrapped as a memory write answer.
          return resolve_memory_write(driver, input, scratch, effect_id, MemoryWriteAnswer{s.receipt});
        } else if constexpr (std::is_same_v<S, effect::MemoryQueriedSuccess>) {
          return resolve_memory_query(driver, input, scratch, effect_id, s);
        } else if constexpr (std::is_same_v<S, effect::PageOutArchivedSuccess>) {
          return resolve_page_out_receipt(driver, input, scratch, effect_id, s.receipt);
        } else if constexpr (std::is_same_v<S, effect::PayloadLoadedSuccess>) {
          return resolve_payload_load(driver, input, scratch, effect_id, s);
        } else {
          // Adding a new success alternative fails to compile here until it gets its own branch.
          static_assert(std::is_same_v<S, effect::MilestoneEvaluatedSuccess>);
          return resolve_milestone_result(driver, input, scratch, effect_id, s);
        }
      },
      static_cast<const effect::EffectSuccess::variant&>(success));
}

}  // namespace tc::driver
