#include "runtime/kernel/wire/effect/planned_step.hpp"

#include "runtime/kernel/wire/record/canonical_json.hpp"

namespace tc {

void write_root_kind_field(json::Json& obj, const std::optional<RootKind>& root_kind) {
  obj.set("root_kind", json::to_value(root_kind));
}
void write_execution_focus_field(json::Json& obj, const std::optional<ExecutionFocus>& focus) {
  obj.set("focus", json::to_value(focus));
}
json::Json write_step_disposition(const StepDisposition& disposition) { return json::to_value(disposition); }

json::Json planned_step_value(const std::optional<RootKind>& root_kind, const std::optional<ExecutionFocus>& focus,
                              std::vector<json::Json> observation_values, const StepDisposition& disposition) {
  json::Json obj = json::Json::object();
  if (root_kind) write_root_kind_field(obj, root_kind);
  if (focus) write_execution_focus_field(obj, focus);
  if (!observation_values.empty()) obj.set("observations", json::Json(std::move(observation_values)));
  obj.set("disposition", write_step_disposition(disposition));
  return obj;
}

Result<std::string, wire::RecordChainError> encode_planned_step_value(const json::Json& value) {
  return wire::canonical_json_text(value);
}

}  // namespace tc
