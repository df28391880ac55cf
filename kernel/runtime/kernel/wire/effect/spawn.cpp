/*
 * Reads the spawn_tasks payload and its parts from buffered JSON content through the record
 * codecs. It writes members either into a canonical value object or as key-and-value pairs on a
 * compact writer. The macros at the end instantiate the codecs for the launch, budget and effect
 * records.
 */
#include "runtime/kernel/wire/effect/spawn.hpp"

#include "json/record_impl.hpp"

namespace tc::effect {

json::Read<SpawnTasksEffect> read_spawn_tasks_effect(const json::Json& content) {
  return json::read_content<SpawnTasksEffect>(content);
}
json::Read<std::vector<TaskLaunch>> read_task_launches(const json::Json& content) {
  return json::read_content<std::vector<TaskLaunch>>(content);
}
json::Read<WorkflowBudget> read_workflow_budget(const json::Json& content) {
  return json::read_content<WorkflowBudget>(content);
}
json::Read<wire::LaunchToken> read_launch_token(const json::Json& content) {
  return json::read_content<wire::LaunchToken>(content);
}

// The token is stored as a plain JSON string of its text.
void write_launch_token_field(json::Json& obj, const wire::LaunchToken& token) {
  obj.set("launch_token", json::Json(token.text()));
}

// Each compact writer emits its key and then the value, so the caller must already have an object
// open on the writer.
void write_task_launches_json(json::CompactWriter& w, const std::vector<TaskLaunch>& tasks) {
  w.key("tasks");
  json::Codec<std::vector<TaskLaunch>>::write(w, tasks);
}
void write_workflow_budget_json(json::CompactWriter& w, const WorkflowBudget& budget) {
  w.key("budget");
  json::Codec<WorkflowBudget>::write(w, budget);
}
// Writes the id directly as a string rather than through a codec.
void write_task_id_field_json(json::CompactWriter& w, const wire::TaskId& id) {
  w.key("task_id");
  w.string(id.text());
}

}  // namespace tc::effect

TC_JSON_RECORD_CODEC(tc::effect::TaskLaunch)
TC_JSON_RECORD_CODEC(tc::effect::WorkflowBudget)
TC_JSON_RECORD_CODEC(tc::effect::SpawnTasksEffect)
