/*
 * Keeps the kernel's task table: blocks live in one vector and are found by a linear scan of ids,
 * while waiting tasks are indexed in two maps, timer waits under their deadline and every other
 * wait under its whole key. A caller registers a task's wait keys and then stores the wait set on
 * the block, because unregistering reads the stored set to know which index lists to leave. Waking
 * a key marks conditions satisfied and readies suspended tasks whose set completes. Budget
 * settlement returns a child's unused reservation to its parent and adds the child's consumption
 * to the parent's own unsettled grant, so consumption rolls up one level per settlement.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/tcb.hpp"

#include "runtime/kernel/wire/observation/payload.hpp"

#include <algorithm>
#include <limits>

#include "util/invariant.hpp"
#include "util/member_table.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

TC_COPY_RECORD_MEMBERS_DEFINE(TaskControlBlock);
TC_CHECK_MEMBER_TABLE(TaskControlBlock, TC_TASK_CONTROL_BLOCK_MEMBERS)
TC_CHECK_MEMBER_TABLE(TaskWaitSet, TC_TASK_WAIT_SET_MEMBERS)
TC_CHECK_MEMBER_TABLE(ChildProcess, TC_CHILD_PROCESS_MEMBERS)
TC_CHECK_MEMBER_TABLE(TaskTable, TC_TASK_TABLE_MEMBERS)

TC_VARIANT_MEMBERS_DEFINE(TaskWaitCondition)

namespace {

// Merges several lambdas into one visitor so that wait_keys_of can hand std::visit one overload
// per condition type.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Erases every copy of the id. Timer lists can hold the same task more than once, because
// register_task_waits appends to them without checking.
void remove_waiter(std::vector<std::string>& list, std::string_view task_id) {
  std::erase_if(list, [&](const std::string& id) { return id == task_id; });
}

// Takes the task out of the key's list of waiters (dropping an emptied list).
void leave_wait_key(TaskTable& table, const WaitKey& key, std::string_view task_id) {
  // A timer key is looked up by its deadline alone, in its own map; every other kind is looked up
  // by the whole key.
  if (key.kind == WaitKeyKind::Timer) {
    if (auto it = table.waiters_by_deadline.find(key.deadline); it != table.waiters_by_deadline.end()) {
      remove_waiter(it->second, task_id);
      if (it->second.empty()) table.waiters_by_deadline.erase(it);
    }
  } else if (auto it = table.waiters_by_key.find(key); it != table.waiters_by_key.end()) {
    remove_waiter(it->second, task_id);
    if (it->second.empty()) table.waiters_by_key.erase(it);
  }
}

// When either side is absent the result is the left side: a=nullopt, b=5 gives nullopt; a=5,
// b=nullopt gives 5. A budget member the parent does not have therefore stays absent, and an
// absent returned member leaves the parent's member unchanged.
template <class T>
std::optional<T> saturating_add_optional(std::optional<T> a, std::optional<T> b) {
  if (!a || !b) return a;
  return saturating_add(*a, *b);
}

// Consumed into a parent's unsettled grant: a member absent on the parent takes the child's.
template <class T>
std::optional<T> accumulate(std::optional<T> parent, std::optional<T> child) {
  if (!child) return parent;
  if (!parent) return child;
  return saturating_add_optional(parent, child);
}

// An absent reservation stays absent, and an absent consumption counts as 0. The difference stops
// at its bound, so reserved 10 with consumed 4 gives 6, and with consumed 12 it gives 0.
template <class T>
std::optional<T> unused_part(std::optional<T> reserved, std::optional<T> consumed) {
  if (!reserved) return std::nullopt;
  return saturating_sub(*reserved, consumed.value_or(0));
}

// Applies op to each of the nine budget members in turn. A member added to ResourceBudget but not
// listed here keeps its default in every combined result.
template <class Op>
ResourceBudget combine(const ResourceBudget& a, const ResourceBudget& b, Op op) {
  ResourceBudget r;
  r.tokens = op(a.tokens, b.tokens);
  r.cost_microunits = op(a.cost_microunits, b.cost_microunits);
  r.turns = op(a.turns, b.turns);
  r.wall_ms = op(a.wall_ms, b.wall_ms);
  r.child_tasks = op(a.child_tasks, b.child_tasks);
  r.concurrent_children = op(a.concurrent_children, b.concurrent_children);
  r.tool_calls = op(a.tool_calls, b.tool_calls);
  r.memory_writes = op(a.memory_writes, b.memory_writes);
  r.object_bytes = op(a.object_bytes, b.object_bytes);
  return r;
}

// Splits each children condition into one child condition per id, so a stored wait set never holds
// a children condition. Each child then gets its own satisfied index, and All mode waits for every
// child. For example, [children{a,b}, timer] becomes [child a, child b, timer].
std::vector<TaskWaitCondition> expand_children(const std::vector<TaskWaitCondition>& conditions) {
  std::vector<TaskWaitCondition> out;
  for (const TaskWaitCondition& c : conditions) {
    if (const auto* children = std::get_if<WaitOnChildren>(&c)) {
      for (const std::string& id : children->task_ids) out.emplace_back(WaitOnChild{id});
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Only the lifecycle is changed; waits, grants and links stay as they are. An id with no block
// ends that branch of the walk.
void cancel_subtree_from(std::vector<TaskControlBlock>& tasks, std::string_view task_id, std::set<std::string>& seen) {
  // A children set that leads back to a visited task (ids re-inserted under new parents)
  // would otherwise recurse for ever.
  if (!seen.insert(std::string(task_id)).second) return;
  TaskControlBlock* block = find_task(tasks, task_id);
  if (!block) return;
  block->lifecycle = kLifecycleUserAbort;
  // The walk iterates over a copy of the children set.
  std::vector<std::string> children(block->children.begin(), block->children.end());
  for (const std::string& child : children) cancel_subtree_from(tasks, child, seen);
}

}  // namespace

// Codes above 13 are neither live nor done, so they trip the invariant instead of being named.
std::string_view lifecycle_word(TaskLifecycle code) {
  switch (code) {
    case kLifecyclePendingLaunch: return "pending_launch";
    case kLifecycleStarting: return "starting";
    case kLifecycleReady: return "ready";
    case kLifecycleRunning: return "running";
    case kLifecycleSuspended: return "suspended";
    default: break;
  }
  TC_INVARIANT(lifecycle_is_done(code), "a task lifecycle code is 0 to 13");
  return "done";
}

// In All mode, an empty condition list is complete at once (0 == 0). In Any mode, an empty list
// never completes.
bool TaskWaitSet::complete() const {
  return mode == WaitMode::Any ? !satisfied.empty() : satisfied.size() == plain.conditions.size();
}

// Timer keys carry an empty value and the deadline, while every other key carries a value and
// deadline 0, so two keys are equal only when their kind and the matching field agree.
std::vector<WaitKey> wait_keys_of(const TaskWaitCondition& condition) {
  auto key = [](WaitKeyKind kind, const std::string& value) { return WaitKey{kind, value, 0}; };
  return std::visit(
      Overload{
          [&](const WaitOnEffect& c) { return std::vector{key(WaitKeyKind::Effect, c.effect_id)}; },
          [&](const WaitOnChild& c) { return std::vector{key(WaitKeyKind::Child, c.task_id)}; },
          [&](const WaitOnChildren& c) {
            std::vector<WaitKey> keys;
            for (const std::string& id : c.task_ids) keys.push_back(key(WaitKeyKind::Child, id));
            return keys;
          },
          [&](const WaitOnApproval& c) { return std::vector{key(WaitKeyKind::Approval, c.approval_id)}; },
          [&](const WaitOnSignal& c) { return std::vector{key(WaitKeyKind::Signal, c.filter)}; },
          [&](const WaitOnTimer& c) { return std::vector{WaitKey{WaitKeyKind::Timer, {}, c.deadline_ms}}; },
          [&](const WaitOnChannel& c) { return std::vector{key(WaitKeyKind::Channel, c.channel_id)}; },
          [&](const WaitOnResource& c) { return std::vector{key(WaitKeyKind::Resource, c.resource_key)}; },
          [&](const WaitOnExternal& c) { return std::vector{key(WaitKeyKind::External, c.subscription_id)}; },
      },
      static_cast<const TaskWaitCondition::variant&>(condition));
}

// The first block with a matching id wins. A returned pointer is invalidated by the push_back in
// insert_task_control_block and by the erase in release_task.
TaskControlBlock* find_task(std::vector<TaskControlBlock>& tasks, std::string_view task_id) {
  for (TaskControlBlock& t : tasks) {
    if (t.task_id == task_id) return &t;
  }
  return nullptr;
}

const TaskControlBlock* find_task(const std::vector<TaskControlBlock>& tasks, std::string_view task_id) {
  for (const TaskControlBlock& t : tasks) {
    if (t.task_id == task_id) return &t;
  }
  return nullptr;
}

TaskControlBlock new_task_control_block(std::string task_id, LoopPolicy loop_policy) {
  TaskControlBlock block;
  block.task_id = std::move(task_id);
  block.loop_policy = loop_policy;
  return block;
}

// Without waits, the root's wait set is cleared. With an empty condition list or a done code, the
// function returns before unregistering, so any earlier waits stay as they are. Otherwise the old
// keys leave the index first, the expanded conditions are registered, and the root is forced to
// suspended whatever code was given.
void ensure_root_task(TaskTable& table, const LoopPolicy& loop_policy, TaskLifecycle code,
                      const std::optional<RootWaits>& waits) {
  if (!find_task(table.tasks, kRootTaskId)) {
    insert_task_control_block(table, new_task_control_block(std::string(kRootTaskId), loop_policy));
  }
  // The root is looked up again because the insert above may have grown the vector.
  find_task(table.tasks, kRootTaskId)->lifecycle = code;
  if (!waits) {
    clear_task_wait_set(table, kRootTaskId);
    return;
  }
  if (waits->conditions.empty() || lifecycle_is_done(code)) return;
  unregister_task_waits(table, kRootTaskId);
  std::vector<TaskWaitCondition> conditions = expand_children(waits->conditions);
  register_task_waits(table, kRootTaskId, conditions);
  TaskControlBlock* root = find_task(table.tasks, kRootTaskId);
  root->lifecycle = kLifecycleSuspended;
  root->wait_set = TaskWaitSet{waits->mode, {std::move(conditions)}, {}};
}

// Replacing a block takes the new block whole, including its children set, and links nothing. An
// appended block is linked only to a parent that is already in the table, so a child inserted
// before its parent stays out of the parent's children.
void insert_task_control_block(TaskTable& table, TaskControlBlock block) {
  if (TaskControlBlock* existing = find_task(table.tasks, block.task_id)) {
    *existing = std::move(block);
    return;
  }
  if (block.parent_task_id) {
    if (TaskControlBlock* parent = find_task(table.tasks, *block.parent_task_id)) parent->children.insert(block.task_id);
  }
  table.tasks.push_back(std::move(block));
}

// Lists of non-timer keys hold each task once; timer lists do not. The wait set itself is not
// stored here.
void register_task_waits(TaskTable& table, std::string_view task_id, const std::vector<TaskWaitCondition>& conditions) {
  for (const TaskWaitCondition& c : conditions) {
    for (const WaitKey& key : wait_keys_of(c)) {
      if (key.kind == WaitKeyKind::Timer) {
        table.waiters_by_deadline[key.deadline].emplace_back(task_id);
        continue;
      }
      std::vector<std::string>& list = table.waiters_by_key[key];
      if (std::find(list.begin(), list.end(), task_id) == list.end()) list.emplace_back(task_id);
    }
  }
}

// Every condition's keys are visited, including those already satisfied and left by
// wake_waiting_tasks; for those, the lookup or the removal finds nothing to do.
void unregister_task_waits(TaskTable& table, std::string_view task_id) {
  TaskControlBlock* block = find_task(table.tasks, task_id);
  if (!block || !block->wait_set) return;
  TaskWaitSet waits = std::move(*block->wait_set);
  block->wait_set.reset();
  for (const TaskWaitCondition& c : waits.plain.conditions) {
    for (const WaitKey& key : wait_keys_of(c)) {
      if (key.kind == WaitKeyKind::Timer) {
        auto it = table.waiters_by_deadline.find(key.deadline);
        if (it == table.waiters_by_deadline.end()) continue;
        remove_waiter(it->second, task_id);
        if (it->second.empty()) table.waiters_by_deadline.erase(it);
      } else {
        auto it = table.waiters_by_key.find(key);
        if (it == table.waiters_by_key.end()) continue;
        remove_waiter(it->second, task_id);
        if (it->second.empty()) table.waiters_by_key.erase(it);
      }
    }
  }
}

void clear_task_wait_set(TaskTable& table, std::string_view task_id) { unregister_task_waits(table, task_id); }

// A grant settles at most once. For example, with tokens reserved 100 and consumed 30, 70 is
// returned, and a parent's remaining child budget of 50 tokens becomes 120. The parent's remaining
// budget is updated only if it has one, and its consumption is updated only while its own grant is
// unsettled.
void settle_budget_grant(std::vector<TaskControlBlock>& tasks, std::string_view task_id) {
  TaskControlBlock* task = find_task(tasks, task_id);
  if (!task || !task->plain.budget_grant || task->plain.budget_grant->settled) return;
  BudgetGrant& grant = task->plain.budget_grant.value();
  grant.returned = combine(grant.reserved, grant.consumed, [](auto r, auto c) { return unused_part(r, c); });
  grant.settled = true;
  const ResourceBudget returned = grant.returned;
  const ResourceBudget consumed = grant.consumed;
  const std::string parent_id = grant.parent;
  TaskControlBlock* parent = find_task(tasks, parent_id);
  if (!parent) return;
  if (parent->plain.child_budget_remaining) {
    parent->plain.child_budget_remaining =
        combine(*parent->plain.child_budget_remaining, returned,
                [](auto p, auto r) { return saturating_add_optional(p, r); });
  }
  if (parent->plain.budget_grant && !parent->plain.budget_grant->settled) {
    parent->plain.budget_grant->consumed =
        combine(parent->plain.budget_grant->consumed, consumed, [](auto p, auto c) { return accumulate(p, c); });
  }
}

// A block without a parent has depth 0, and a→b→root gives a depth of 2. A missing ancestor yields
// nullopt, and so does a parent chain at least as long as the table, which can only happen through
// a cycle.
std::optional<std::size_t> task_depth(const std::vector<TaskControlBlock>& tasks, std::string_view task_id) {
  const TaskControlBlock* block = find_task(tasks, task_id);
  if (!block) return std::nullopt;
  std::size_t depth = 0;
  while (block->parent_task_id) {
    block = find_task(tasks, *block->parent_task_id);
    if (!block) return std::nullopt;
    if (++depth >= tasks.size()) return std::nullopt;
  }
  return depth;
}

void sort_tasks_by_depth(std::vector<std::string>& task_ids, const std::vector<TaskControlBlock>& tasks) {
  std::vector<std::pair<std::optional<std::size_t>, std::string>> keyed;
  keyed.reserve(task_ids.size());
  for (std::string& id : task_ids) keyed.emplace_back(task_depth(tasks, id), std::move(id));
  // Known depths come before unknown ones, and deeper before shallower. For example, depths a:0,
  // b:2, c:unknown and d:1 sort to b, d, a, c; the stable sort keeps input order among equal
  // depths.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first.has_value() != b.first.has_value()) return a.first.has_value();
    return a.first && *a.first > *b.first;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) task_ids[i] = std::move(keyed[i].second);
}

void cancel_task_subtree(std::vector<TaskControlBlock>& tasks, std::string_view task_id) {
  std::set<std::string> seen;
  cancel_subtree_from(tasks, task_id, seen);
}

// The waiters are copied because leaving keys and unregistering change the index during the loop.
// Sorting and removing duplicates gives the result in byte order and handles repeated timer
// entries.
std::vector<std::string> wake_waiting_tasks(TaskTable& table, const WaitKey& key) {
  std::vector<std::string> waiters;
  if (key.kind == WaitKeyKind::Timer) {
    if (auto it = table.waiters_by_deadline.find(key.deadline); it != table.waiters_by_deadline.end()) {
      waiters = it->second;
    }
  } else if (auto it = table.waiters_by_key.find(key); it != table.waiters_by_key.end()) {
    waiters = it->second;
  }
  std::sort(waiters.begin(), waiters.end());
  waiters.erase(std::unique(waiters.begin(), waiters.end()), waiters.end());
  RunnableCause cause = key.kind == WaitKeyKind::Timer ? RunnableCause::TimerWaiter
                        : key.kind == WaitKeyKind::Channel || key.kind == WaitKeyKind::External
                            ? RunnableCause::MessageWaiter
                            : RunnableCause::EventWaiter;
  std::vector<std::string> woken;
  for (const std::string& id : waiters) {
    TaskControlBlock* task = find_task(table.tasks, id);
    // Ids with no block, or with no wait set, are skipped and stay in the index.
    if (task && lifecycle_is_done(task->lifecycle)) {
      // A finished task only leaves the index (its waits, and this key's list); its block
      // keeps its wait set.
      std::optional<TaskWaitSet> kept = task->wait_set;
      unregister_task_waits(table, id);
      // The block is looked up again and gets back the wait set that unregister_task_waits moved
      // out.
      find_task(table.tasks, id)->wait_set = std::move(kept);
      leave_wait_key(table, key, id);
      continue;
    }
    if (!task || !task->wait_set) continue;
    TaskWaitSet& waits = *task->wait_set;
    for (std::uint32_t i = 0; i < waits.plain.conditions.size(); ++i) {
      std::vector<WaitKey> keys = wait_keys_of(waits.plain.conditions[i]);
      // Every condition whose keys include this key is marked satisfied, so two conditions on the
      // same key are both satisfied by one wake.
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) waits.satisfied.insert(i);
    }
    if (!waits.complete()) {
      // The index holds the keys of the conditions still awaited: the task leaves this one.
      leave_wait_key(table, key, id);
      continue;
    }
    unregister_task_waits(table, id);
    task = find_task(table.tasks, id);
    // A task that completes while not suspended loses its waits but keeps its lifecycle, and it is
    // not returned.
    if (task->lifecycle == kLifecycleSuspended) {
      task->lifecycle = kLifecycleReady;
      task->plain.runnable_cause = cause;
      woken.push_back(id);
    }
  }
  return woken;
}

std::vector<obs::LocalRunnable> ready_task_runnables(const TaskTable& table) {
  std::vector<obs::LocalRunnable> runnables;
  for (const TaskControlBlock& task : table.tasks) {
    // Only blocks with a process record are listed, so a block without one is never a runnable,
    // even when ready.
    if (!task.process || task.lifecycle != kLifecycleReady) continue;
    obs::RunnableKind kind = obs::RunnableKind::NestedTask;
    switch (task.plain.runnable_cause) {
      case RunnableCause::NestedTask: kind = obs::RunnableKind::NestedTask; break;
      case RunnableCause::TimerWaiter: kind = obs::RunnableKind::TimerWaiter; break;
      case RunnableCause::MessageWaiter: kind = obs::RunnableKind::MessageWaiter; break;
      case RunnableCause::EventWaiter: kind = obs::RunnableKind::EventWaiter; break;
    }
    runnables.push_back(obs::LocalRunnable{task.task_id, kind, 0});
  }
  std::sort(runnables.begin(), runnables.end(),
            [](const obs::LocalRunnable& a, const obs::LocalRunnable& b) { return a.id < b.id; });
  return runnables;
}

// An unknown id does nothing. With reset, only tokens and turns go back to 0; capabilities,
// supervision events and the budget grant are kept.
void relaunch_task(TaskTable& table, std::string_view task_id, bool reset) {
  if (!find_task(table.tasks, task_id)) return;
  clear_task_wait_set(table, task_id);
  TaskControlBlock* task = find_task(table.tasks, task_id);
  task->lifecycle = kLifecyclePendingLaunch;
  if (task->process) task->process->join_result.reset();
  if (reset) {
    task->plain.tokens_used = 0;
    task->plain.turns_used = 0;
  }
}

// Waits are unregistered while the block is still present, since that step reads its wait set. The
// erase then removes every block with this id.
void release_task(TaskTable& table, std::string_view task_id) {
  if (!find_task(table.tasks, task_id)) return;
  unregister_task_waits(table, task_id);
  const std::optional<std::string> parent = find_task(table.tasks, task_id)->parent_task_id;
  if (parent) {
    if (TaskControlBlock* block = find_task(table.tasks, *parent)) block->children.erase(std::string(task_id));
  }
  std::erase_if(table.tasks, [&](const TaskControlBlock& t) { return t.task_id == task_id; });
}

}  // namespace tc::sched
