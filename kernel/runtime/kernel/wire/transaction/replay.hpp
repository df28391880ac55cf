// Answers to an input the journal already holds, and the checks that keep a repeat from
// contradicting it: the replay answer of a committed record, the cancellation check, the
// effect resolution check, and the lookups of the pending effects handed to the driver.
// All of them read the journal view and change nothing.
#pragma once

#include <optional>
#include <vector>

#include "runtime/kernel/wire/effect/cancel.hpp"
#include "runtime/kernel/wire/transaction/outcome.hpp"

namespace tc::transaction {

struct CanonicalRuntime;

// Continue (none), an answer that ends prepare, or a fault.
using ReplayCheck = Result<std::optional<ReplayedOutcome>, KernelFault>;

// The record's committed plan, checked against the record's step digest, shared, with a
// copy of the record; without a plan, a step covered by the runtime's checkpoint
// answers the record alone; anything else is record_corrupted.
Result<ReplayedOutcome, KernelFault> replay_answer(const CanonicalRuntime& runtime, const KernelRecord& record);

// The answer to a repeat of an input whose step the checkpoint covers, where the record may
// be gone: the record digest and step its accepted input recorded; none when the input is
// unknown or not covered.
std::optional<ReplayedOutcome> covered_answer(const JournalView& view, const std::string& input_id);

// A cancel against the accepted cancellation: the same command answers the record of the
// cancel that decided the operation (its record digest and step alone once a checkpoint
// covers it), another one is duplicate_input_conflict.
ReplayCheck check_cancellation(const CanonicalRuntime& runtime, const effect::CancelCommand& command);

// An outcome against the resolved and the pending effects. The same outcome again answers
// the record that resolved the effect (its digest and step alone once a checkpoint covers it).
// `outcome_digest`, when given, receives the outcome's digest once it is computed.
ReplayCheck check_effect_resolution(const CanonicalRuntime& runtime, const wire::EffectId& effect_id,
                                    const effect::EffectOutcome& outcome, std::optional<wire::Digest>* outcome_digest = nullptr);

// The pending effect with exactly this id, or null.
const effect::KernelEffect* find_pending_effect(const JournalView& view, const wire::EffectId& effect_id);
const effect::KernelEffect* find_pending_effect(const CanonicalRuntime& runtime, const wire::EffectId& effect_id);
// Every pending effect but `matched`, in the view's order: what a step sees of the others.
std::vector<const effect::KernelEffect*> other_pending_effects(const JournalView& view, const effect::KernelEffect* matched);
// The pending-effects view (write_pending_effects_json) of the view's pending effects,
// appended to `out` and written from the effects where the view keeps them.
void append_pending_effects_json(const JournalView& view, std::string& out);
// Copies of every pending effect in ascending effect-id order, leaving out `leave_out`.
std::vector<effect::KernelEffect> collect_pending_effects(const JournalView& view, const std::optional<wire::EffectId>& leave_out);
std::vector<effect::KernelEffect> collect_pending_effects(const CanonicalRuntime& runtime,
                                                  const std::optional<wire::EffectId>& leave_out);

}  // namespace tc::transaction
