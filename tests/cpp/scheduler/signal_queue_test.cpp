/*
 * Tests SignalQueue, which holds signals a task cannot take yet. Each push chooses a disposition
 * from the signal's urgency and the target's lifecycle code; the cases checked here keep a signal
 * only when that disposition is Queue. Pops go by urgency, then by age, then by the greater id.
 * The queue also keeps a window of dedupe keys, expires stamped signals after a TTL, escalates
 * signals past their deadline, merges signals by coalesce key, and displaces a lower entry when
 * full. Results are checked through drained ids, held_in_pop_order snapshots, dedupe_order, and
 * copies changed on either side.
 */
#include "scheduler/signals/queue.hpp"

#include <gtest/gtest.h>

namespace tc::sched::signal_queue_test {
namespace {

// Lifecycle codes in the form push takes as its target. The tests depend only on which name is
// passed.
constexpr std::uint8_t kDone = 0, kPending = 9, kStarting = 10, kReady = 11, kRunning = 12, kSuspended = 13;
using D = SignalDisposition;
using U = SignalUrgency;

// The timestamp defaults to 0. The TTL test shows that an unstamped signal never expires.
RuntimeSignal sig(std::string id, U urgency, std::uint64_t ts = 0) {
  RuntimeSignal s;
  s.id = std::move(id);
  s.urgency = urgency;
  s.plain.timestamp_ms = ts;
  return s;
}
RuntimeSignal keyed(RuntimeSignal s, std::string key) {
  s.plain.dedupe_key = std::move(key);
  return s;
}

// Pops until the queue is empty, so the ids come out in pop order.
std::vector<std::string> drain(SignalQueue& q) {
  std::vector<std::string> ids;
  while (auto s = q.pop()) ids.push_back(s->signal.id);
  return ids;
}

// Low is observed by a ready or running target. Normal runs on a ready target and is queued
// otherwise. High interrupts a suspended target. Critical interrupts a running one at once. Any
// urgency sent to a done target is queued.
TEST(SignalQueue, DispositionByUrgencyAndTarget) {
  struct Case {
    U urgency;
    std::uint8_t target;
    D expected;
  };
  const Case cases[] = {
      {U::Low, kReady, D::Observe},         {U::Low, kRunning, D::Observe},    {U::Normal, kReady, D::Run},
      {U::Normal, kRunning, D::Queue},      {U::Normal, kStarting, D::Queue},  {U::Normal, kPending, D::Queue},
      {U::High, kSuspended, D::Interrupt},  {U::High, kReady, D::Run},         {U::Critical, kRunning, D::InterruptNow},
      {U::Critical, kReady, D::Run},        {U::Low, kDone, D::Queue},         {U::Critical, kDone, D::Queue},
  };
  for (const Case& c : cases) {
    // A fresh queue for each case with capacity 4 and no TTL. The third argument is true only in
    // tests that expect deadline escalation.
    SignalQueue q = new_signal_queue(4, std::nullopt, false);
    EXPECT_EQ(q.push(sig("s", c.urgency), c.target, 0).disposition, c.expected);
    EXPECT_EQ(q.depth(), c.expected == D::Queue ? 1u : 0u);
  }
}

TEST(SignalQueue, PopsByUrgencyThenAgeThenGreaterId) {
  SignalQueue q = new_signal_queue(10, std::nullopt, false);
  // Critical comes first. The two High signals go older first (timestamp 3 before 9). The three
  // Low signals share timestamp 1, so they go by greater id: "b", then "abc", then "ab".
  for (RuntimeSignal s : {sig("h9", U::High, 9), sig("h3", U::High, 3), sig("c20", U::Critical, 20),
                          sig("ab", U::Low, 1), sig("abc", U::Low, 1), sig("b", U::Low, 1)}) {
    q.push(s, kDone, 0);
  }
  EXPECT_EQ(drain(q), (std::vector<std::string>{"c20", "h3", "h9", "b", "abc", "ab"}));
  EXPECT_FALSE(q.pop());
}

TEST(SignalQueue, TtlExpiresAtTheEdgeAndNeverForUnstamped) {
  SignalQueue q = new_signal_queue(10, 1000, false);
  q.push(keyed(sig("stamped", U::Normal, 5000), "k"), kDone, 0);
  q.push(sig("unstamped", U::Normal, 0), kDone, 0);
  // A TTL of 1000 on timestamp 5000 expires at exactly 6000: 5999 is too early.
  EXPECT_TRUE(q.expire(5999).empty());
  EXPECT_EQ(q.expire(6000), std::vector<std::string>{"stamped"});
  // Expiry also forgets the signal's dedupe key, so the same key runs again right away.
  EXPECT_FALSE(q.remembers("k"));  // the key is accepted again
  EXPECT_EQ(q.push(keyed(sig("again", U::Normal, 1), "k"), kReady, 7000).disposition, D::Run);
  // The unstamped signal survives even the largest time.
  EXPECT_EQ(q.expire(std::numeric_limits<std::uint64_t>::max()), std::vector<std::string>{});
  EXPECT_EQ(q.depth(), 1u);

  // Clearing the window keeps held signals; their keys later expire without harm.
  q.push(keyed(sig("kept", U::Normal, 8000), "k2"), kDone, 7000);
  q.push(keyed(sig("fresh", U::Low, 8500), "k3"), kReady, 7000);
  // Clearing the dedupe window leaves both held signals and the unheld "fresh" untouched. Only the
  // remembered keys are dropped.
  q.clear_dedupe();
  EXPECT_EQ(q.depth(), 2u);
  q.push(keyed(sig("other", U::Low, 1), "k3"), kReady, 7000);
  // "kept" was stamped at 8000, so it expires at 9000. Its key k2 was already cleared, and
  // expiring it leaves the re-recorded k3 alone.
  EXPECT_EQ(q.expire(9000), std::vector<std::string>{"kept"});
  EXPECT_TRUE(q.remembers("k3"));
  EXPECT_EQ(q.dedupe_order(), std::deque<std::string>{"k3"});
}

TEST(SignalQueue, ExpiredIdsComeInPriorityOrder) {
  // All three share one timestamp, so they expire together and are reported in pop order.
  SignalQueue q = new_signal_queue(10, 100, false);
  q.push(sig("low", U::Low, 10), kDone, 0);
  q.push(sig("normal", U::Normal, 10), kDone, 0);
  q.push(sig("high", U::High, 10), kDone, 0);
  EXPECT_EQ(q.expire(110), (std::vector<std::string>{"high", "normal", "low"}));
}

TEST(SignalQueue, DedupeWindowIgnoresRecentKeysAndEvictsTheOldest) {
  // Capacity 0 holds nothing, but the dedupe window still works.
  SignalQueue q = new_signal_queue(0, std::nullopt, false);
  EXPECT_EQ(q.push(keyed(sig("a", U::Normal), "k"), kReady, 0).disposition, D::Run);
  EXPECT_EQ(q.push(keyed(sig("b", U::Normal), "k"), kReady, 0).disposition, D::Ignore);
  // 256 further keys fill the window and push out the oldest, "k", so a later "k" runs again.
  for (int i = 1; i <= 256; ++i) q.push(keyed(sig("x", U::Low), "k" + std::to_string(i)), kReady, 0);
  EXPECT_FALSE(q.remembers("k"));  // the 257th key evicted the first
  EXPECT_EQ(q.dedupe_order().size(), 256u);
  EXPECT_EQ(q.push(keyed(sig("c", U::Normal), "k"), kReady, 0).disposition, D::Run);
  // A dropped signal leaves its key unrecorded.
  EXPECT_EQ(q.push(keyed(sig("d", U::Normal), "fresh"), kDone, 0).disposition, D::Dropped);
  EXPECT_FALSE(q.remembers("fresh"));
  q.clear_dedupe();
  EXPECT_EQ(q.push(keyed(sig("e", U::Normal), "k"), kReady, 0).disposition, D::Run);
}

TEST(SignalQueue, DeadlineEscalatesOnArrivalAndOnceWhenHeld) {
  // Capacity 10, no TTL, escalation on.
  SignalQueue q = new_signal_queue(10, std::nullopt, true);
  RuntimeSignal late = sig("late", U::Normal, 0);
  late.plain.deadline_ms = 100;
  // Its deadline has already arrived (100 at time 100), so a Normal signal that would be queued
  // for a running target becomes Interrupt.
  EXPECT_EQ(q.push(late, kRunning, 100).disposition, D::Interrupt);

  RuntimeSignal held = sig("held", U::Low, 0);
  held.plain.deadline_ms = 50;
  EXPECT_EQ(q.push(held, kDone, 10).disposition, D::Queue);
  // The held Low signal's deadline of 50 is past at 60, so it is raised to Normal. The second pass
  // at 70 does not raise it again.
  q.expire(60);
  q.expire(70);
  std::vector<QueuedSignal> now = q.held_in_pop_order();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].signal.urgency, U::Normal);
  EXPECT_TRUE(now[0].plain.deadline_escalated);
}

TEST(SignalQueue, FullQueueDisplacesTheLatestLeastUrgent) {
  // Capacity 2, filled with two Low signals.
  SignalQueue q = new_signal_queue(2, std::nullopt, false);
  q.push(keyed(sig("early", U::Low, 1), "ke"), kDone, 0);
  q.push(keyed(sig("late", U::Low, 7), "kl"), kDone, 0);
  // A third Low signal is not more urgent than anything held, so it is dropped instead of
  // displacing one.
  EXPECT_EQ(q.push(sig("low", U::Low, 3), kDone, 0).disposition, D::Dropped);
  SignalPushOutcome o = q.push(sig("normal", U::Normal, 4), kDone, 0);
  EXPECT_EQ(o.disposition, D::Queue);
  // A Normal signal displaces the latest of the least urgent entries ("late", stamped 7), and that
  // entry's dedupe key is forgotten.
  EXPECT_EQ(o.displaced, "late");
  EXPECT_FALSE(q.remembers("kl"));
  EXPECT_TRUE(q.remembers("ke"));
  EXPECT_EQ(drain(q), (std::vector<std::string>{"normal", "early"}));
}

TEST(SignalQueue, DisplacementRemovesOnlyTheChosenEntryOfRepeatedIds) {
  // Two entries with the same id and the same stamp. Displacement must remove only one of them.
  SignalQueue q = new_signal_queue(2, std::nullopt, false);
  q.push(sig("same", U::Low, 5), kDone, 0);
  q.push(sig("same", U::Low, 5), kDone, 0);
  SignalPushOutcome o = q.push(sig("n", U::Normal, 5), kDone, 0);
  EXPECT_EQ(o.displaced, "same");
  EXPECT_EQ(q.depth(), 2u);
  EXPECT_EQ(drain(q), (std::vector<std::string>{"n", "same"}));
}

TEST(SignalQueue, CapacityZeroDropsHeldButStillDecides) {
  // With no room, anything that would be queued is dropped. The other dispositions are decided as
  // usual.
  SignalQueue q = new_signal_queue(0, std::nullopt, false);
  EXPECT_EQ(q.push(sig("a", U::Low), kDone, 0).disposition, D::Dropped);
  EXPECT_EQ(q.push(sig("b", U::Critical), kRunning, 0).disposition, D::InterruptNow);
  EXPECT_EQ(q.push(sig("c", U::Low), kReady, 0).disposition, D::Observe);
  EXPECT_EQ(q.depth(), 0u);
}

TEST(SignalQueue, CoalescingMergesAlsoWhenFull) {
  // Capacity 1: the second signal merges into the held one instead of being dropped for lack of
  // room.
  SignalQueue q = new_signal_queue(1, std::nullopt, false);
  RuntimeSignal first = keyed(sig("first", U::Low, 3), "k1");
  first.plain.coalesce_key = "c";
  first.plain.deadline_ms = 900;
  RuntimeSignal second = keyed(sig("second", U::High, 1), "k2");
  second.plain.coalesce_key = "c";
  second.plain.deadline_ms = 400;
  // A count of 0 is taken as 1, so the merged count is 1 + 1 = 2.
  second.plain.coalesced_count = 0;  // counts as one
  EXPECT_EQ(q.push(first, kDone, 0).disposition, D::Queue);
  EXPECT_EQ(q.push(second, kDone, 0).disposition, D::Queue);
  ASSERT_EQ(q.depth(), 1u);
  QueuedSignal merged = *q.pop();
  // The merged entry keeps the first signal's id and timestamp. It takes the higher urgency and
  // the earlier deadline, and keeps both dedupe keys in arrival order.
  EXPECT_EQ(merged.signal.id, "first");
  EXPECT_EQ(merged.signal.plain.timestamp_ms, 3u);
  EXPECT_EQ(merged.signal.plain.coalesced_count, 2u);
  EXPECT_EQ(merged.signal.urgency, U::High);
  EXPECT_EQ(merged.signal.plain.deadline_ms, 400u);
  EXPECT_EQ(merged.plain.dedupe_keys, (std::vector<std::string>{"k1", "k2"}));
  // The summary is empty, so the rendering is only the count prefix.
  EXPECT_EQ(render_signal_text(merged.signal), "[x2] ");
}

TEST(SignalQueue, RebuiltByPushingInPopOrderBehavesAlike) {
  auto fill = [](SignalQueue& q, const std::vector<RuntimeSignal>& in) {
    for (const RuntimeSignal& s : in) q.push(s, kDone, 0);
  };
  std::vector<RuntimeSignal> in;
  // Twelve signals across three urgencies, with timestamps 20 down to 9 (later ones are older).
  // Every fourth shares coalesce key "c". With capacity 8, both merging and displacement take
  // place.
  for (int i = 0; i < 12; ++i) {
    RuntimeSignal s = sig("s" + std::to_string(i), static_cast<U>(i % 3), static_cast<std::uint64_t>(20 - i));
    if (i % 4 == 0) s.plain.coalesce_key = "c";
    in.push_back(s);
  }
  SignalQueue a = new_signal_queue(8, std::nullopt, false);
  fill(a, in);
  SignalQueue b = new_signal_queue(8, std::nullopt, false);
  std::vector<RuntimeSignal> popped;
  for (const QueuedSignal& q : a.held_in_pop_order()) popped.push_back(q.signal);
  fill(b, popped);
  RuntimeSignal extra = sig("extra", U::Critical, 1);
  extra.plain.coalesce_key = "c";
  // The same critical signal, which merges into key "c", is pushed into the original and into the
  // rebuilt queue. Both must then drain in the same order.
  a.push(extra, kDone, 0);
  b.push(extra, kDone, 0);
  EXPECT_EQ(drain(a), drain(b));
}

// A copy shares the held signals with the original (a restore point copies the kernel before
// every step): merging, escalating, displacing and popping on either side leaves the other as
// it was.
TEST(SignalQueue, ACopyChangesApartFromTheOriginal) {
  // Three Low signals fill capacity 3. "merged" carries key k1 and coalesce key "c". "due" has
  // deadline 50. "plain" has neither.
  auto fill = [] {
    SignalQueue q = new_signal_queue(3, std::nullopt, true);
    RuntimeSignal merged = keyed(sig("merged", U::Low, 1), "k1");
    merged.plain.coalesce_key = "c";
    RuntimeSignal due = sig("due", U::Low, 2);
    due.plain.deadline_ms = 50;
    q.push(merged, kDone, 0);
    q.push(due, kDone, 0);
    q.push(sig("plain", U::Low, 3), kDone, 0);
    return q;
  };
  // The changes run as follows. "more" merges into "merged". expire(60) escalates "due". "urgent"
  // displaces "plain", the latest entry still at Low. The pop then takes "urgent". Two entries
  // remain.
  auto change = [](SignalQueue& q) {
    RuntimeSignal more = keyed(sig("more", U::High, 9), "k2");
    more.plain.coalesce_key = "c";
    q.push(more, kDone, 10);
    q.expire(60);
    q.push(sig("urgent", U::Critical, 4), kDone, 60);
    q.pop();
  };
  for (bool change_the_copy : {false, true}) {
    SignalQueue original = fill();
    SignalQueue copy = original;
    const std::vector<QueuedSignal> before = original.held_in_pop_order();
    SignalQueue& changed = change_the_copy ? copy : original;
    SignalQueue& kept = change_the_copy ? original : copy;
    change(changed);
    // The untouched side matches its earlier snapshot exactly.
    EXPECT_EQ(kept.held_in_pop_order(), before);
    std::vector<QueuedSignal> after = changed.held_in_pop_order();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].signal.id, "merged");
    EXPECT_EQ(after[0].signal.plain.coalesced_count, 2u);
    EXPECT_EQ(after[0].plain.dedupe_keys, (std::vector<std::string>{"k1", "k2"}));
    EXPECT_EQ(after[1].signal.id, "due");
    EXPECT_TRUE(after[1].plain.deadline_escalated);
    SignalQueue fresh = fill();
    // Draining the untouched side gives the same order as a freshly filled queue, so no change
    // crossed over.
    EXPECT_EQ(drain(kept), drain(fresh));
  }
}

TEST(RuntimeSignalIds, AreVersionFourUuids) {
  for (int i = 0; i < 8; ++i) {
    auto s = new_runtime_signal(SignalSource::Cron, SignalType::Event, U::Low, "tick");
    ASSERT_TRUE(s.ok());
    const std::string& id = s->id;
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    // Hyphens at 8, 13, 18 and 23 split the id into groups of 8-4-4-4-12.
    for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[at], '-');
    EXPECT_EQ(s->plain.coalesced_count, 1u);
    EXPECT_TRUE(s->plain.payload.is_null());
  }
  // With every byte 0xff, the output shows which bits are forced: the version digit becomes 4, and
  // the variant digit becomes b.
  std::array<std::uint8_t, 16> ff;
  ff.fill(0xff);
  EXPECT_EQ(uuid_v4_text(ff), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

}  // namespace
}  // namespace tc::sched::signal_queue_test
