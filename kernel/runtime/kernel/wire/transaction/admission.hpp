// Emission admission: before a planned step is linked into a record, every effect it
// publishes is checked against the host's declared support, against the identities the
// journal has already published, against one pending effect per kind, and against the
// launch tokens already handed out.
#pragma once

#include <optional>
#include <span>

#include "runtime/kernel/wire/transaction/journal_view.hpp"

namespace tc::transaction {

// Checks the effects of `planned_step` in publication order and stops at the first refusal;
// `resolving` is the effect the input being prepared answers (resolve_effect only), which
// neither counts as pending nor may be minted again. Changes nothing.
Status<KernelFault> admit_planned_effects(const JournalView& view, const obs::PlannedStep& planned_step,
                                          std::span<const HostEffectKind> supported,
                                          const std::optional<wire::EffectId>& resolving);

}  // namespace tc::transaction
