// The drivers' equality that decides whether a restore is exact: every member of the kernel
// takes part, caches do not, shared values compare by value, a signal queue compares its
// signals in pop order and not their arrival numbers; and the diagnostic names the member.
#include <gtest/gtest.h>

#include <functional>

#include "context/token_counter.hpp"
#include "restore/exact_restore.hpp"
#include "verifiable/random_operation.hpp"

namespace tc::exact_restore::equality_test {

using verifiable::testing::provider_turn;
using verifiable::testing::search_call;

// Builds a live driver from a journal that has started an agent and answered one provider turn
// calling search. Each case edits a copy, then checks both the drivers' == and the first line of
// the diagnostic.
TEST(ExactRestoreEquality, MembersCountCachesDoNot) {
  verifiable::testing::RecordedJournal journal;
  journal.run(verifiable::testing::agent_start());
  journal.answer("call_provider", provider_turn("look", "[" + search_call("c1") + "]"));
  const driver::CanonicalDriver& live = journal.runtime.driver;
  // The cases edit history message 0 and the rollback checkpoint's task state, so both must exist
  // before any copy is made.
  ASSERT_TRUE(live.kernel && live.kernel->rollback_checkpoint && !live.kernel->context.history.messages.empty());

  using Edit = std::function<void(driver::CanonicalDriver&)>;
  // Each case pairs an edit with the expected first diagnostic line. An empty string means == must
  // still hold and no line may be produced.
  const struct {
    std::string_view name;
    Edit edit;
    std::string first_difference;  // "" when the drivers stay equal
  } cases[] = {
      {"a copy", [](driver::CanonicalDriver&) {}, ""},
      {"caches dropped",
       [](driver::CanonicalDriver& d) {
         // Emptying both caches must leave the drivers equal, since caches do not take part in ==.
         d.kernel->context.message_cache = context::MessageCache{};
         d.kernel->context.handle_digest = context::HandleListDigest{};
       },
       ""},
      {"another token counter",
       [](driver::CanonicalDriver& d) { d.kernel->context.token_counter = context::process_token_counter(); }, ""},
      {"the time of the input", [](driver::CanonicalDriver& d) { d.kernel->observed_at_ms = 1; }, ""},
      {"an equal configuration held apart",
       [](driver::CanonicalDriver& d) {
         // A separate shared pointer to an equal configuration must still compare equal, so the
         // configuration compares by value, not by pointer.
         d.live_config = std::make_shared<const config::ResolvedOperationConfig>(*d.live_config);
       },
       ""},
      {"another configuration",
       [](driver::CanonicalDriver& d) {
         // A changed configuration is not a number, so its line is just the path "live_config",
         // with no values.
         auto changed = std::make_shared<config::ResolvedOperationConfig>(*d.live_config);
         changed->tool_catalog.clear();
         d.live_config = std::move(changed);
       },
       "live_config"},
      {"an equal rollback task state held apart",
       [](driver::CanonicalDriver& d) {
         auto& r = *d.kernel->rollback_checkpoint;
         // Same pattern as the configuration: a fresh copy of equal content must not break
         // equality.
         r.task_state = std::make_shared<const context::TaskState>(*r.task_state);
       },
       ""},
      {"another rollback task state",
       [](driver::CanonicalDriver& d) {
         auto& r = *d.kernel->rollback_checkpoint;
         auto changed = std::make_shared<context::TaskState>(*r.task_state);
         // Changing the goal reaches the diagnostic only as "kernel.rollback_checkpoint", because
         // the walk does not go inside the checkpoint.
         changed->goal += " again";
         r.task_state = std::move(changed);
       },
       "kernel.rollback_checkpoint"},
      {"a renewal", [](driver::CanonicalDriver& d) { ++d.kernel->context.plain.sprint; },
       "kernel.context.sprint: live 0, restored 1"},
      {"a history message edited",
       [](driver::CanonicalDriver& d) { d.kernel->context.history.messages.mut(0).role = MessageRole::System; },
       "kernel.context.history.messages: first differs at 0"},
      {"a task's turn", [](driver::CanonicalDriver& d) { ++d.kernel->tasks.tasks.front().plain.turns_used; },
       "kernel.tasks[root].turns_used: live 0, restored 1"},
      {"a mounted capability",
       [](driver::CanonicalDriver& d) {
         // The copy gains one extra entry past the live table's length, so it is reported as
         // "restored only" with its label.
         d.kernel->capabilities.push_back(sched::new_capability(CapabilityKind::Tool, "fetch", ""));
       },
       "kernel.capabilities: restored only Tool:fetch"},
      {"a queued signal",
       [](driver::CanonicalDriver& d) {
         sched::QueuedSignal held;
         held.signal.id = "s1";
         // restore_held is only meaningful with room in the queue. The assertion stops the case
         // early instead of testing an unchanged queue.
         ASSERT_TRUE(d.kernel->signals.capacity() > 0);
         EXPECT_TRUE(d.kernel->signals.restore_held(held));
       },
       "kernel.signals"},
      {"a consumed call id", [](driver::CanonicalDriver& d) { d.consumed_call_ids.insert("c9"); }, "consumed_call_ids"},
      {"a released block's attempts", [](driver::CanonicalDriver& d) { d.kernel->retired_attempts["t1"] = 1; },
       "kernel.retired_attempts"},
      {"a released child", [](driver::CanonicalDriver& d) { ++d.kernel->released_children; },
       "kernel.released_children: live 0, restored 1"},
  };
  for (const auto& c : cases) {
    // The edited copy is passed as `restored`, which is why the expected values read "live 0,
    // restored 1".
    driver::CanonicalDriver copy = live;
    c.edit(copy);
    EXPECT_EQ(copy == live, c.first_difference.empty()) << c.name;
    const std::vector<std::string> found = driver_differences(live, copy);
    // Only the first line is checked, so a case passes as long as its outermost differing member
    // is named first.
    EXPECT_EQ(found.empty() ? "" : found.front(), c.first_difference) << c.name;
  }
}

// The compile-time check compares each table with the struct as the member table probe
// compiles it; this one checks the places on the structs the kernel runs with. Each
// struct's misplaced names.
#define TC_EXACT_TABLE_PLACE(name, home) \
  if (static_cast<const void*>(&member_##name) != static_cast<const void*>(&value.name)) misplaced.push_back(#name);
// Binds every member of a struct, under names made from its member table, with a structured
// binding. A table with the wrong count fails to compile. The address check then lists each name
// whose binding lands on another member, which means a table that is out of declaration order.
#define TC_EXACT_TABLE_PLACES(function, T, TABLE)                              \
  std::vector<std::string> function(T& value) {                                \
    std::vector<std::string> misplaced;                                        \
    auto& [TC_MEMBER_TABLE_BINDINGS(TABLE(TC_MEMBER_TABLE_BINDING))] = value;  \
    TABLE(TC_EXACT_TABLE_PLACE)                                                \
    return misplaced;                                                          \
  }
// Defines four place checks, one per member table: driver, kernel, context manager and task state.
TC_EXACT_TABLE_PLACES(misplaced_driver_members, driver::CanonicalDriver, TC_CANONICAL_DRIVER_MEMBERS)
TC_EXACT_TABLE_PLACES(misplaced_kernel_members, sched::SemanticKernel, TC_SEMANTIC_KERNEL_MEMBERS)
TC_EXACT_TABLE_PLACES(misplaced_context_members, context::ContextManager, TC_CONTEXT_MANAGER_MEMBERS)
TC_EXACT_TABLE_PLACES(misplaced_task_state_members, context::TaskState, TC_TASK_STATE_MEMBERS)
#undef TC_EXACT_TABLE_PLACES
#undef TC_EXACT_TABLE_PLACE

TEST(ExactRestoreEquality, MemberTablesListEveryMemberInItsPlace) {
  // Default-constructed values are enough, because only the addresses of members are compared.
  driver::CanonicalDriver driver;
  sched::SemanticKernel kernel;
  context::TaskState task_state;
  const std::vector<std::string> none;
  EXPECT_EQ(misplaced_driver_members(driver), none);
  EXPECT_EQ(misplaced_kernel_members(kernel), none);
  EXPECT_EQ(misplaced_context_members(kernel.context), none);
  EXPECT_EQ(misplaced_task_state_members(task_state), none);
}

TEST(ExactRestoreEquality, SignalQueuesCompareSignalsInPopOrderNotArrivalNumbers) {
  auto held = [](std::string id, SignalUrgency urgency) {
    sched::QueuedSignal q;
    q.signal.id = std::move(id);
    q.signal.urgency = urgency;
    // All signals share one timestamp, so the timestamp cannot be what orders them or tells the
    // queues apart.
    q.signal.plain.timestamp_ms = 5;
    return q;
  };
  sched::SignalQueue a = sched::new_signal_queue(4, std::nullopt, false);
  ASSERT_TRUE(a.restore_held(held("s1", SignalUrgency::Normal)));
  ASSERT_TRUE(a.restore_held(held("s2", SignalUrgency::High)));
  // The same signals after one came and went: every arrival number is one higher.
  sched::SignalQueue b = sched::new_signal_queue(4, std::nullopt, false);
  ASSERT_TRUE(b.restore_held(held("s0", SignalUrgency::Critical)));
  // Pops the only queued signal, s0, so b holds the same two signals as a, each with an arrival
  // number one higher.
  ASSERT_TRUE(b.pop().has_value());
  ASSERT_TRUE(b.restore_held(held("s2", SignalUrgency::High)));
  ASSERT_TRUE(b.restore_held(held("s1", SignalUrgency::Normal)));
  // s2 and s1 arrive in opposite orders in a and b, yet the queues compare equal, because equality
  // follows pop order and not arrival.
  EXPECT_TRUE(a == b);

  sched::SignalQueue remembering = b;
  // A remembered dedupe key alone makes the queues unequal, even though both hold the same
  // signals.
  remembering.restore_dedupe_key("k");
  EXPECT_FALSE(a == remembering);
  sched::SignalQueue louder = sched::new_signal_queue(4, std::nullopt, false);
  // Same ids with s1 raised to High changes what the queue holds, so the queues differ.
  ASSERT_TRUE(louder.restore_held(held("s1", SignalUrgency::High)));
  ASSERT_TRUE(louder.restore_held(held("s2", SignalUrgency::High)));
  EXPECT_FALSE(a == louder);
  // A queue built with 5 instead of 4 compares unequal to `a`. Its construction arguments take
  // part in equality.
  EXPECT_FALSE(a == sched::new_signal_queue(5, std::nullopt, false));
}

}  // namespace tc::exact_restore::equality_test
