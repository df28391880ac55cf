// Task control blocks and the task table of a semantic kernel.
//
// Every task of an operation (the root "root", workflow node tasks "wf-node{}", the tasks
// they spawn) has one TaskControlBlock in the kernel's TaskTable: where it sits in the task
// tree, its lifecycle, what it waits for, its capabilities, how it was started and how its
// children are supervised, its loop limits and usage, its share of the parent's budget and
// its mailbox. The table indexes waiting tasks under the keys of their wait conditions.
//
// Nothing here refuses: an unknown task id makes an operation do nothing, and every sum or
// difference of budget members stops at its bounds.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "scheduler/ipc/types.hpp"
#include "scheduler/graph/loop_result.hpp"
#include "types/agent.hpp"
#include "types/capability.hpp"
#include "util/special_members.hpp"
#include "util/variant_members.hpp"

namespace tc::obs {
struct LocalRunnable;  // runtime/kernel/wire/observation/payload.hpp
}  // namespace tc::obs

namespace tc::sched {

// Lifecycle codes: 0 to 8 done (the LoopTermination of the same number), then live codes.
using TaskLifecycle = std::uint8_t;
inline constexpr TaskLifecycle kLifecyclePendingLaunch = 9;
inline constexpr TaskLifecycle kLifecycleStarting = 10;
inline constexpr TaskLifecycle kLifecycleReady = 11;
inline constexpr TaskLifecycle kLifecycleRunning = 12;
inline constexpr TaskLifecycle kLifecycleSuspended = 13;
inline constexpr TaskLifecycle kLifecycleUserAbort = static_cast<TaskLifecycle>(LoopTermination::UserAbort);

inline bool lifecycle_is_done(TaskLifecycle code) { return code <= 8; }
inline bool lifecycle_is_live(TaskLifecycle code) { return code >= kLifecyclePendingLaunch; }
inline TaskLifecycle done_lifecycle(LoopTermination t) { return static_cast<TaskLifecycle>(t); }
// "pending_launch", "starting", "ready", "running", "suspended" or "done".
std::string_view lifecycle_word(TaskLifecycle code);

enum class RunnableCause : std::uint8_t { NestedTask, TimerWaiter, MessageWaiter, EventWaiter };

// The loop limits a task runs under.
struct LoopPolicy {
  std::uint32_t max_tokens = 0;
  std::uint32_t max_turns = 0;
  std::uint64_t max_total_tokens = 0;
  std::optional<std::uint64_t> timeout_ms;
  friend bool operator==(const LoopPolicy&, const LoopPolicy&) = default;
};

// How a task was started as a child.
struct ChildProcess {
  ContextInheritance context_inheritance = ContextInheritance::None;
  IsolationMode isolation = IsolationMode::Shared;
  AgentRole role = AgentRole::Custom;
  std::optional<LoopResult> join_result;  // written by child join, cleared on relaunch
  friend bool operator==(const ChildProcess&, const ChildProcess&) = default;
};
// Where a task's process record (sched::ChildProcessState) keeps each member: the words
// under their keys, the join result as the child's SubAgentResult document.
#define TC_CHILD_PROCESS_MEMBERS(X)                          \
  X(context_inheritance, kept("process.context_inheritance")) \
  X(isolation, kept("process.isolation"))                     \
  X(role, kept("process.role"))                               \
  X(join_result, kept("process.join_result"))

enum class ChildFailureStrategy : std::uint8_t { Propagate, Isolate, Restart, Retry, Ignore };

struct SupervisionPolicy {
  ChildFailureStrategy child_failure = ChildFailureStrategy::Propagate;
  std::optional<std::uint32_t> max_restarts;
  bool cancel_children_on_exit = true;
  friend bool operator==(const SupervisionPolicy&, const SupervisionPolicy&) = default;
};

struct SupervisionEvent {
  std::string reason;
  std::uint32_t attempt = 0;
  ChildFailureStrategy strategy = ChildFailureStrategy::Propagate;
  bool terminal = false;
  bool relaunched = false;
  friend bool operator==(const SupervisionEvent&, const SupervisionEvent&) = default;
};

// What a parent reserved for a child, what the child consumed and what went back. Not the
// configuration's budget grant.
struct BudgetGrant {
  std::string parent;
  std::string child;
  ResourceBudget reserved;
  ResourceBudget consumed;
  ResourceBudget returned;
  bool settled = false;
  friend bool operator==(const BudgetGrant&, const BudgetGrant&) = default;
};

// ---- waits ----

struct WaitOnEffect { std::string effect_id; friend bool operator==(const WaitOnEffect&, const WaitOnEffect&) = default; };
struct WaitOnChild { std::string task_id; friend bool operator==(const WaitOnChild&, const WaitOnChild&) = default; };
struct WaitOnChildren {
  std::vector<std::string> task_ids;
  friend bool operator==(const WaitOnChildren&, const WaitOnChildren&) = default;
};
struct WaitOnApproval {
  std::string approval_id;
  friend bool operator==(const WaitOnApproval&, const WaitOnApproval&) = default;
};
struct WaitOnSignal { std::string filter; friend bool operator==(const WaitOnSignal&, const WaitOnSignal&) = default; };
struct WaitOnTimer {
  std::uint64_t deadline_ms = 0;
  friend bool operator==(const WaitOnTimer&, const WaitOnTimer&) = default;
};
struct WaitOnChannel {
  std::string channel_id;
  friend bool operator==(const WaitOnChannel&, const WaitOnChannel&) = default;
};
struct WaitOnResource {
  std::string resource_key;
  friend bool operator==(const WaitOnResource&, const WaitOnResource&) = default;
};
struct WaitOnExternal {
  std::string subscription_id;
  friend bool operator==(const WaitOnExternal&, const WaitOnExternal&) = default;
};

// Tagged: effect, child, children, approval, signal, timer, channel, resource, external.
struct TaskWaitCondition : std::variant<WaitOnEffect, WaitOnChild, WaitOnChildren, WaitOnApproval, WaitOnSignal,
                                        WaitOnTimer, WaitOnChannel, WaitOnResource, WaitOnExternal> {
  using variant::variant;
  TC_VARIANT_MEMBERS(TaskWaitCondition);
};

enum class WaitMode : std::uint8_t { Any, All };

// The members of a wait set that its checkpoint record keeps as they are, flattened into it.
struct TaskWaitSetPlainState {
  std::vector<TaskWaitCondition> conditions;  // never a children condition once stored
  friend bool operator==(const TaskWaitSetPlainState&, const TaskWaitSetPlainState&) = default;
};

struct TaskWaitSet {
  WaitMode mode = WaitMode::Any;
  TaskWaitSetPlainState plain;
  std::set<std::uint32_t> satisfied;  // indexes into plain.conditions
  bool complete() const;
  friend bool operator==(const TaskWaitSet&, const TaskWaitSet&) = default;
};
// Where a task's wait set record (sched::TaskWaitSetState) keeps each member.
#define TC_TASK_WAIT_SET_MEMBERS(X)                                                 \
  X(mode, kept("wait_set.mode")) /* "any" or "all" */                               \
  X(plain, kept("wait_set")) /* TaskWaitSetPlainState's members under their keys */ \
  X(satisfied, kept("wait_set.satisfied")) /* ascending, left out when empty */

enum class WaitKeyKind : std::uint8_t { Effect, Child, Approval, Signal, Timer, Channel, Resource, External };

struct WaitKey {
  WaitKeyKind kind = WaitKeyKind::Effect;
  std::string value;          // every kind but timer
  std::uint64_t deadline = 0;  // timer
  friend bool operator==(const WaitKey&, const WaitKey&) = default;
  friend auto operator<=>(const WaitKey&, const WaitKey&) = default;
};

// The keys a condition is waited on under (a children condition: one child key per id).
std::vector<WaitKey> wait_keys_of(const TaskWaitCondition& condition);

// ---- the block and the table ----

// The members of a block that its checkpoint record keeps as they are: the record
// (state::TaskControlState) holds this struct too and flattens it (tcb_records.hpp).
struct TaskPlainState {
  RunnableCause runnable_cause = RunnableCause::NestedTask;
  std::vector<Capability> capabilities;
  SupervisionPolicy supervision;
  std::vector<SupervisionEvent> supervision_events;
  std::uint64_t tokens_used = 0;
  std::uint32_t turns_used = 0;
  std::optional<ResourceBudget> child_budget_remaining;
  std::optional<BudgetGrant> budget_grant;
  Mailbox mailbox;
  friend bool operator==(const TaskPlainState&, const TaskPlainState&) = default;
};

struct TaskControlBlock {
  std::string task_id;
  std::optional<std::string> parent_task_id;
  std::set<std::string> children;  // byte order
  TaskLifecycle lifecycle = kLifecycleReady;
  std::optional<TaskWaitSet> wait_set;
  std::vector<std::string> capability_ids;
  std::optional<ChildProcess> process;
  LoopPolicy loop_policy;
  TaskPlainState plain;
  TC_COPY_RECORD_MEMBERS(TaskControlBlock);
};

// Where a checkpoint keeps each member of a block (util/member_table.hpp): the keys are those
// of its task record (state::TaskControlState, one per block in scheduler.tasks).
#define TC_TASK_CONTROL_BLOCK_MEMBERS(X)                                                              \
  X(task_id, kept("task_id"))                                                                         \
  X(parent_task_id, kept("parent_task_id"))                                                           \
  X(children, not_persisted("recomputed from the blocks' parent links"))                              \
  X(lifecycle, kept("lifecycle")) /* with termination when done */                                    \
  X(wait_set, kept("wait_set")) /* the waiter index is recomputed from it */                          \
  X(capability_ids, kept("capability_ids"))                                                           \
  X(process, kept("process"))                                                                         \
  X(loop_policy, not_persisted("the kernel's own loop limits, rebuilt from the resolved configuration")) \
  X(plain, kept("(flattened)")) /* each member of TaskPlainState under its own key */

struct TaskTable {
  std::vector<TaskControlBlock> tasks;  // insertion order
  std::map<WaitKey, std::vector<std::string>> waiters_by_key;  // every kind but timer
  std::map<std::uint64_t, std::vector<std::string>> waiters_by_deadline;
  std::map<std::string, Channel> channels;
  std::map<std::uint32_t, ObjectDescriptor> objects;  // by object id
  friend bool operator==(const TaskTable&, const TaskTable&) = default;
};
// Where a checkpoint keeps each member of the task table.
#define TC_TASK_TABLE_MEMBERS(X)                                                                  \
  X(tasks, kept("scheduler.tasks")) /* one task record per block, in insertion order */           \
  X(waiters_by_key, not_persisted("recomputed from the blocks' wait sets"))                       \
  X(waiters_by_deadline, not_persisted("recomputed from the blocks' wait sets' timer conditions")) \
  X(channels, kept("scheduler.channels")) /* by channel id */                                     \
  X(objects, kept("scheduler.objects")) /* in id order */

inline constexpr std::string_view kRootTaskId = "root";

// The block with the id, found by scanning in insertion order; nullptr when absent.
TaskControlBlock* find_task(std::vector<TaskControlBlock>& tasks, std::string_view task_id);
const TaskControlBlock* find_task(const std::vector<TaskControlBlock>& tasks, std::string_view task_id);

// A block as this table makes it: no parent, ready, default supervision, an empty mailbox
// of capacity 64.
TaskControlBlock new_task_control_block(std::string task_id, LoopPolicy loop_policy);

// Waits given to ensure_root_task.
struct RootWaits {
  std::vector<TaskWaitCondition> conditions;
  WaitMode mode = WaitMode::Any;
};

// Creates "root" when missing, sets its lifecycle and, for a live root, registers the waits.
void ensure_root_task(TaskTable& table, const LoopPolicy& loop_policy, TaskLifecycle code,
                      const std::optional<RootWaits>& waits = std::nullopt);
// Replaces a block of the same id in place, or appends and links it to a present parent.
void insert_task_control_block(TaskTable& table, TaskControlBlock block);
void register_task_waits(TaskTable& table, std::string_view task_id, const std::vector<TaskWaitCondition>& conditions);
// Takes the task's wait set out and removes the task from every list its keys name.
void unregister_task_waits(TaskTable& table, std::string_view task_id);
void clear_task_wait_set(TaskTable& table, std::string_view task_id);
void settle_budget_grant(std::vector<TaskControlBlock>& tasks, std::string_view task_id);
std::optional<std::size_t> task_depth(const std::vector<TaskControlBlock>& tasks, std::string_view task_id);
// Stable: known depths first, deeper first; unknown depths last.
void sort_tasks_by_depth(std::vector<std::string>& task_ids, const std::vector<TaskControlBlock>& tasks);
// The task and all its descendants become done with user_abort.
void cancel_task_subtree(std::vector<TaskControlBlock>& tasks, std::string_view task_id);

// Marks the waits under the key satisfied; tasks whose wait set completes lose their waits
// and, when suspended, become ready. Returns the ids made ready, in byte order.
std::vector<std::string> wake_waiting_tasks(TaskTable& table, const WaitKey& key);
// Every block with a process record that is ready, sorted by task id, as a runnable of
// its runnable cause with source rank 0.
std::vector<obs::LocalRunnable> ready_task_runnables(const TaskTable& table);
// Back to pending_launch: no waits, no join result; with reset, usage back to 0.
void relaunch_task(TaskTable& table, std::string_view task_id, bool reset);
// Removes the task from the table: its waits, its parent's link to it and its block. An
// unknown id changes nothing; the task's own children keep their (now dangling) parent id.
void release_task(TaskTable& table, std::string_view task_id);

}  // namespace tc::sched
