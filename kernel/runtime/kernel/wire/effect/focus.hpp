// The small closed vocabularies of the transition state and the execution focus that both
// the transition state and a planned step carry: the operation lifecycle word, the root
// kind word and the focus union (agent turn or workflow controller), with their readers
// from a parsed JSON value. The focus bodies read through the record toolkit from every
// source; the planned-step reader uses the same declarations.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "json/error.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "util/variant_members.hpp"

namespace tc::effect {

enum class OperationLifecycle : std::uint8_t { Created, Configured, Running, Suspended, Completed, Cancelled, Failed };
inline constexpr std::array<std::string_view, 7> kOperationLifecycleNames = {
    "created", "configured", "running", "suspended", "completed", "cancelled", "failed"};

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
  TC_VARIANT_MEMBERS(ExecutionFocus);
};

// What the committed plans of an operation leave: the root kind (once one is known) and the
// focus of the last one. The driver holds it; the checkpoint's transition member holds it
// too and flattens it (transition.hpp).
struct CommittedPlan {
  std::optional<RootKind> root_kind;
  std::optional<ExecutionFocus> focus;
  friend bool operator==(const CommittedPlan&, const CommittedPlan&) = default;
};

// The task a focus stands for: the agent turn's task, else the workflow controller's
// parent task, else (no parent, or no focus) the root task "root".
wire::TaskId focus_task_id(const std::optional<ExecutionFocus>& focus);

// Readers from a parsed JSON value (the transition state's members). The lifecycle is
// required (null refused); a null root kind or focus is absent. A word is a string or a
// one-member object {"word": null}. The focus bodies are read as buffered content, as the
// tag reader sets them aside.
json::Read<OperationLifecycle> read_operation_lifecycle_value(const json::Json& value);
json::Read<std::optional<RootKind>> read_root_kind_value(const json::Json& value);
json::Read<std::optional<ExecutionFocus>> read_execution_focus_value(const json::Json& value);

// The focus bodies from buffered content (the members or elements after the tag).
json::Read<AgentTurnFocus> read_agent_turn_focus(const json::Json& content);
json::Read<WorkflowControllerFocus> read_workflow_controller_focus(const json::Json& content);

// The only member of an agent turn focus (and of a task target): "task_id", or
// "unknown field `{}`, expected `task_id`".
Status<json::Error> identify_task_id_field(std::string_view key);

}  // namespace tc::effect

namespace tc::json {

template <>
struct EnumSpec<effect::OperationLifecycle> {
  static constexpr auto names = effect::kOperationLifecycleNames;
};
template <>
struct EnumSpec<effect::RootKind> {
  static constexpr auto names = effect::kRootKindNames;
};
template <>
struct RecordSpec<effect::AgentTurnFocus> {
  static constexpr std::string_view name = "AgentTurnFocus";
  static constexpr auto fields = Fields{req("task_id", &effect::AgentTurnFocus::task_id)};
};
template <>
struct RecordSpec<effect::WorkflowControllerFocus> {
  static constexpr std::string_view name = "WorkflowControllerFocus";
  static constexpr auto fields = Fields{req("workflow_id", &effect::WorkflowControllerFocus::workflow_id),
                                        opt("parent_task_id", &effect::WorkflowControllerFocus::parent_task_id)};
};
template <>
struct UnionSpec<effect::ExecutionFocus> {
  static constexpr std::string_view name = "ExecutionFocus";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 2> names = {"agent_turn", "workflow_controller"};
  static constexpr TagIndex index = TagIndex::Never;
};

}  // namespace tc::json
