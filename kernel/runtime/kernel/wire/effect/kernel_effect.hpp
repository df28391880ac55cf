// Kernel effects: what a step asks the host to do. The envelope (effect id, causing input,
// the effect), the union of the ten effect kinds with their payloads, the canonical and
// compact writers, the reader over parsed values and the pending-effects view.
//
// Each payload is declared once (its member list with the omission rules) for the JSON
// record toolkit; the canonical value, the compact text and the readers all follow from
// that one declaration, so the written forms cannot drift apart.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "context/formats/call_provider.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/effect/memory_effect.hpp"
#include "runtime/kernel/wire/effect/milestone.hpp"
#include "runtime/kernel/wire/effect/payload.hpp"
#include "runtime/kernel/wire/effect/preempt.hpp"
#include "runtime/kernel/wire/effect/spawn.hpp"
#include "runtime/kernel/wire/effect/tools.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "types/effect_kind.hpp"
#include "util/variant_members.hpp"

namespace tc::effect {

using context::CallProviderEffect;

// Tag "kind"; the position is that of HostEffectKind and of the answering success kind.
struct EffectKind
    : std::variant<CallProviderEffect, ExecuteToolsEffect, RequestApprovalEffect, SpawnTasksEffect, PreemptTasksEffect,
                   PersistMemoryEffect, QueryMemoryEffect, ArchivePageOutEffect, LoadPayloadEffect,
                   EvaluateMilestoneEffect> {
  using variant::variant;
  TC_VARIANT_MEMBERS(EffectKind);
};

// The kind of an effect (its position).
HostEffectKind effect_kind_of(const EffectKind& effect);

struct KernelEffect {
  wire::EffectId effect_id;
  wire::InputId causation_input_id;
  EffectKind effect;
  friend bool operator==(const KernelEffect&, const KernelEffect&) = default;
};

// Canonical value writers.
// The object of one effect kind: "kind" and the payload's members.
json::Json write_effect_kind(const EffectKind& effect);
// The object of one effect: "effect_id", "causation_input_id", "effect".
json::Json write_kernel_effect_value(const KernelEffect& effect);
// Inserts `key` with the array of the effects' objects in list order.
void write_kernel_effect(json::Json& obj, std::string key, const std::vector<KernelEffect>& effects);

// Compact text of one effect: effect_id, causation_input_id, effect ("kind" first).
void write_kernel_effect_json(json::CompactWriter& w, const KernelEffect& effect);

// The pending-effects view: a JSON array of the effects' compact forms in effect-id order
// (step number, effect number, id bytes); "[]" when nothing is pending.
std::string write_pending_effects_json(std::span<const KernelEffect> effects);
// The same view of effects held elsewhere, given in any order, appended to `out` (a kept
// buffer, so that a large view is not grown afresh each time). Written from the effects'
// declarations (planned_step_compact.cpp), the bytes of their compact codec.
void append_pending_effects_json(std::vector<const KernelEffect*> effects, std::string& out);

// Reads an effect kind from a parsed JSON value (an object tagged by "kind" or an array
// whose first element is the tag; the tag a string only).
json::Read<EffectKind> read_effect_kind(const json::Json& value);
// Reads a pending effect of a logical state from a parsed JSON value.
json::Read<KernelEffect> read_kernel_effect(const json::Json& value);

}  // namespace tc::effect

namespace tc::json {

template <>
struct UnionSpec<effect::EffectKind> {
  static constexpr std::string_view name = "EffectKind";
  static constexpr std::string_view tag = "kind";
  static constexpr auto names = kEffectKindNames;
  static constexpr TagIndex index = TagIndex::Never;
};
template <>
struct RecordSpec<effect::KernelEffect> {
  static constexpr std::string_view name = "KernelEffect";
  static constexpr auto fields =
      Fields{req("effect_id", &effect::KernelEffect::effect_id), req("causation_input_id", &effect::KernelEffect::causation_input_id),
             req("effect", &effect::KernelEffect::effect)};
};

}  // namespace tc::json
