// The scheduler half of a logical state back into a genesis kernel: counters and run spec,
// the entropy window's bounds, each task's checks in their order, channels and objects,
// children sets and the waiter index, a compaction's page-outs with the request they hold
// back.
#include <gtest/gtest.h>

#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/driver/genesis.hpp"
#include "runtime/kernel/wire/driver/projection/scheduler_state.hpp"
#include "runtime/kernel/wire/driver/restore/scheduler_state.hpp"

namespace tc::driver::scheduler_restore_test {
namespace {

// value() is taken unchecked, so every id passed here must parse as a TaskId.
wire::TaskId tid(std::string text) { return wire::TaskId::parse(std::move(text)).value(); }

// Builds a task whose lifecycle defaults to running, with a parent link only when one is given.
state::TaskControlState task(std::string id, std::optional<std::string> parent = std::nullopt,
                             std::string lifecycle = "running") {
  state::TaskControlState t;
  t.task_id = tid(std::move(id));
  if (parent) t.parent_task_id = tid(*parent);
  t.lifecycle = std::move(lifecycle);
  return t;
}

// Builds a wait set with two conditions: index 0 waits on an effect key and index 1 on a timer.
// The satisfied list names indexes, so {1} leaves only the effect pending.
sched::TaskWaitSetState wait_set(std::string mode, std::vector<std::uint32_t> satisfied) {
  return sched::TaskWaitSetState{std::move(mode),
                                 {{sched::WaitOnEffect{"op:step:1:effect:0"}, sched::WaitOnTimer{90}}},
                                 std::move(satisfied)};
}

json::Json join_result(std::string_view text) { return json::parse_value_text(text).value(); }

// A loop result used as the inner result of the child join results below.
constexpr std::string_view kLoopResult = R"({"termination":"completed","turns_used":1,"total_tokens_used":3})";

// The kernel is built once per test from the default config, and each restore overwrites it, so
// one test can restore several states in turn.
struct SchedulerRestore : ::testing::Test {
  config::ResolvedOperationConfig config = config::default_operation_config();
  sched::SemanticKernel kernel = build_genesis_kernel(config);

  // Returns "ok" or the refusal text, after checking that every refusal uses the
  // CheckpointIncompatible code.
  std::string restore(const state::SchedulerState& s) {
    auto r = restore_scheduler_state(kernel, s);
    if (r) return "ok";
    EXPECT_EQ(r.error().code, wire::FaultCode::CheckpointIncompatible);
    return r.error().message;
  }
  // Restores a state that carries only the given tasks, with every other member at its default.
  std::string restore_tasks(std::vector<state::TaskControlState> tasks) {
    state::SchedulerState s;
    s.tasks = std::move(tasks);
    return restore(s);
  }
};

// Counters are copied as given, while tasks, channels, objects, workflow and run spec come back
// empty. The wall budget stays absent because the state gives none.
TEST_F(SchedulerRestore, EmptyStateCopiesCountersAndEmptiesTheTable) {
  state::SchedulerState s;
  s.plain.turn = 4;
  s.plain.total_tokens = 900;
  s.plain.rounds_completed = 2;
  s.plain.started_at_ms = 1000;
  // An empty list is set here, as opposed to leaving the member absent; the duplicate check below
  // runs on the same state.
  s.advertised_tool_ids = std::vector<std::string>{};
  ASSERT_EQ(restore(s), "ok");
  EXPECT_TRUE(kernel.tasks.tasks.empty());
  EXPECT_TRUE(kernel.tasks.channels.empty() && kernel.tasks.objects.empty());
  EXPECT_FALSE(kernel.workflow.has_value());
  EXPECT_FALSE(kernel.plain.run_spec.has_value());
  EXPECT_EQ(kernel.plain.turn, 4u);
  EXPECT_EQ(kernel.plain.total_tokens, 900u);
  EXPECT_EQ(kernel.plain.rounds_completed, 2u);
  EXPECT_EQ(kernel.plain.started_at_ms, 1000u);
  EXPECT_FALSE(kernel.plain.wall_budget_ms.has_value());

  // The repeated "a" is refused even though the list is otherwise valid.
  s.advertised_tool_ids = std::vector<std::string>{"a", "b", "a"};
  EXPECT_EQ(restore(s), "advertised_tool_ids contains a duplicate tool id");
}

TEST_F(SchedulerRestore, EntropyWindowBounds) {
  // Builds a state at scheduler turn 5 whose entropy window repeats one turn state the given
  // number of times.
  auto with_window = [](std::size_t turns, std::optional<std::uint32_t> alert, sched::EntropyTurnState each) {
    state::SchedulerState s;
    s.plain.turn = 5;
    s.plain.entropy.window.assign(turns, each);
    s.plain.entropy.last_alert_turn = alert;
    return s;
  };
  const std::string wrap = "entropy checkpoint could not be rebuilt: ";
  // Eight turns is the maximum, and an alert at turn 5 equals the scheduler turn, so both bounds
  // are met.
  EXPECT_EQ(restore(with_window(8, 5, {3, 3, 0})), "ok");
  EXPECT_EQ(kernel.plain.entropy.window.size(), 8u);
  EXPECT_EQ(restore(with_window(9, std::nullopt, {0, 0, 0})), wrap + "entropy window carries 9 turns; maximum is 8");
  EXPECT_EQ(restore(with_window(0, 6, {0, 0, 0})), wrap + "entropy alert turn 6 is later than scheduler turn 5");
  // The {4, 3, 0} turn state is refused with 4 errors for 3 results, so each turn may record at
  // most as many errors as results.
  EXPECT_EQ(restore(with_window(2, std::nullopt, {4, 3, 0})), wrap + "entropy window carries 4 errors for only 3 results");
}

TEST_F(SchedulerRestore, TaskChecksInOrder) {
  // Copies a task and applies one edit, so each case differs from a valid task in a single member.
  auto edited = [](state::TaskControlState t, auto edit) {
    edit(t);
    return t;
  };
  state::TaskControlState child = task("kid", "root");
  // Each case is restored alone; the expected text is the first check that fails for that task
  // list.
  const struct {
    std::vector<state::TaskControlState> tasks;
    std::string message;
  } cases[] = {
      {{task("root", {}, "done")},
       "task root is done but the checkpoint does not say why; a finished task without its termination reason is not "
       "restorable"},
      {{edited(task("root", {}, "done"), [](auto& t) { t.termination = "finished"; })},
       "task root names termination reason finished, which this kernel does not know"},
      {{task("root", {}, "Done")}, "task root names lifecycle Done, which this kernel does not know"},
      {{edited(task("root"), [](auto& t) { t.wait_set = wait_set("some", {}); })},
       "task root wait set names mode some, which this kernel does not know"},
      {{edited(task("root"), [](auto& t) { t.wait_set = sched::TaskWaitSetState{"any", {}, {}}; })},
       "task root carries an empty durable WaitSet"},
      {{edited(task("root"), [](auto& t) { t.wait_set = wait_set("all", {2}); })},
       "task root carries invalid satisfied WaitSet index 2"},
      {{edited(task("root"), [](auto& t) { t.wait_set = wait_set("all", {0, 0}); })},
       "task root carries invalid satisfied WaitSet index 0"},
      // A grant on a task without a parent is refused even when its members look right.
      {{edited(task("root"),
               [](auto& t) { t.plain.budget_grant = sched::BudgetGrant{"root", "root", {}, {}, {}, false}; })},
       "task root carries a hierarchical budget grant for parent root and child root"},
      {{task("root"),
        edited(child, [](auto& t) { t.plain.budget_grant = sched::BudgetGrant{"other", "kid", {}, {}, {}, false}; })},
       "task kid carries a hierarchical budget grant for parent other and child kid"},
      {{task("root"), edited(child, [](auto& t) {
          // A join result in array form must have two elements; this one has only the agent id.
          t.process = sched::ChildProcessState{"plan", "shared", "none", join_result(R"(["kid"])")};
        })},
       "task kid carries an invalid child join result: invalid length 1, expected struct SubAgentResult with 2 "
       "elements"},
      {{task("root"), edited(child, [](auto& t) {
          // This has the two elements, but the agent id names a child other than kid.
          t.process = sched::ChildProcessState{"plan", "shared", "none",
                                               join_result(R"(["other",)" + std::string(kLoopResult) + "]")};
        })},
       "task kid carries a join result for another child"},
      {{task("root"), edited(child, [](auto& t) { t.process = sched::ChildProcessState{"boss", "shared", "none", {}}; })},
       "child process carries unknown role boss"},
      {{task("root"), edited(child, [](auto& t) { t.process = sched::ChildProcessState{"plan", "Shared", "none", {}}; })},
       "child process carries unknown isolation Shared"},
      {{task("root"), edited(child, [](auto& t) { t.process = sched::ChildProcessState{"plan", "shared", "all", {}}; })},
       "child process carries unknown context inheritance all"},
  };
  for (const auto& c : cases) EXPECT_EQ(restore_tasks(c.tasks), c.message) << c.message;
}

TEST_F(SchedulerRestore, TasksLinksAndWaiters) {
  // A finished task is accepted once it names a known termination reason.
  state::TaskControlState done = task("root", {}, "done");
  done.termination = "max_turns";
  state::TaskControlState running = task("root", {}, "running");
  running.termination = "error";  // ignored for a live lifecycle
  // The timer, at index 1, is satisfied, and the effect at index 0 is still pending.
  running.wait_set = wait_set("all", {1});
  running.plain.tokens_used = 70;
  running.plain.turns_used = 2;
  // Listed before its parent; the join result is read from its object form, extra keys skipped.
  state::TaskControlState child = task("kid", "root", "pending_launch");
  child.process = sched::ChildProcessState{
      "verify", "read_only", "full",
      join_result(R"({"extra":1,"agent_id":"kid","result":)" + std::string(kLoopResult) + "}")};
  // A grant whose parent and child match the task's own links is accepted.
  child.plain.budget_grant = sched::BudgetGrant{"root", "kid", {}, {}, {}, false};
  state::TaskControlState complete = task("idle");
  // Both conditions are satisfied, so this task waits on nothing.
  complete.wait_set = wait_set("any", {0, 1});

  state::SchedulerState s;
  s.plain.started_at_ms = 500;
  s.plain.wall_budget_ms = 9000;
  // The child comes first, and "root" appears twice, done and then running.
  s.tasks = {child, done, running, complete};
  ASSERT_EQ(restore(s), "ok");

  const auto& blocks = kernel.tasks.tasks;
  ASSERT_EQ(blocks.size(), 3u);  // the later "root" replaced the earlier in place
  EXPECT_EQ(blocks[0].task_id, "kid");
  EXPECT_EQ(blocks[0].lifecycle, sched::kLifecyclePendingLaunch);
  ASSERT_TRUE(blocks[0].process.has_value());
  EXPECT_EQ(blocks[0].process->role, AgentRole::Verify);
  EXPECT_EQ(blocks[0].process->isolation, IsolationMode::ReadOnly);
  EXPECT_EQ(blocks[0].process->context_inheritance, ContextInheritance::Full);
  ASSERT_TRUE(blocks[0].process->join_result.has_value());
  EXPECT_EQ(blocks[0].process->join_result->turns_used, 1u);
  // Root's children set is rebuilt from kid's parent link, even though kid comes before root in
  // the list.
  const sched::TaskControlBlock& root = blocks[1];
  EXPECT_EQ(root.task_id, "root");
  EXPECT_EQ(root.lifecycle, sched::kLifecycleRunning);
  EXPECT_EQ(root.children, (std::set<std::string>{"kid"}));
  EXPECT_EQ(root.plain.tokens_used, 70u);
  // The genesis limits every live task takes, not the scheduler's wall budget of the state.
  EXPECT_EQ(root.loop_policy, sched::loop_policy_from(config.execution_policy));

  // Waiters follow table order and list only the unsatisfied conditions, so root keeps the effect
  // alone and idle keeps none.
  const std::vector<TaskWaiter> waiters = collect_task_waiters(kernel.tasks);
  ASSERT_EQ(waiters.size(), 2u);
  EXPECT_EQ(waiters[0], (TaskWaiter{"root", {sched::WaitOnEffect{"op:step:1:effect:0"}}, sched::WaitMode::All}));
  EXPECT_EQ(waiters[1], (TaskWaiter{"idle", {}, sched::WaitMode::Any}));
  // Only the unsatisfied condition is indexed: the effect wakes the root, the timer nobody.
  EXPECT_TRUE(kernel.tasks.waiters_by_deadline.empty());
  ASSERT_EQ(kernel.tasks.waiters_by_key.size(), 1u);
  // The single key is the pending effect, and it maps to root alone.
  EXPECT_EQ(kernel.tasks.waiters_by_key.begin()->second, (std::vector<std::string>{"root"}));
}

TEST_F(SchedulerRestore, ChannelsAndObjects) {
  sched::ObjectDescriptor object;
  object.id = 7;
  object.owner = "root";
  state::SchedulerState s;
  s.tasks = {task("root")};
  // Channels and objects are keyed by id; the duplicate cases below add a second entry with an id
  // already present.
  s.channels = {{"ch", {}}, {"ch2", {}}};
  s.objects = {object};
  ASSERT_EQ(restore(s), "ok");
  EXPECT_EQ(kernel.tasks.channels.size(), 2u);
  EXPECT_EQ(kernel.tasks.objects.at(7).owner, "root");

  state::SchedulerState dup_channel = s;
  dup_channel.channels.push_back({"ch", {}});
  EXPECT_EQ(restore(dup_channel), "duplicate local channel ch");
  state::SchedulerState no_owner = s;
  no_owner.tasks = {task("other")};
  // An object's owner must name a task in the table; "root" was replaced by "other".
  EXPECT_EQ(restore(no_owner), "object 7 names unknown owner root");
  // A released task's objects outlive it: its owner is known from the released tasks.
  state::SchedulerState released_owner = no_owner;
  // Listing root as a retired task is enough to accept the object that root owns.
  released_owner.retired_tasks = {sched::RetiredTaskState{tid("root"), 1}};
  EXPECT_EQ(restore(released_owner), "ok");
  EXPECT_EQ(kernel.tasks.objects.at(7).owner, "root");
  state::SchedulerState dup_object = s;
  dup_object.objects.push_back(object);
  EXPECT_EQ(restore(dup_object), "duplicate local object 7");
}


// Archived history as the kernel keeps it: texts, an assistant turn with a call, and tool
// results with and without durable content, each back as it was archived.
sched::PageOutRecord archived(std::uint32_t turn) {
  ToolResultPart plain{"c1", "found", false, std::nullopt};
  // A tool result that carries durable content, next to one that carries none.
  ToolResultPart durable{"c2", "seen", true, DurableContent{{DurableContentBlock{DurableTextBlock{"seen"}}}}};
  std::vector<CoreMessage> messages = {
      CoreMessage{MessageRole::User, Content{std::string("find it")}, {}},
      CoreMessage{MessageRole::Assistant, Content{std::string("looking")},
                  {CoreToolCall{"c1", "search", json::parse_value_text(R"({"q":"x","n":[1,2]})").value()}}},
      CoreMessage{MessageRole::Tool, Content{std::vector<ContentPart>{ContentPart{plain}}}, {}},
      CoreMessage{MessageRole::Tool, Content{std::vector<ContentPart>{ContentPart{durable}}}, {}}};
  // The record holds the archived messages, the tier "durable", a summary, the turn and the
  // compaction action.
  return sched::PageOutRecord{std::move(messages), "durable", std::string("summary"), turn,
                              context::CompactionAction::AutoCompact};
}

TEST_F(SchedulerRestore, PageOutsInFlightRoundTrip) {
  sched::SemanticKernel live = build_genesis_kernel(config);
  sched::LoopResult ended;
  ended.termination = LoopTermination::ContextOverflow;
  ended.turns_used = 4;
  ended.total_tokens_used = 900;
  const struct {
    sched::EffectRequest held;
    std::size_t index;
  } held_requests[] = {{sched::CallProviderRequest{}, 0}, {sched::TerminalRequest{ended}, 8}, {sched::AwaitingResumeRequest{}, 10}};
  for (const auto& [held, index] : held_requests) {
    // The live page-outs are set again on each pass, so every held request is tested against the
    // same queue.
    live.active_host_effect = archived(3);
    live.deferred_host_effects = {archived(4), archived(5)};
    // The last queued page-out uses the semantic tier with no summary, so both tiers and an absent
    // summary round-trip.
    live.deferred_host_effects.back().tier = "semantic";
    live.deferred_host_effects.back().summary.reset();
    live.host_effect_continuation = held;
    const state::SchedulerState projected = project_scheduler_state(&live, {});
    ASSERT_EQ(restore(projected), "ok");
    EXPECT_EQ(kernel.active_host_effect, live.active_host_effect);
    EXPECT_EQ(kernel.deferred_host_effects, live.deferred_host_effects);
    ASSERT_TRUE(kernel.host_effect_continuation.has_value());
    EXPECT_EQ(kernel.host_effect_continuation->index(), index);
    if (const auto* terminal = std::get_if<sched::TerminalRequest>(&*kernel.host_effect_continuation)) {
      EXPECT_EQ(terminal->result, ended);
    }
    // Projecting the restored kernel must give back the same state, so the projection and the
    // restore are exact inverses for these fields.
    EXPECT_EQ(project_scheduler_state(&kernel, {}), projected);
  }
  // Without a page-out nothing is held, and a restore clears what the kernel held before.
  const sched::SemanticKernel fresh = build_genesis_kernel(config);
  ASSERT_EQ(restore(project_scheduler_state(&fresh, {})), "ok");
  EXPECT_FALSE(kernel.active_host_effect || kernel.host_effect_continuation);
  EXPECT_TRUE(kernel.deferred_host_effects.empty());
}

// The kernel's answers held for a batch and a pace decision waiting for the round's end.
TEST_F(SchedulerRestore, HeldAnswersAndPaceDecisionRoundTrip) {
  sched::SemanticKernel live = build_genesis_kernel(config);
  // The members are the content, an empty member, the call id, the error flag and the failure
  // class.
  live.held_tool_results.push_back(sched::KernelToolResult{Content{std::string("permission denied: no")}, std::nullopt,
                                                           wire::CallId::parse("c2").value(), true, std::string("denied")});
  // The pace decision is a sleep of 500 with a reason, waiting for the end of the round.
  live.plain.pending_pace_decision = effect::PaceDecision{effect::PaceAction::Sleep, 500, "later", std::nullopt};
  const state::SchedulerState projected = project_scheduler_state(&live, {});
  ASSERT_EQ(restore(projected), "ok");
  ASSERT_EQ(kernel.held_tool_results.size(), 1u);
  const sched::KernelToolResult& held = kernel.held_tool_results[0];
  EXPECT_EQ(std::get<std::string>(held.content), "permission denied: no");
  EXPECT_EQ(held.call_id.text(), "c2");
  EXPECT_TRUE(held.is_error);
  EXPECT_EQ(held.failure_class, "denied");
  EXPECT_EQ(kernel.plain.pending_pace_decision, live.plain.pending_pace_decision);
  // Projecting the restored kernel gives back the same state.
  EXPECT_EQ(project_scheduler_state(&kernel, {}), projected);
}

TEST_F(SchedulerRestore, PageOutRefusals) {
  sched::SemanticKernel live = build_genesis_kernel(config);
  live.active_host_effect = archived(3);
  live.host_effect_continuation = sched::AwaitingResumeRequest{};
  // The baseline has one page-out in flight holding back a resume request, and none queued; each
  // case edits a copy of it.
  const state::SchedulerState in_flight = project_scheduler_state(&live, {});
  auto edited = [&](auto edit) {
    state::SchedulerState s = in_flight;
    edit(s);
    return s;
  };
  const std::string wrap = "page-out checkpoint could not be rebuilt: ";
  const struct {
    state::SchedulerState state;
    std::string message;
  } cases[] = {
      {edited([](auto& s) { s.active_host_effect.reset(); }), wrap + "a request is held back for no page-out in flight"},
      {edited([](auto& s) {
         // The active page-out is moved into the queue, and the held request is cleared too, so
         // that only the queue rule fails.
         s.deferred_host_effects.push_back(*s.active_host_effect);
         s.active_host_effect.reset();
         s.host_effect_continuation.reset();
       }),
       wrap + "page-outs are queued behind none in flight"},
      {edited([](auto& s) { s.host_effect_continuation.reset(); }), wrap + "the page-out in flight holds back no request"},
      {edited([](auto& s) { s.active_host_effect->tier = "archive"; }), wrap + "tier archive is neither semantic nor durable"},
      {edited([](auto& s) { s.deferred_host_effects.push_back(state::PageOutState{{}, "durable", {}, 1, {}}); }),
       wrap + "a page-out archives no message"},
      {edited([](auto& s) { s.active_host_effect->messages[0].role = "robot"; }),
       "the checkpoint carries message role robot"},
      {edited([](auto& s) { s.active_host_effect->messages[1].tool_calls[0].arguments = "{"; }),
       "tool call c1 carries arguments that do not decode: EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(restore(c.state), c.message);
}

}  // namespace
}  // namespace tc::driver::scheduler_restore_test
