// A partial update of a task's working state: the payload of the update_task host command
// and of the update_task syscall request. Every member is optional; an empty list is a
// given value, distinct from a member not given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace tc::input {

struct TaskUpdate {
  std::optional<std::vector<std::string>> plan;
  std::optional<std::uint32_t> current_step;
  std::optional<std::string> progress;
  std::optional<std::string> scratchpad;
  std::optional<std::vector<std::string>> blocked_on;
  std::optional<std::vector<std::string>> preserved_refs;
  std::optional<std::vector<std::string>> directives;
  friend bool operator==(const TaskUpdate&, const TaskUpdate&) = default;
};

// Reads a TaskUpdate (object or array form; null members are not given).
Status<json::Error> read_task_update(json::Source& s, TaskUpdate& out);

// The update object: each member only when given (a given empty list as []).
json::Json write_task_update(const TaskUpdate& update);
// Inserts "update" holding the update object.
void write_task_update_field(json::Json& obj, const TaskUpdate& update);

}  // namespace tc::input

template <>
struct tc::json::RecordSpec<tc::input::TaskUpdate> {
  static constexpr std::string_view name = "TaskUpdate";
  static constexpr auto fields = Fields{
      opt("plan", &tc::input::TaskUpdate::plan),           opt("current_step", &tc::input::TaskUpdate::current_step),
      opt("progress", &tc::input::TaskUpdate::progress),   opt("scratchpad", &tc::input::TaskUpdate::scratchpad),
      opt("blocked_on", &tc::input::TaskUpdate::blocked_on), opt("preserved_refs", &tc::input::TaskUpdate::preserved_refs),
      opt("directives", &tc::input::TaskUpdate::directives)};
};
