// The planned step: what one kernel step decided (root kind, the focus it served, the
// observations it reports, and a disposition that either publishes effects or ends the
// operation with a terminal), and its canonical text, over which the journal record's
// step digest is taken.
//
// The observation type belongs to the observation formats; the planned step is generic
// over it. `encode_planned_step` writes each observation with `write_kernel_observation`
// (found by argument-dependent lookup), which returns the observation's value, or a
// Result of it whose error's text is reported as "value is not serialisable: {}".
//
// The host's forms are generic too, through `json::Codec<Observation>` (read, compact
// write): the compact planned-step text, its reader, and the two views a host takes from
// that text (the projection of the next action and the manifest of published effects).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/effect/focus.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/effect/terminal.hpp"
#include "runtime/kernel/wire/record/record_chain_error.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "util/variant_members.hpp"

namespace tc::effect {

struct EffectsDisposition {
  std::vector<KernelEffect> effects;  // publication order; left out when empty
  friend bool operator==(const EffectsDisposition&, const EffectsDisposition&) = default;
};
struct TerminalDisposition {
  KernelTerminal terminal;
  friend bool operator==(const TerminalDisposition&, const TerminalDisposition&) = default;
};
// Tag "kind": effects, terminal.
struct StepDisposition : std::variant<EffectsDisposition, TerminalDisposition> {
  using variant::variant;
  TC_VARIANT_MEMBERS(StepDisposition);
};

template <class Observation>
struct BasicPlannedStep {
  std::optional<RootKind> root_kind;
  std::optional<ExecutionFocus> focus;
  std::vector<Observation> observations;  // in the order the step recorded them
  StepDisposition disposition;
  friend bool operator==(const BasicPlannedStep&, const BasicPlannedStep&) = default;
};

// Member writers shared with the logical-state writer: an absent value is written as null.
void write_root_kind_field(json::Json& obj, const std::optional<RootKind>& root_kind);
void write_execution_focus_field(json::Json& obj, const std::optional<ExecutionFocus>& focus);
// The object of a disposition: "kind", then "effects" when not empty or "terminal".
json::Json write_step_disposition(const StepDisposition& disposition);

// The canonical value of a planned step from its members, the observations already
// written: "root_kind" and "focus" when present, "observations" when not empty,
// "disposition" always.
json::Json planned_step_value(const std::optional<RootKind>& root_kind, const std::optional<ExecutionFocus>& focus,
                              std::vector<json::Json> observation_values, const StepDisposition& disposition);

// Prints a planned step's value canonically (depth 1).
Result<std::string, wire::RecordChainError> encode_planned_step_value(const json::Json& value);

namespace detail {
template <class E>
std::string writer_error_text(const E& e) {
  if constexpr (std::is_convertible_v<const E&, std::string>) return std::string(e);
  else return e.to_string();
}
}  // namespace detail

// The canonical text of a planned step: its value printed by the canonical JSON writer.
// A failing observation writer gives "value is not serialisable: {}" (not canonical); the
// canonical writer's refusals come back unchanged.
template <class Observation>
Result<std::string, wire::RecordChainError> encode_planned_step(const BasicPlannedStep<Observation>& step) {
  std::vector<json::Json> observations;
  observations.reserve(step.observations.size());
  for (const Observation& o : step.observations) {
    auto written = write_kernel_observation(o);
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(written)>, json::Json>) {
      observations.push_back(std::move(written));
    } else {
      if (!written)
        return Err{wire::RecordChainError::not_canonical("value is not serialisable: " +
                                                         detail::writer_error_text(written.error()))};
      observations.push_back(std::move(*written));
    }
  }
  return encode_planned_step_value(planned_step_value(step.root_kind, step.focus, std::move(observations), step.disposition));
}

// The same canonical text written straight from the step's members, without its value
// tree, and the digest of that text hashed as it is written (the record's step digest):
// byte for byte and refusal for refusal what encode_planned_step gives. Defined for the
// kernel's own observations (PlannedStep) in planned_step_canonical.cpp.
template <class Observation>
Result<std::string, wire::RecordChainError> write_planned_step_canonical(const BasicPlannedStep<Observation>& step);
template <class Observation>
Result<wire::Digest, wire::RecordChainError> planned_step_digest(const BasicPlannedStep<Observation>& step);

// Field readers of the planned-step text. The root kind is a string or null; any other
// value is refused "expected value". The effects and the terminal of a disposition read
// as everywhere else, except that their "kind" tag may also be the variant's index.
Status<json::Error> read_planned_root_kind(json::Source& s, std::optional<RootKind>& out);
Status<json::Error> read_step_effects(json::Source& s, std::vector<KernelEffect>& out);
Status<json::Error> read_step_terminal(json::Source& s, KernelTerminal& out);

// The compact planned-step text handed to the host: root_kind, focus, observations,
// disposition in that order, tags first, absent members and empty lists left out; the
// effects by the pending-effects writer, the terminal by the terminal-view writer. Byte for
// byte json::to_compact(step), written from the members (declared_compact.hpp) into a kept
// buffer; defined for the kernel's own observations (PlannedStep) in
// planned_step_compact.cpp.
template <class Observation>
std::string write_planned_step_json(const BasicPlannedStep<Observation>& step);
// The same text appended to `out`, for a caller that copies it on from a kept buffer.
template <class Observation>
void append_planned_step_json(const BasicPlannedStep<Observation>& step, std::string& out);

// Reads a planned step from the whole text (surrounding whitespace allowed); every
// refusal carries " at line {} column {}". Unknown top-level members are skipped.
template <class Observation>
json::Read<BasicPlannedStep<Observation>> read_planned_step(std::string_view text) {
  return json::read_text<BasicPlannedStep<Observation>>(text);
}

// The host's views of a disposition. The projection: {"state":"idle"}, {"state":"action",
// "action": the first effect's projection} or {"state":"terminal","action": the terminal}.
// The manifest: [{"effect_id","kind"}, ...] in the list's order ([] for a terminal).
std::string write_planned_step_projection(const StepDisposition& disposition);
std::string write_published_effects_manifest(const StepDisposition& disposition);
// One effect's projection: "kind", "effect_id", "causation_input_id", and "payload", the
// members the compact effect form writes under "effect" after its "kind".
void project_kernel_effect(json::CompactWriter& w, const KernelEffect& effect);

// The two views over a planned step's text; a text that does not read is refused
// "invalid planned step: {}" with the reader's message.
template <class Observation>
Result<std::string, std::string> project_planned_step(std::string_view text) {
  auto step = read_planned_step<Observation>(text);
  if (!step) return Err{"invalid planned step: " + step.error().to_string()};
  return write_planned_step_projection(step->disposition);
}
template <class Observation>
Result<std::string, std::string> published_effects_manifest(std::string_view text) {
  auto step = read_planned_step<Observation>(text);
  if (!step) return Err{"invalid planned step: " + step.error().to_string()};
  return write_published_effects_manifest(step->disposition);
}

}  // namespace tc::effect

namespace tc::json {

template <class Observation>
struct RecordSpec<effect::BasicPlannedStep<Observation>> {
  using R = effect::BasicPlannedStep<Observation>;
  static constexpr std::string_view name = "PlannedStep";
  static constexpr auto fields =
      Fields{opt("root_kind", &R::root_kind).read_with(&effect::read_planned_root_kind), opt("focus", &R::focus),
             def("observations", &R::observations), req("disposition", &R::disposition)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<effect::EffectsDisposition> {
  static constexpr std::string_view name = "EffectsDisposition";
  static constexpr auto fields = Fields{def("effects", &effect::EffectsDisposition::effects).read_with(&effect::read_step_effects)};
};
template <>
struct RecordSpec<effect::TerminalDisposition> {
  static constexpr std::string_view name = "TerminalDisposition";
  static constexpr auto fields = Fields{req("terminal", &effect::TerminalDisposition::terminal)
                                                .read_with(&effect::read_step_terminal)
                                                .write_with(&Codec<effect::KernelTerminal>::to_value, &effect::write_kernel_terminal_json)};
};
template <>
struct UnionSpec<effect::StepDisposition> {
  static constexpr std::string_view name = "StepDisposition";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> names = {"effects", "terminal"};
  static constexpr TagIndex index = TagIndex::Never;
};

}  // namespace tc::json
