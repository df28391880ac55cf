/*
 * Tests for the task table of control blocks: creating the root task and restoring its waits,
 * inserting blocks and linking parents, and indexing waits by key and by timer deadline. They also
 * cover waking waiters, relaunch, budget grant settlement, depth ordering and cancelling a
 * subtree. Some tests change a block's lifecycle, wait set or budget grant directly, then register
 * the matching waits so that the table's indexes agree with the block.
 */
#include "scheduler/tcb.hpp"

#include <gtest/gtest.h>

namespace tc::sched::tcb_test {
namespace {

// One loop policy is shared by every block, so tests can check that the root's policy is stored
// unchanged.
const LoopPolicy kLoopPolicy{1000, 10, 5000, std::nullopt};

// The parent id is set after the block is built, so the parent link is made only when
// insert_task_control_block adds the block to a table.
TaskControlBlock block(std::string id, std::optional<std::string> parent = std::nullopt) {
  TaskControlBlock b = new_task_control_block(std::move(id), kLoopPolicy);
  b.parent_task_id = std::move(parent);
  return b;
}

using U64 = std::optional<std::uint64_t>;
using U32 = std::optional<std::uint32_t>;
// Members left as nullopt mean absent in the budget, and settlement treats absent members
// differently from zero.
ResourceBudget budget_of(U64 tokens, U32 turns = std::nullopt, U64 wall_ms = std::nullopt, U64 tool_calls = std::nullopt) {
  ResourceBudget b;
  b.tokens = tokens;
  b.turns = turns;
  b.wall_ms = wall_ms;
  b.tool_calls = tool_calls;
  return b;
}

std::vector<std::string> task_ids(const TaskTable& t) {
  std::vector<std::string> out;
  for (const auto& b : t.tasks) out.push_back(b.task_id);
  return out;
}

// A fresh root has the id "root", a mailbox capacity of 64, the default supervision policy and no
// wait set. Its lifecycle is the code passed in.
TEST(TaskTable, EnsureRootCreatesReadyRootThenAppliesCode) {
  TaskTable t;
  ensure_root_task(t, kLoopPolicy, kLifecycleRunning);
  ASSERT_EQ(task_ids(t), std::vector<std::string>{"root"});
  const TaskControlBlock& root = t.tasks[0];
  EXPECT_EQ(root.lifecycle, kLifecycleRunning);
  EXPECT_EQ(root.loop_policy, kLoopPolicy);
  EXPECT_EQ(root.plain.mailbox.capacity, 64u);
  EXPECT_EQ(root.plain.supervision, SupervisionPolicy{});
  EXPECT_FALSE(root.wait_set);

  TaskTable fresh;
  ensure_root_task(fresh, kLoopPolicy, kLifecycleReady);
  EXPECT_EQ(fresh.tasks[0].lifecycle, kLifecycleReady);
}

// WaitOnChildren expands into one WaitOnChild per id. Because waits are present, the root is
// Suspended even though Running was requested.
TEST(TaskTable, EnsureRootWithWaitsSuspendsAndExpandsChildren) {
  TaskTable t;
  ensure_root_task(t, kLoopPolicy, kLifecycleRunning,
                   RootWaits{{WaitOnChildren{{"a", "b"}}, WaitOnEffect{"e1"}}, WaitMode::All});
  const TaskControlBlock& root = t.tasks[0];
  EXPECT_EQ(root.lifecycle, kLifecycleSuspended);
  ASSERT_TRUE(root.wait_set);
  EXPECT_EQ(root.wait_set->plain.conditions,
            (std::vector<TaskWaitCondition>{WaitOnChild{"a"}, WaitOnChild{"b"}, WaitOnEffect{"e1"}}));
  // Three keys are indexed: child "a", child "b" and effect "e1".
  EXPECT_EQ(t.waiters_by_key.size(), 3u);

  // Completing "all" needs both child keys and the effect; the index keeps only the keys
  // still awaited (as a restored table indexes them).
  EXPECT_TRUE(wake_waiting_tasks(t, WaitKey{WaitKeyKind::Child, "a"}).empty());
  EXPECT_EQ(t.waiters_by_key.size(), 2u);
  EXPECT_FALSE(t.waiters_by_key.contains(WaitKey{WaitKeyKind::Child, "a"}));
  EXPECT_TRUE(wake_waiting_tasks(t, WaitKey{WaitKeyKind::Effect, "e1"}).empty());
  EXPECT_EQ(t.waiters_by_key.size(), 1u);
  // Only the last outstanding key wakes the root in All mode. It then becomes Ready with cause
  // EventWaiter and its wait set is cleared.
  EXPECT_EQ(wake_waiting_tasks(t, WaitKey{WaitKeyKind::Child, "b"}), std::vector<std::string>{"root"});
  EXPECT_EQ(t.tasks[0].lifecycle, kLifecycleReady);
  EXPECT_EQ(t.tasks[0].plain.runnable_cause, RunnableCause::EventWaiter);
  EXPECT_FALSE(t.tasks[0].wait_set);
  EXPECT_TRUE(t.waiters_by_key.empty());
}

// An empty condition list keeps the existing waits and the requested lifecycle. A done lifecycle
// keeps the old waits and their index entry and ignores the new condition.
TEST(TaskTable, EnsureRootKeepsWaitsForEmptyConditionsAndDoneCodes) {
  TaskTable t;
  ensure_root_task(t, kLoopPolicy, kLifecycleRunning, RootWaits{{WaitOnApproval{"ap"}}, WaitMode::Any});
  const auto waits = t.tasks[0].wait_set;

  ensure_root_task(t, kLoopPolicy, kLifecycleRunning, RootWaits{{}, WaitMode::Any});
  EXPECT_EQ(t.tasks[0].lifecycle, kLifecycleRunning);
  EXPECT_EQ(t.tasks[0].wait_set, waits);

  ensure_root_task(t, kLoopPolicy, done_lifecycle(LoopTermination::Completed), RootWaits{{WaitOnEffect{"x"}}, WaitMode::Any});
  // done_lifecycle(Completed) is the lifecycle code 0.
  EXPECT_EQ(t.tasks[0].lifecycle, 0);
  EXPECT_EQ(t.tasks[0].wait_set, waits);
  EXPECT_EQ(t.waiters_by_key.count(WaitKey{WaitKeyKind::Approval, "ap"}), 1u);

  // No waits at all clears them.
  ensure_root_task(t, kLoopPolicy, kLifecycleRunning);
  EXPECT_FALSE(t.tasks[0].wait_set);
  EXPECT_TRUE(t.waiters_by_key.empty());
}

// The orphan is inserted before its parent exists, so it never joins the parent's children. "c" is
// inserted after "p" and is linked.
TEST(TaskTable, InsertReplacesInPlaceAndLinksOnlyPresentParents) {
  TaskTable t;
  insert_task_control_block(t, block("orphan", "p"));  // before its parent: never linked
  insert_task_control_block(t, block("p"));
  insert_task_control_block(t, block("c", "p"));
  EXPECT_EQ(t.tasks[1].children, (std::set<std::string>{"c"}));

  TaskControlBlock replacement = block("p");
  replacement.plain.tokens_used = 7;
  // Inserting an existing id replaces the block at its current position and brings in the new
  // block's fields.
  insert_task_control_block(t, replacement);
  EXPECT_EQ(task_ids(t), (std::vector<std::string>{"orphan", "p", "c"}));
  EXPECT_EQ(t.tasks[1].plain.tokens_used, 7u);
  EXPECT_TRUE(t.tasks[1].children.empty());  // the old block's children went with it
}

TEST(TaskTable, WaitRegistrationListsOnceAndUnregistersEveryOccurrence) {
  TaskTable t;
  insert_task_control_block(t, block("t"));
  // The key index lists a task once per key, but the deadline index keeps one entry per
  // registration.
  register_task_waits(t, "t", {WaitOnSignal{"s"}, WaitOnSignal{"s"}, WaitOnTimer{50}, WaitOnTimer{50}});
  EXPECT_EQ(t.waiters_by_key.at(WaitKey{WaitKeyKind::Signal, "s"}), std::vector<std::string>{"t"});
  EXPECT_EQ(t.waiters_by_deadline.at(50), (std::vector<std::string>{"t", "t"}));
  // clear_task_wait_set finds what to unregister through the block's wait_set, so a set matching
  // the registered waits is installed first.
  t.tasks[0].wait_set = TaskWaitSet{WaitMode::Any, {{WaitOnSignal{"s"}, WaitOnTimer{50}}}, {}};
  clear_task_wait_set(t, "t");
  EXPECT_TRUE(t.waiters_by_key.empty());
  EXPECT_TRUE(t.waiters_by_deadline.empty());
  // Clearing an id that is not in the table changes nothing.
  clear_task_wait_set(t, "missing");  // nothing happens
}

// For each wait kind the test checks the cause a wake records. Channel and External waits count as
// messages, and Resource waits count as events.
TEST(TaskTable, WakeSetsCauseByKeyAndSkipsDoneTasks) {
  struct Case {
    TaskWaitCondition condition;
    WaitKey key;
    RunnableCause cause;
  };
  const Case cases[] = {
      {WaitOnTimer{9}, WaitKey{WaitKeyKind::Timer, {}, 9}, RunnableCause::TimerWaiter},
      {WaitOnChannel{"ch"}, WaitKey{WaitKeyKind::Channel, "ch"}, RunnableCause::MessageWaiter},
      {WaitOnExternal{"x"}, WaitKey{WaitKeyKind::External, "x"}, RunnableCause::MessageWaiter},
      {WaitOnResource{"r"}, WaitKey{WaitKeyKind::Resource, "r"}, RunnableCause::EventWaiter},
  };
  for (const Case& c : cases) {
    TaskTable t;
    // "b" is inserted before "a", yet the wake returns them as a then b. The "done" task has
    // lifecycle 0.
    for (const char* id : {"b", "a", "done"}) {
      TaskControlBlock tb = block(id);
      tb.lifecycle = std::string(id) == "done" ? TaskLifecycle{0} : kLifecycleSuspended;
      tb.wait_set = TaskWaitSet{WaitMode::Any, {{c.condition}}, {}};
      insert_task_control_block(t, tb);
      register_task_waits(t, id, {c.condition});
    }
    EXPECT_EQ(wake_waiting_tasks(t, c.key), (std::vector<std::string>{"a", "b"}));
    // tasks[0] is "b", the first block inserted.
    EXPECT_EQ(t.tasks[0].plain.runnable_cause, c.cause);
    EXPECT_EQ(t.tasks[2].lifecycle, 0);
    // The done task keeps its wait set and is not returned, but its index entries are still
    // removed.
    EXPECT_TRUE(t.tasks[2].wait_set);  // a done task is skipped, and leaves the index
    EXPECT_TRUE(t.waiters_by_key.empty());
    EXPECT_TRUE(t.waiters_by_deadline.empty());
  }
}

// Relaunch returns the task to PendingLaunch and drops its wait set, its index entries and the
// stored join result.
TEST(TaskTable, RelaunchClearsWaitsAndJoinResult) {
  TaskTable t;
  TaskControlBlock b = block("t");
  b.lifecycle = kLifecycleSuspended;
  b.plain.tokens_used = 10;
  b.plain.turns_used = 2;
  b.process = ChildProcess{};
  b.process->join_result = LoopResult{};
  b.wait_set = TaskWaitSet{WaitMode::Any, {{WaitOnEffect{"e"}}}, {}};
  insert_task_control_block(t, b);
  register_task_waits(t, "t", {WaitOnEffect{"e"}});
  relaunch_task(t, "t", false);
  EXPECT_EQ(t.tasks[0].lifecycle, kLifecyclePendingLaunch);
  EXPECT_FALSE(t.tasks[0].wait_set);
  EXPECT_FALSE(t.tasks[0].process->join_result);
  EXPECT_TRUE(t.waiters_by_key.empty());
  // With the flag false, tokens_used and turns_used are kept; with true, both are reset to 0.
  EXPECT_EQ(t.tasks[0].plain.tokens_used, 10u);
  relaunch_task(t, "t", true);
  EXPECT_EQ(t.tasks[0].plain.tokens_used, 0u);
  EXPECT_EQ(t.tasks[0].plain.turns_used, 0u);
}

// The child was granted tokens 10, turns 5 and tool_calls 4, and consumed tokens 15, turns 2 and
// wall_ms 30. The parent's remaining child budget is 100 tokens and the largest 32-bit turn count.
TEST(BudgetGrant, SettlementReturnsUnusedAndFeedsTheParent) {
  TaskTable t;
  TaskControlBlock parent = block("p");
  parent.plain.child_budget_remaining = budget_of(100, std::numeric_limits<std::uint32_t>::max());
  parent.plain.budget_grant = BudgetGrant{"gp", "p", {}, budget_of(1), {}, false};
  insert_task_control_block(t, parent);
  TaskControlBlock child = block("c", "p");
  child.plain.budget_grant = BudgetGrant{"p", "c",
                                   budget_of(10, 5, std::nullopt, 4),
                                   budget_of(15, 2, 30),
                                   {},
                                   false};
  insert_task_control_block(t, child);

  settle_budget_grant(t.tasks, "c");
  const BudgetGrant& g = *t.tasks[1].plain.budget_grant;
  EXPECT_TRUE(g.settled);
  // returned = granted minus consumed, member by member, floored at zero: tokens max(10-15, 0) =
  // 0, turns 5-2 = 3, tool_calls 4 - nothing = 4. wall_ms was never granted, so it stays absent.
  EXPECT_EQ(g.returned, budget_of(0, 3, std::nullopt, 4));  // wall_ms stays absent
  // Only members present on both sides change; the sum saturates; tool_calls not gained.
  EXPECT_EQ(*t.tasks[0].plain.child_budget_remaining,
            budget_of(100, std::numeric_limits<std::uint32_t>::max()));
  // Consumed flows into the parent's unsettled grant; absent members take the child's.
  EXPECT_EQ(t.tasks[0].plain.budget_grant->consumed, budget_of(16, 2, 30));

  // The whole table is copied, and equality after a second settlement shows that a settled grant
  // is not settled again.
  const auto before = t;
  settle_budget_grant(t.tasks, "c");
  EXPECT_EQ(t, before);
}

// With no parent block, the grant is still settled and returns the full 3 tokens, since nothing
// was consumed.
TEST(BudgetGrant, SettlementWithoutParentStillSettles) {
  std::vector<TaskControlBlock> tasks{block("c", "gone")};
  tasks[0].plain.budget_grant = BudgetGrant{"gone", "c", budget_of(3), {}, {}, false};
  settle_budget_grant(tasks, "c");
  EXPECT_TRUE(tasks[0].plain.budget_grant->settled);
  EXPECT_EQ(tasks[0].plain.budget_grant->returned.tokens, 3u);
  // Settling an id that is not in the list changes nothing.
  settle_budget_grant(tasks, "missing");
}

// Depth counts parent links up to a task without a parent. A chain that reaches an unknown parent,
// or that loops (x and y are each other's parent), has no depth.
TEST(TaskDepth, DeepestFirstKeepsTiesAndPutsUnknownLast) {
  std::vector<TaskControlBlock> tasks{block("root"), block("a", "root"), block("b", "root"), block("aa", "a"),
                                      block("lost", "nowhere"), block("x", "y"), block("y", "x")};
  EXPECT_EQ(task_depth(tasks, "root"), 0u);
  EXPECT_EQ(task_depth(tasks, "aa"), 2u);
  EXPECT_EQ(task_depth(tasks, "lost"), std::nullopt);
  EXPECT_EQ(task_depth(tasks, "x"), std::nullopt);  // a cycle
  std::vector<std::string> order{"lost", "root", "b", "missing", "a", "aa"};
  sort_tasks_by_depth(order, tasks);
  // Deeper tasks come first. b and a share depth 1 and keep their input order. Tasks with no
  // depth, or missing from the list, go last in their input order.
  EXPECT_EQ(order, (std::vector<std::string>{"aa", "b", "a", "root", "lost", "missing"}));
}

// Cancelling follows children sets from "r" and marks each task reached UserAbort. The unrelated
// root "s" stays Ready.
TEST(TaskTable, CancelSubtreeReachesDescendantsAndSurvivesCycles) {
  TaskTable t;
  for (auto [id, parent] : {std::pair<const char*, const char*>{"r", nullptr}, {"a", "r"}, {"b", "a"}, {"s", nullptr}}) {
    insert_task_control_block(t, block(id, parent ? std::optional<std::string>(parent) : std::nullopt));
  }
  // tasks[2] is "b"; adding "r" as its child closes a loop, and the cancel still completes.
  t.tasks[2].children.insert("r");  // a children set leading back up
  cancel_task_subtree(t.tasks, "r");
  for (const char* id : {"r", "a", "b"}) EXPECT_EQ(find_task(t.tasks, id)->lifecycle, kLifecycleUserAbort) << id;
  EXPECT_EQ(find_task(t.tasks, "s")->lifecycle, kLifecycleReady);
}

}  // namespace
}  // namespace tc::sched::tcb_test
