#include "runtime/kernel/wire/effect/focus.hpp"

#include "json/record_impl.hpp"
#include "util/invariant.hpp"

namespace tc::effect {

TC_VARIANT_MEMBERS_DEFINE(ExecutionFocus)

wire::TaskId focus_task_id(const std::optional<ExecutionFocus>& focus) {
  if (focus) {
    if (const auto* turn = std::get_if<AgentTurnFocus>(&*focus)) return turn->task_id;
    const auto& controller = std::get<WorkflowControllerFocus>(*focus);
    if (controller.parent_task_id) return *controller.parent_task_id;
  }
  auto root = wire::TaskId::parse("root");
  TC_INVARIANT(root.ok(), "the root task id is a legal branded id");
  return std::move(root).value();
}

json::Read<OperationLifecycle> read_operation_lifecycle_value(const json::Json& value) {
  return json::read_value<OperationLifecycle>(value);
}

json::Read<std::optional<RootKind>> read_root_kind_value(const json::Json& value) {
  return json::read_value<std::optional<RootKind>>(value);
}

// The union's tag is found in the value's members (sorted, each once); what the tag
// reader sets aside is buffered content, so the bodies keep the content rules (surplus
// elements "expected N elements in sequence").
json::Read<std::optional<ExecutionFocus>> read_execution_focus_value(const json::Json& value) {
  return json::read_content<std::optional<ExecutionFocus>>(value);
}

json::Read<AgentTurnFocus> read_agent_turn_focus(const json::Json& content) {
  return json::read_content<AgentTurnFocus>(content);
}

json::Read<WorkflowControllerFocus> read_workflow_controller_focus(const json::Json& content) {
  return json::read_content<WorkflowControllerFocus>(content);
}

Status<json::Error> identify_task_id_field(std::string_view key) {
  static constexpr auto names = json::record_field_names<AgentTurnFocus>();
  if (key == names[0]) return Ok{};
  return Err{json::unknown_field(key, names)};
}

}  // namespace tc::effect

TC_JSON_RECORD_CODEC(tc::effect::AgentTurnFocus)
TC_JSON_RECORD_CODEC(tc::effect::WorkflowControllerFocus)
TC_JSON_UNION_CODEC(tc::effect::ExecutionFocus)
