// The scheduler half of a logical state back into a kernel under construction: run spec,
// advertised tools, counters, entropy window, task table with its children sets and waiter
// index, local channels and objects, the signal queue and the workflow run. Strict: a value
// no live kernel could hold is refused (checkpoint_incompatible) and the kernel, left
// partly written, is discarded by the caller.
#pragma once

#include <string>
#include <vector>

#include "runtime/kernel/wire/config/types.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "runtime/kernel/wire/state/scheduler_state.hpp"
#include "scheduler/kernel.hpp"
#include "util/result.hpp"

namespace tc::driver {

// The restored tasks take the kernel's loop limits (a genesis kernel's, as every live task
// does). Leaves attempts and milestone to the kernel rebuild; of subagents_spawned it takes
// only the part beyond the children in the table (finished children a later workflow released).
Status<wire::KernelFault> restore_scheduler_state(sched::SemanticKernel& kernel, const state::SchedulerState& state);

// One waiter-index entry: a task with a wait set, its unsatisfied conditions in order and
// its mode.
struct TaskWaiter {
  std::string task_id;
  std::vector<sched::TaskWaitCondition> pending;
  sched::WaitMode mode = sched::WaitMode::Any;
  friend bool operator==(const TaskWaiter&, const TaskWaiter&) = default;
};

// Every task carrying a wait set, in table order (one whose conditions are all satisfied
// gives an entry with no conditions).
std::vector<TaskWaiter> collect_task_waiters(const sched::TaskTable& table);

}  // namespace tc::driver
