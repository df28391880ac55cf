// Task launches: the spawn_tasks effect body, one launch per spawned node with its attempt
// id, launch token and agent spec; building a launch records the task's current attempt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/kernel/wire/effect/spawn.hpp"
#include "scheduler/kernel.hpp"
#include "scheduler/state_machine/step_context.hpp"

namespace tc::sched {

// attempt is at least 1; a first attempt's token has no ":attempt:" suffix.
Result<effect::TaskLaunch, KernelFault> build_task_launch(SemanticKernel& kernel, const StepContext& step,
                                                  const obs::WorkflowSpawnInfo& spawn, std::uint32_t attempt);
// Launches of every spawn with its first attempt; the first fault stops (earlier attempts stay recorded).
Result<effect::SpawnTasksEffect, KernelFault> build_spawn_tasks_effect(SemanticKernel& kernel, const StepContext& step,
                                                               const SpawnTasksRequest& request);
// Each listed task in pending_launch becomes starting.
void mark_tasks_launching(TaskTable& table, const std::vector<std::string>& task_ids);

}  // namespace tc::sched
