// The payload of the preempt_tasks effect: the task attempts to stop and why. The success
// that answers it (TasksPreemptedSuccess) is in outcome.hpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "runtime/kernel/wire/effect/outcome.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc::effect {

struct TaskAttemptRef {
  wire::TaskId task_id;
  wire::AttemptId attempt_id;
  friend bool operator==(const TaskAttemptRef&, const TaskAttemptRef&) = default;
};

struct PreemptTasksEffect {
  std::vector<TaskAttemptRef> attempts;  // always written, may be empty
  std::string reason;                    // always written, may be empty
  friend bool operator==(const PreemptTasksEffect&, const PreemptTasksEffect&) = default;
};

// Readers over buffered content.
json::Read<PreemptTasksEffect> read_preempt_tasks_effect(const json::Json& content);
json::Read<std::vector<TaskAttemptRef>> read_task_attempt_refs(const json::Json& content);
json::Read<std::vector<TaskPreemptOutcome>> read_task_preempt_outcomes(const json::Json& content);
// The status of one preemption: an object only.
json::Read<TaskPreemptStatus> read_task_preempt_status(const json::Json& content);

}  // namespace tc::effect

namespace tc::json {

template <>
struct RecordSpec<effect::TaskAttemptRef> {
  static constexpr std::string_view name = "TaskAttemptRef";
  static constexpr auto fields =
      Fields{req("task_id", &effect::TaskAttemptRef::task_id), req("attempt_id", &effect::TaskAttemptRef::attempt_id)};
};
template <>
struct RecordSpec<effect::PreemptTasksEffect> {
  static constexpr std::string_view name = "PreemptTasksEffect";
  static constexpr auto fields =
      Fields{req("attempts", &effect::PreemptTasksEffect::attempts), req("reason", &effect::PreemptTasksEffect::reason)};
};

}  // namespace tc::json
