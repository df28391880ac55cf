/*
 * Resolves the host's answers to the memory writes and queries that a provider turn's syscalls
 * published. Each resolver calls require_root, then takes the effect's entry out of the matching
 * driver ledger; an unknown effect id is refused as unauthored. It then resumes the interrupted
 * turn and pushes its observations into the kernel outbox. Finally plan_resumed_turn turns the
 * resumed turn's request into the planned step.
 */
#include "runtime/kernel/wire/driver/effects/memory.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "runtime/kernel/wire/driver/effects/resumed_turn.hpp"
#include "scheduler/transition.hpp"
#include "types/memory.hpp"

namespace tc::driver {

// For record_ref r1 and content hello the text is "[MEMORY record_ref=r1 kind=<kind name>] hello",
// with the kind's word taken from memory_kind_name.
std::string memory_recall_text(const effect::MemoryRecall& recall) {
  std::string text = "[MEMORY record_ref=";
  text.append(recall.record_ref.text()).append(" kind=").append(memory_kind_name(recall.kind)).append("] ");
  text.append(recall.content);
  return text;
}

Result<obs::PlannedStep, KernelFault> resolve_memory_write(CanonicalDriver& driver, const KernelStepInput& input,
                                                      StepScratch& scratch, const wire::EffectId& effect_id,
                                                      const MemoryWriteAnswer& answer) {
  TC_TRY(require_root(driver));
  TC_TRY_ASSIGN(const state::AuthoredMemoryWriteState write,
                take_ledger_entry(driver.memory_writes, effect_id, "memory write"));
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));

  // Read before the resume, so every observation of this answer carries the turn number as it
  // stood when the answer arrived.
  const std::uint32_t turn = kernel->plain.turn;
  std::optional<sched::EffectRequest> request = resume_turn_with_empty_outbox(*kernel);
  // Any other answer is the variant's string alternative, the host's failure text. It is reported
  // with the name the syscall recorded in the ledger.
  if (const auto* receipt = std::get_if<effect::MemoryPersistReceipt>(&answer)) {
    // The receipt's own binding and digest are the host's; the scope is the one the
    // syscall wrote to.
    sched::push_kernel_observation(
        kernel->outbox,
        obs::KernelObservation{obs::MemoryWritten{turn, receipt->record_ref.text(), memory_scope_of(write.binding_id),
                                             write.kind, write.name, write.size_bytes}});
  } else {
    sched::push_kernel_observation(
        kernel->outbox, obs::KernelObservation{obs::MemoryWriteFailed{turn, write.name, std::get<std::string>(answer)}});
  }
  return plan_resumed_turn(driver, input, scratch, std::move(request));
}

Result<obs::PlannedStep, KernelFault> resolve_memory_query(CanonicalDriver& driver, const KernelStepInput& input,
                                                      StepScratch& scratch, const wire::EffectId& effect_id,
                                                      const effect::MemoryQueriedSuccess& success) {
  TC_TRY(require_root(driver));
  TC_TRY_ASSIGN(const state::AuthoredMemoryQueryState query,
                take_ledger_entry(driver.memory_queries, effect_id, "memory query"));
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));

  const std::uint32_t turn = kernel->plain.turn;
  // One prior per recall, in the host's order, carrying the recall count and pin the host
  // reported; derive_recall_lifecycle decides promotions from these.
  std::vector<MemoryRecallPrior> priors;
  priors.reserve(success.recalls.size());
  for (const effect::MemoryRecall& recall : success.recalls) {
    // Injected before the turn resumes, so the resumed turn's conversation holds each recall as a
    // message.
    sched::append_turn_message(*kernel, memory_recall_text(recall));
    priors.push_back(MemoryRecallPrior{recall.record_ref.text(), recall.recall_count, recall.pinned});
  }

  std::optional<sched::EffectRequest> request = resume_turn_with_empty_outbox(*kernel);
  const MemoryScope scope = memory_scope_of(query.binding_id);
  sched::push_kernel_observation(
      kernel->outbox, obs::KernelObservation{obs::MemoryQueried{turn, scope, query.text, query.requested_k, false}});
  // The time is the input's observed_at_ms, not a clock reading, and the promotion threshold comes
  // from the configuration governing this step.
  RecallDerivation derived = derive_recall_lifecycle(priors, input.input.observed_at_ms,
                                                     input.config->memory_policy.promotion_recall_threshold);
  // MemoryQueried is always reported; MemoryRecalled only when the host returned at least one
  // recall, so an empty answer yields no empty recall list.
  if (!success.recalls.empty()) {
    sched::push_kernel_observation(kernel->outbox,
                                   obs::KernelObservation{obs::MemoryRecalled{turn, scope, std::move(derived.recalls)}});
  }
  // One PromotionSuggested per derived promotion, pushed after the recall observation and in the
  // derivation's order.
  for (MemoryPromotion& promotion : derived.promotions) {
    sched::push_kernel_observation(kernel->outbox, obs::KernelObservation{obs::PromotionSuggested{
                                                       turn, std::move(promotion.record_id), promotion.recall_count}});
  }
  return plan_resumed_turn(driver, input, scratch, std::move(request));
}

}  // namespace tc::driver
