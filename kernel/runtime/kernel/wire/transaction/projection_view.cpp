/*
 * Builds the projection JSON the host reads. Both public overloads choose what to show, a terminal
 * if there is one or else the pending effect with the lowest effect id, and pass it to one writer.
 * They differ only in how an effect is read from an entry: the span holds effects, the view's
 * entries hold it in `second`. A terminal skips the ordering scan.
 */
#include "runtime/kernel/wire/transaction/projection_view.hpp"

#include "runtime/kernel/wire/effect/effect_id.hpp"

namespace tc::transaction {

namespace {

// The first effect in effect-id order, or nullptr.
template <class Range, class Get>
const effect::KernelEffect* first_pending(const Range& effects, Get get) {
  const effect::KernelEffect* first = nullptr;
  for (const auto& entry : effects) {
    const effect::KernelEffect& e = get(entry);
    // Only a strictly lower id replaces the current pick, so among equal ids the earlier entry
    // stays; an empty range gives nullptr.
    if (!first || effect::compare_effect_ids(e.effect_id.view(), first->effect_id.view()) < 0) first = &e;
  }
  return first;
}

// A terminal is checked first and wins over `first`, so callers pass nullptr with it.
std::string write_view(const effect::KernelEffect* first, const std::optional<effect::KernelTerminal>& terminal) {
  json::CompactWriter w;
  w.begin_object();
  if (terminal) {
    effect::write_state_field_json(w, "terminal");
    w.key("action");
    effect::write_kernel_terminal_json(w, *terminal);
    w.end_object();
    return w.take();
  }
  if (!first) {
    effect::write_state_field_json(w, "idle");
    w.end_object();
    return w.take();
  }
  effect::write_state_field_json(w, "action");
  w.key("action");
  w.begin_object();
  w.key("kind");
  // The name is looked up by the variant's alternative index, so the names must follow the
  // variant's order.
  w.string(json::UnionSpec<effect::EffectKind>::names[first->effect.index()]);
  w.key("effect_id");
  w.string(first->effect_id.view());
  w.key("causation_input_id");
  w.string(first->causation_input_id.view());
  w.key("payload");
  w.begin_object();
  // The cast lets std::visit see a plain std::variant; each payload's members go inside the
  // "payload" object.
  std::visit([&](const auto& payload) { json::record_write_members(w, payload); },
             static_cast<const effect::EffectKind::variant&>(first->effect));
  // These close the payload, action and outer objects, in that order.
  w.end_object();
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace

std::string write_kernel_projection_json(std::span<const effect::KernelEffect> pending_effects,
                                         const std::optional<effect::KernelTerminal>& terminal) {
  // A terminal is shown whatever is still pending; the effects are not even ordered then.
  if (terminal) return write_view(nullptr, terminal);
  return write_view(first_pending(pending_effects, [](const effect::KernelEffect& e) -> const effect::KernelEffect& { return e; }),
                    terminal);
}

std::string write_kernel_projection_json(const JournalView& view) {
  if (view.terminal) return write_view(nullptr, view.terminal);
  using Entry = PendingEffects::Entry;
  // The terminal was checked above, so nullopt is passed here.
  return write_view(first_pending(view.pending_effects, [](const Entry& e) -> const effect::KernelEffect& { return e.second; }),
                    std::nullopt);
}

}  // namespace tc::transaction
