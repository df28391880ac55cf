// The payload of the spawn_tasks effect: the task attempts the host is to start, each with
// its ids, launch token, workflow node and agent spec, and the optional limits that travel
// with them. Readers over buffered content, canonical and compact writers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "types/agent.hpp"

namespace tc::effect {

struct TaskLaunch {
  wire::TaskId task_id;
  wire::AttemptId attempt_id;
  wire::LaunchToken launch_token;
  wire::NodeId node_id;
  LogicalAgentSpec spec;
  friend bool operator==(const TaskLaunch&, const TaskLaunch&) = default;
};

// Limits for the launched tasks; every member optional, none checked beyond its form.
struct WorkflowBudget {
  std::optional<std::uint64_t> max_total_tokens;
  std::optional<std::uint32_t> max_turns;
  std::optional<std::uint32_t> max_concurrency;
  friend bool operator==(const WorkflowBudget&, const WorkflowBudget&) = default;
};

struct SpawnTasksEffect {
  std::vector<TaskLaunch> tasks;         // always written, may be empty
  std::optional<WorkflowBudget> budget;  // absent: no "budget"; present and empty: {}
  friend bool operator==(const SpawnTasksEffect&, const SpawnTasksEffect&) = default;
};

// Readers over buffered content.
json::Read<SpawnTasksEffect> read_spawn_tasks_effect(const json::Json& content);
json::Read<std::vector<TaskLaunch>> read_task_launches(const json::Json& content);
json::Read<WorkflowBudget> read_workflow_budget(const json::Json& content);
json::Read<wire::LaunchToken> read_launch_token(const json::Json& content);

// Inserts "launch_token" with the token's text.
void write_launch_token_field(json::Json& obj, const wire::LaunchToken& token);

// Compact text: each appends one member to the object being written.
void write_task_launches_json(json::CompactWriter& w, const std::vector<TaskLaunch>& tasks);
void write_workflow_budget_json(json::CompactWriter& w, const WorkflowBudget& budget);
void write_task_id_field_json(json::CompactWriter& w, const wire::TaskId& id);

}  // namespace tc::effect

namespace tc::json {

template <>
struct RecordSpec<effect::TaskLaunch> {
  static constexpr std::string_view name = "TaskLaunch";
  static constexpr auto fields =
      Fields{req("task_id", &effect::TaskLaunch::task_id), req("attempt_id", &effect::TaskLaunch::attempt_id),
             req("launch_token", &effect::TaskLaunch::launch_token), req("node_id", &effect::TaskLaunch::node_id),
             req("spec", &effect::TaskLaunch::spec)};
};
template <>
struct RecordSpec<effect::WorkflowBudget> {
  static constexpr std::string_view name = "WorkflowBudget";
  static constexpr auto fields = Fields{config::fields::opt_u64("max_total_tokens", &effect::WorkflowBudget::max_total_tokens),
                                        opt("max_turns", &effect::WorkflowBudget::max_turns),
                                        opt("max_concurrency", &effect::WorkflowBudget::max_concurrency)};
};
template <>
struct RecordSpec<effect::SpawnTasksEffect> {
  static constexpr std::string_view name = "SpawnTasksEffect";
  static constexpr auto fields =
      Fields{req("tasks", &effect::SpawnTasksEffect::tasks), opt("budget", &effect::SpawnTasksEffect::budget)};
};

}  // namespace tc::json
