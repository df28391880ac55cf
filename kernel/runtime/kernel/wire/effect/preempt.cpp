/*
 * Reads the preempt_tasks payload and its parts from JSON content that is already buffered. Most
 * readers go through the record codecs that the header's specs declare. The preemption status
 * instead goes through its member reader over a tree source. The macros at the end instantiate the
 * codecs for the attempt reference and the effect.
 */
#include "runtime/kernel/wire/effect/preempt.hpp"

#include "json/record_impl.hpp"

namespace tc::effect {

json::Read<PreemptTasksEffect> read_preempt_tasks_effect(const json::Json& content) {
  return json::read_content<PreemptTasksEffect>(content);
}
json::Read<std::vector<TaskAttemptRef>> read_task_attempt_refs(const json::Json& content) {
  return json::read_content<std::vector<TaskAttemptRef>>(content);
}
json::Read<std::vector<TaskPreemptOutcome>> read_task_preempt_outcomes(const json::Json& content) {
  return json::read_content<std::vector<TaskPreemptOutcome>>(content);
}
json::Read<TaskPreemptStatus> read_task_preempt_status(const json::Json& content) {
  json::TreeSource src(content, json::Family::Content);
  TaskPreemptStatus out;
  // A refusal from the member reader returns at once through TC_TRY, so out is returned only when
  // the read succeeds.
  TC_TRY(json::read_task_preempt_status_member(src, out));
  return out;
}

}  // namespace tc::effect

TC_JSON_RECORD_CODEC(tc::effect::TaskAttemptRef)
TC_JSON_RECORD_CODEC(tc::effect::PreemptTasksEffect)
