/*
 * Wires the kernel effect envelope and its tagged effect union into the JSON record toolkit, and
 * exposes writers and readers over them. Canonical values, compact text and parsed-value reads all
 * go through the same generated codecs, which are registered at the end of the file.
 */
#include "runtime/kernel/wire/effect/kernel_effect.hpp"

#include "json/record_impl.hpp"
#include "runtime/kernel/wire/effect/effect_id.hpp"

namespace tc::effect {

TC_VARIANT_MEMBERS_DEFINE(EffectKind)

HostEffectKind effect_kind_of(const EffectKind& effect) { return static_cast<HostEffectKind>(effect.index()); }

json::Json write_effect_kind(const EffectKind& effect) { return json::to_value(effect); }

json::Json write_kernel_effect_value(const KernelEffect& effect) { return json::to_value(effect); }

void write_kernel_effect(json::Json& obj, std::string key, const std::vector<KernelEffect>& effects) {
  obj.set(std::move(key), json::to_value(effects));
}

void write_kernel_effect_json(json::CompactWriter& w, const KernelEffect& effect) {
  json::Codec<KernelEffect>::write(w, effect);
}

std::string write_pending_effects_json(std::span<const KernelEffect> effects) {
  std::vector<const KernelEffect*> order;
  order.reserve(effects.size());
  // Only pointers are gathered, in span order, so the span must outlive the call. The callee sorts
  // them by effect id and appends to the empty string.
  for (const KernelEffect& e : effects) order.push_back(&e);
  std::string text;
  append_pending_effects_json(std::move(order), text);
  return text;
}

json::Read<EffectKind> read_effect_kind(const json::Json& value) { return json::read_value<EffectKind>(value); }

json::Read<KernelEffect> read_kernel_effect(const json::Json& value) { return json::read_value<KernelEffect>(value); }

}  // namespace tc::effect

TC_JSON_UNION_CODEC(tc::effect::EffectKind)
TC_JSON_RECORD_CODEC(tc::effect::KernelEffect)
