/*
 * Builds the compact JSON projection of what the kernel shows next. A terminal outranks
 * everything, so pending effects are ignored once one exists. Otherwise the pending effect with
 * the least effect id becomes the action. With neither, the object only marks the state idle.
 */
#include "runtime/kernel/wire/state/projection_view.hpp"

#include "runtime/kernel/wire/effect/effect_id.hpp"

namespace tc::state {

std::string write_kernel_projection_json(std::span<const KernelEffect> pending_effects,
                                         const std::optional<KernelTerminal>& terminal) {
  json::CompactWriter w;
  w.begin_object();
  if (terminal) {
    write_state_field_json(w, "terminal");
    w.key("action");
    write_kernel_terminal_json(w, *terminal);
    w.end_object();
    return w.take();
  }
  // Scans for the least id by compare_effect_ids, so the result does not depend on the span's
  // order; on a tie the earlier entry stays, since only a strictly smaller id replaces it.
  const KernelEffect* first = nullptr;
  for (const KernelEffect& e : pending_effects)
    if (!first || compare_effect_ids(e.effect_id.view(), first->effect_id.view()) < 0) first = &e;
  if (!first) {
    write_state_field_json(w, "idle");
    w.end_object();
    return w.take();
  }
  write_state_field_json(w, "action");
  w.key("action");
  w.begin_object();
  w.key("kind");
  // The kind name is picked by the effect variant's alternative index from the union's name table.
  w.string(json::UnionSpec<EffectKind>::names[first->effect.index()]);
  w.key("effect_id");
  w.string(first->effect_id.view());
  w.key("causation_input_id");
  w.string(first->causation_input_id.view());
  w.key("payload");
  w.begin_object();
  // Visiting the concrete alternative writes its record members straight into the "payload"
  // object, without a tag.
  std::visit([&](const auto& payload) { json::record_write_members(w, payload); },
             static_cast<const EffectKind::variant&>(first->effect));
  w.end_object();
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace tc::state
