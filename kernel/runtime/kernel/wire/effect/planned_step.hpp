// The planned step: what one kernel step decided (root kind, the focus it served, the
// observations it reports, and a disposition that either publishes effects or ends the
// operation with a terminal), and its canonical text, over which the journal record's
// step digest is taken.
//
// The observation type belongs to the observation formats; the planned step is generic
// over it. `encode_planned_step` writes each observation with `write_kernel_observation`
// (found by argument-dependent lookup), which returns the observation's value, or a
// Result of it whose error's text is reported as "value is not serialisable: {}".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/effect/terminal.hpp"
#include "runtime/kernel/wire/record/record_chain_error.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc {

enum class RootKind : std::uint8_t { Agent, Workflow };
inline constexpr std::array<std::string_view, 2> kRootKindNames = {"agent", "workflow"};

struct AgentTurnFocus {
  wire::TaskId task_id;
  friend bool operator==(const AgentTurnFocus&, const AgentTurnFocus&) = default;
};
struct WorkflowControllerFocus {
  wire::WorkflowId workflow_id;
  std::optional<wire::TaskId> parent_task_id;  // left out when absent
  friend bool operator==(const WorkflowControllerFocus&, const WorkflowControllerFocus&) = default;
};
// Tag "kind": agent_turn, workflow_controller.
struct ExecutionFocus : std::variant<AgentTurnFocus, WorkflowControllerFocus> {
  using variant::variant;
  friend bool operator==(const ExecutionFocus& a, const ExecutionFocus& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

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
  friend bool operator==(const StepDisposition& a, const StepDisposition& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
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

}  // namespace tc

namespace tc::json {

template <>
struct EnumSpec<RootKind> {
  static constexpr auto names = kRootKindNames;
};
template <>
struct RecordSpec<AgentTurnFocus> {
  static constexpr std::string_view name = "AgentTurnFocus";
  static constexpr auto fields = std::tuple{req("task_id", &AgentTurnFocus::task_id)};
};
template <>
struct RecordSpec<WorkflowControllerFocus> {
  static constexpr std::string_view name = "WorkflowControllerFocus";
  static constexpr auto fields = std::tuple{req("workflow_id", &WorkflowControllerFocus::workflow_id),
                                            opt("parent_task_id", &WorkflowControllerFocus::parent_task_id)};
};
template <>
struct UnionSpec<ExecutionFocus> {
  static constexpr std::string_view name = "ExecutionFocus";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> names = {"agent_turn", "workflow_controller"};
  static constexpr TagIndex index = TagIndex::Never;
};
template <>
struct RecordSpec<EffectsDisposition> {
  static constexpr std::string_view name = "EffectsDisposition";
  static constexpr auto fields = std::tuple{def("effects", &EffectsDisposition::effects)};
};
template <>
struct RecordSpec<TerminalDisposition> {
  static constexpr std::string_view name = "TerminalDisposition";
  static constexpr auto fields = std::tuple{req("terminal", &TerminalDisposition::terminal)};
};
template <>
struct UnionSpec<StepDisposition> {
  static constexpr std::string_view name = "StepDisposition";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> names = {"effects", "terminal"};
  static constexpr TagIndex index = TagIndex::Never;
};

}  // namespace tc::json
