/*
 * Builds, encodes, reads and projects a planned step: an optional root kind and focus, observation
 * values, and a disposition holding either a terminal or a list of kernel effects.
 * planned_step_value assembles the JSON value and encode_planned_step_value turns it into
 * canonical text. The step readers accept an effect kind or terminal given by index as well as by
 * name, through wrapper types that carry a second UnionSpec. The projection and manifest writers
 * give the host compact views of a disposition.
 */
#include "runtime/kernel/wire/effect/planned_step.hpp"

#include "json/record_impl.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"

namespace tc::effect {

TC_VARIANT_MEMBERS_DEFINE_REBUILT(StepDisposition)

void write_root_kind_field(json::Json& obj, const std::optional<RootKind>& root_kind) {
  obj.set("root_kind", json::to_value(root_kind));
}
void write_execution_focus_field(json::Json& obj, const std::optional<ExecutionFocus>& focus) {
  obj.set("focus", json::to_value(focus));
}
json::Json write_step_disposition(const StepDisposition& disposition) { return json::to_value(disposition); }

json::Json planned_step_value(const std::optional<RootKind>& root_kind, const std::optional<ExecutionFocus>& focus,
                              std::vector<json::Json> observation_values, const StepDisposition& disposition) {
  // Optional parts are set only when present, so a step without root kind, focus or observations
  // has just "disposition", which is always written.
  json::Json obj = json::Json::object();
  if (root_kind) write_root_kind_field(obj, root_kind);
  if (focus) write_execution_focus_field(obj, focus);
  if (!observation_values.empty()) obj.set("observations", json::Json(std::move(observation_values)));
  obj.set("disposition", write_step_disposition(disposition));
  return obj;
}

Result<std::string, wire::RecordChainError> encode_planned_step_value(const json::Json& value) {
  // The RecordChainError from canonical_json_text is returned to the caller as it is.
  return wire::canonical_json_text(value);
}

}  // namespace tc::effect

// ---------------------------------------------------------------------------------------
// The planned-step text's readers. Inside a disposition an effect kind and a terminal may
// name their variant by index as well as by name; elsewhere (the logical state) only a
// name is read. The index-accepting readers are the same declarations under a second
// union rule.

namespace tc::effect {
namespace {

// These wrappers add no members and exist only to carry a second UnionSpec, so moving back into
// the base in the readers keeps the whole value.
struct IndexedEffectKind : EffectKind {
  using EffectKind::EffectKind;
};
struct IndexedKernelTerminal : KernelTerminal {
  using KernelTerminal::KernelTerminal;
};
// A KernelEffect whose "effect" reads through IndexedEffectKind.
struct StepEffect : KernelEffect {};

// Declared ahead because RecordSpec<StepEffect> below takes its address before the definition.
Status<json::Error> read_indexed_effect_kind(json::Source& s, EffectKind& out);

}  // namespace
}  // namespace tc::effect

namespace tc::json {

template <>
struct UnionSpec<effect::IndexedEffectKind> {
  static constexpr std::string_view name = UnionSpec<effect::EffectKind>::name;
  static constexpr std::string_view tag = UnionSpec<effect::EffectKind>::tag;
  static constexpr auto names = UnionSpec<effect::EffectKind>::names;
  // Name, tag and words are copied from the base spec, so only TagIndex::Allowed differs: the same
  // words read, and an index is accepted in their place.
  static constexpr TagIndex index = TagIndex::Allowed;
};
template <>
struct UnionSpec<effect::IndexedKernelTerminal> {
  static constexpr std::string_view name = UnionSpec<effect::KernelTerminal>::name;
  static constexpr std::string_view tag = UnionSpec<effect::KernelTerminal>::tag;
  static constexpr auto names = UnionSpec<effect::KernelTerminal>::names;
  static constexpr TagIndex index = TagIndex::Allowed;
};
template <>
struct RecordSpec<effect::StepEffect> {
  static constexpr std::string_view name = RecordSpec<effect::KernelEffect>::name;
  // Takes KernelEffect's fields by position and swaps the reader of field 2, the effect, so its
  // kind may be given by index; these positions must follow any change to KernelEffect's field
  // order.
  static constexpr auto fields = Fields{field_at<0>(RecordSpec<effect::KernelEffect>::fields),
                                        field_at<1>(RecordSpec<effect::KernelEffect>::fields),
                                        field_at<2>(RecordSpec<effect::KernelEffect>::fields)
                                            .read_with(&effect::read_indexed_effect_kind)};
};

}  // namespace tc::json

namespace tc::effect {

namespace {

Status<json::Error> read_indexed_effect_kind(json::Source& s, EffectKind& out) {
  IndexedEffectKind effect;
  // On a failed read TC_TRY returns early, leaving out untouched; only a complete read is moved
  // into it.
  TC_TRY(json::Codec<IndexedEffectKind>::read(s, effect));
  out = static_cast<EffectKind&&>(effect);
  return Ok{};
}

}  // namespace

Status<json::Error> read_planned_root_kind(json::Source& s, std::optional<RootKind>& out) {
  TC_TRY_ASSIGN(json::Type t, s.peek());
  if (t == json::Type::Null) {
    (void)s.take_scalar();
    out.reset();
    return Ok{};
  }
  if (t == json::Type::String) {
    // Names only: the string is matched against kRootKindNames, and a miss is returned as an error
    // through s.fix.
    auto idx = json::identify_variant(s.take_scalar(), kRootKindNames, false, s.null_word);
    if (!idx) return Err{s.fix(std::move(idx).error())};
    out = static_cast<RootKind>(*idx);
    return Ok{};
  }
  // Other scalars are consumed before failing, arrays and objects are not; either way the result
  // is an "expected value" error.
  if (t != json::Type::Array && t != json::Type::Object) (void)s.take_scalar();
  return Err{s.fix(json::custom("expected value"))};
}

Status<json::Error> read_step_effects(json::Source& s, std::vector<KernelEffect>& out) {
  std::vector<StepEffect> effects;
  TC_TRY(json::Codec<std::vector<StepEffect>>::read(s, effects));
  // out is cleared only after the whole list has read, so a failed read leaves it as it was.
  out.clear();
  out.reserve(effects.size());
  for (StepEffect& e : effects) out.push_back(static_cast<KernelEffect&&>(e));
  return Ok{};
}

Status<json::Error> read_step_terminal(json::Source& s, KernelTerminal& out) {
  IndexedKernelTerminal terminal;
  TC_TRY(json::Codec<IndexedKernelTerminal>::read(s, terminal));
  out = static_cast<KernelTerminal&&>(terminal);
  return Ok{};
}

// ---------------------------------------------------------------------------------------
// The host's views.

void project_kernel_effect(json::CompactWriter& w, const KernelEffect& effect) {
  // Writes kind, effect_id, causation_input_id and a payload object, whose members come from
  // whichever alternative the effect holds.
  w.begin_object();
  w.key("kind");
  w.string(effect_kind_name(effect_kind_of(effect.effect)));
  w.key("effect_id");
  w.string(effect.effect_id.view());
  w.key("causation_input_id");
  w.string(effect.causation_input_id.view());
  w.key("payload");
  w.begin_object();
  std::visit([&](const auto& payload) { json::record_write_members(w, payload); },
             static_cast<const EffectKind::variant&>(effect.effect));
  w.end_object();
  w.end_object();
}

std::string write_planned_step_projection(const StepDisposition& disposition) {
  json::CompactWriter w;
  w.begin_object();
  if (const auto* terminal = std::get_if<TerminalDisposition>(&disposition)) {
    write_state_field_json(w, "terminal");
    w.key("action");
    write_kernel_terminal_json(w, terminal->terminal);
  } else {
    // Not a terminal, so read as EffectsDisposition; std::get throws std::bad_variant_access if
    // the disposition holds anything else.
    const auto& effects = std::get<EffectsDisposition>(disposition).effects;
    // An empty list gives state "idle" with no action; otherwise only the first effect is
    // projected as the action, and later effects do not appear in this view.
    if (effects.empty()) {
      write_state_field_json(w, "idle");
    } else {
      write_state_field_json(w, "action");
      w.key("action");
      project_kernel_effect(w, effects.front());
    }
  }
  w.end_object();
  return w.take();
}

std::string write_published_effects_manifest(const StepDisposition& disposition) {
  json::CompactWriter w;
  w.begin_array();
  // A terminal disposition yields "[]"; otherwise one {"effect_id","kind"} entry per effect in
  // list order, e.g. two effects give two entries.
  if (const auto* list = std::get_if<EffectsDisposition>(&disposition)) {
    for (const KernelEffect& effect : list->effects) {
      w.begin_object();
      w.key("effect_id");
      w.string(effect.effect_id.view());
      w.key("kind");
      w.string(effect_kind_name(effect_kind_of(effect.effect)));
      w.end_object();
    }
  }
  w.end_array();
  return w.take();
}

}  // namespace tc::effect

// The wrapper types need codecs of their own, since the readers above call
// Codec<IndexedEffectKind>, Codec<IndexedKernelTerminal> and Codec<std::vector<StepEffect>>.
TC_JSON_UNION_CODEC(tc::effect::IndexedEffectKind)
TC_JSON_UNION_CODEC(tc::effect::IndexedKernelTerminal)
TC_JSON_RECORD_CODEC(tc::effect::StepEffect)
TC_JSON_RECORD_CODEC(tc::effect::EffectsDisposition)
TC_JSON_RECORD_CODEC(tc::effect::TerminalDisposition)
TC_JSON_UNION_CODEC(tc::effect::StepDisposition)
