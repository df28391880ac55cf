// The projection view for the host: what the operation waits for right now, as compact
// JSON text. {"state":"idle"}; {"state":"terminal","action": terminal} while the operation
// holds a terminal (whatever is still pending); otherwise {"state":"action","action":
// {"kind","effect_id","causation_input_id","payload"}} for the first pending effect in
// effect-id order.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/effect/terminal.hpp"
#include "runtime/kernel/wire/transaction/journal_view.hpp"

namespace tc::transaction {

// From the committed transition state's pending effects and terminal.
std::string write_kernel_projection_json(std::span<const effect::KernelEffect> pending_effects,
                                         const std::optional<effect::KernelTerminal>& terminal);
// The view over the runtime's journal view, as the host reads it after each commit; only
// the first pending effect is written, the others are only ordered.
std::string write_kernel_projection_json(const JournalView& view);

}  // namespace tc::transaction
