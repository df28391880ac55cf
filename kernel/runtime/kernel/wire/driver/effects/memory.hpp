// Answers to the memory effects a provider turn's memory syscalls published. A write's
// receipt (or its failure) is reported; a query's recalls are injected into the
// conversation with their recall bookkeeping and promotion suggestions. Both take their
// ledger entry out first and then resume the turn the memory call interrupted, asking
// for nothing new while other effects are still outstanding.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/driver/effects/success.hpp"
#include "runtime/kernel/wire/effect/memory.hpp"

namespace tc::driver {

// Takes the effect's entry out of a driver ledger; without one, the unauthored-effect
// fault naming `what` ("memory write", "memory query").
template <class Entry>
Result<Entry, KernelFault> take_ledger_entry(std::map<std::string, Entry>& ledger, const wire::EffectId& effect_id,
                                             std::string_view what) {
  auto entry = ledger.find(effect_id.text());
  if (entry == ledger.end()) return Err{unauthored_effect_fault(effect_id, what)};
  Entry taken = std::move(entry->second);
  ledger.erase(entry);
  return taken;
}

// "[MEMORY record_ref={} kind={}] {}"
std::string memory_recall_text(const effect::MemoryRecall& recall);

// The host's answer to a persist_memory effect: its receipt, or the description of its
// failure.
using MemoryWriteAnswer = std::variant<effect::MemoryPersistReceipt, std::string>;

Result<obs::PlannedStep, KernelFault> resolve_memory_write(CanonicalDriver& driver, const KernelStepInput& input,
                                                      StepScratch& scratch, const wire::EffectId& effect_id,
                                                      const MemoryWriteAnswer& answer);
Result<obs::PlannedStep, KernelFault> resolve_memory_query(CanonicalDriver& driver, const KernelStepInput& input,
                                                      StepScratch& scratch, const wire::EffectId& effect_id,
                                                      const effect::MemoryQueriedSuccess& success);

}  // namespace tc::driver
