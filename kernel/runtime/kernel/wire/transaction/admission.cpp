/*
 * Checks a planned step's published effects before emission and stops at the first refusal. Each
 * effect, taken in publication order, must be of a kind the host supports. It must carry an id
 * that is not pending, not resolved and not the one being resolved. It must be the only effect of
 * its kind, both within this step and among the effects still pending. A spawn must also use
 * launch tokens not yet recorded and not repeated within the step. A step whose disposition
 * publishes no effects passes, and the journal view is only read.
 */
#include "runtime/kernel/wire/transaction/admission.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace tc::transaction {

namespace {

// The fault for a second effect of one kind; the check within the step and the check against
// pending effects both answer with it.
KernelFault one_pending_per_kind(HostEffectKind kind) {
  return KernelFault{wire::FaultCode::ResourceLimitExceeded,
                     wire::fill_message("a {} effect is already pending; resolve it before emitting another (\u00a715.3 admits "
                                        "at most one pending effect per kind)",
                                        {effect_kind_name(kind)})};
}

}  // namespace

Status<KernelFault> admit_planned_effects(const JournalView& view, const obs::PlannedStep& planned_step,
                                          std::span<const HostEffectKind> supported,
                                          const std::optional<wire::EffectId>& resolving) {
  const auto* published = std::get_if<effect::EffectsDisposition>(&planned_step.disposition);
  if (!published) return Ok{};

  // An effect the step withdraws is no longer pending when its own effects are published.
  std::vector<std::string_view> withdrawn;
  for (const obs::KernelObservation& observation : planned_step.observations) {
    if (const auto* w = std::get_if<obs::EffectWithdrawn>(&observation)) withdrawn.push_back(w->effect_id);
  }
  // A pending effect still blocks its kind unless it is the effect this input resolves or one this
  // same step withdraws.
  const auto still_pending = [&](std::string_view id) {
    return !(resolving && resolving->text() == id) && std::find(withdrawn.begin(), withdrawn.end(), id) == withdrawn.end();
  };

  // Kinds and tokens admitted earlier in this step, so two effects of one step are checked against
  // each other as well as against the journal.
  std::vector<HostEffectKind> admitted_kinds;
  std::vector<std::string_view> admitted_tokens;
  for (const effect::KernelEffect& effect : published->effects) {
    const HostEffectKind kind = effect::effect_kind_of(effect.effect);
    const std::string& id = effect.effect_id.text();

    if (std::find(supported.begin(), supported.end(), kind) == supported.end())
      return Err{KernelFault{wire::FaultCode::UnsupportedEffect,
                             wire::fill_message("this operation's host does not declare support for {} effects, so effect {} "
                                                "is refused before emission",
                                                {effect_kind_name(kind), id})}};

    // The id being resolved is refused here too, even though it no longer counts as pending when
    // kinds are compared.
    if (view.pending_effects.contains(id) || view.resolved_effects.contains(id) ||
        (resolving && resolving->text() == id))
      return Err{KernelFault{wire::FaultCode::TransactionConflict,
                             wire::fill_message("effect id {} was already published; effect identity is minted once", {id})}};

    if (std::find(admitted_kinds.begin(), admitted_kinds.end(), kind) != admitted_kinds.end())
      return Err{one_pending_per_kind(kind)};
    // Example: an effect P of kind K pending in the journal refuses a new K effect, unless P is
    // being resolved or this step withdraws P.
    for (const auto& [pending_id, pending] : view.pending_effects) {
      if (effect::effect_kind_of(pending.effect) == kind && still_pending(pending_id))
        return Err{one_pending_per_kind(kind)};
    }
    admitted_kinds.push_back(kind);

    // Each task's token is checked against the journal's tokens and against those admitted earlier
    // in this spawn, so a token repeated inside one spawn is refused.
    if (const auto* spawn = std::get_if<effect::SpawnTasksEffect>(&effect.effect)) {
      for (const effect::TaskLaunch& launch : spawn->tasks) {
        const std::string& token = launch.launch_token.text();
        if (view.launch_tokens.contains(token) ||
            std::find(admitted_tokens.begin(), admitted_tokens.end(), token) != admitted_tokens.end())
          return Err{KernelFault{wire::FaultCode::TransactionConflict,
                                 wire::fill_message("launch token {} was already published; a re-launch reuses the committed "
                                                    "token so the host's launch dedup stays exact",
                                                    {token})}};
        admitted_tokens.push_back(token);
      }
    }
  }
  return Ok{};
}

}  // namespace tc::transaction
