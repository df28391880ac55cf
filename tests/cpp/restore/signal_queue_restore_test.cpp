// A checkpoint's queued signals and committed dedupe keys back into a signal queue: the word
// and count checks of each entry, the key relations and bounds, and the rebuilt queue.
#include <gtest/gtest.h>

#include "runtime/kernel/wire/driver/restore/signal_queue.hpp"

namespace tc::driver::signal_queue_restore_test {
namespace {

// Builds a queued-signal state whose source, type, urgency and nonzero coalesced count pass
// restore_queued_signal, so each case below changes one field; key becomes the entry's primary
// dedupe key and held becomes the dedupe keys the entry itself holds.
sched::QueuedSignalState signal(std::string id, std::optional<std::string> key = std::nullopt,
                                std::vector<std::string> held = {}) {
  sched::QueuedSignalState s;
  s.signal_id = wire::SignalId::parse(std::move(id)).value();
  s.source = "gateway";
  s.signal_type = "event";
  s.urgency = "normal";
  s.signal_plain.summary = "sum";
  s.signal_plain.dedupe_key = std::move(key);
  s.signal_plain.coalesced_count = 1;
  s.signal_plain.timestamp_ms = 5;
  s.plain.dedupe_keys = std::move(held);
  return s;
}

// The conversion's fault, else the queue restore's refusal, else "ok".
std::string restore(sched::SignalQueue& queue, const std::vector<sched::QueuedSignalState>& states,
                    const std::vector<std::string>& keys) {
  // Every entry is converted before restore_signal_queue is called, so the first conversion fault
  // returns before the queue is touched; this is why a bad word outranks a too-long key list.
  std::vector<sched::QueuedSignal> entries;
  for (const sched::QueuedSignalState& s : states) {
    auto entry = restore_queued_signal(s);
    if (!entry) return entry.error().message;
    entries.push_back(*entry);
  }
  // The queue restore's error is used as a string here, while the conversion's error is a fault
  // whose message is taken.
  auto r = restore_signal_queue(queue, std::move(entries), keys);
  return r ? "ok" : r.error();
}

// A fresh queue of capacity 4 with no TTL and deadline escalation off; the capacity is what the
// five-signal refusal below is counted against.
std::string restore(const std::vector<sched::QueuedSignalState>& states, const std::vector<std::string>& keys,
                    std::uint64_t capacity = 4) {
  sched::SignalQueue queue = sched::new_signal_queue(capacity, std::nullopt, false);
  return restore(queue, states, keys);
}

TEST(SignalQueueRestore, EntryWords) {
  // Starts from the valid "s1" state and applies one edit, so the expected message pins down which
  // check fired.
  auto with = [](auto edit) {
    sched::QueuedSignalState s = signal("s1");
    edit(s);
    return s;
  };
  const struct {
    sched::QueuedSignalState state;
    std::string message;
  } cases[] = {
      // A zero count is refused before the words are looked at.
      {with([](auto& s) { s.signal_plain.coalesced_count = 0; s.source = "user"; }), "queued signal s1 carries a zero coalesced count"},
      {with([](auto& s) { s.source = "user"; }), "queued signal carries unknown source user"},
      {with([](auto& s) { s.signal_type = "timer"; }), "queued signal carries unknown type timer"},
      {with([](auto& s) { s.urgency = "Critical"; }), "queued signal carries unknown urgency Critical"},
  };
  for (const auto& c : cases) {
    auto r = restore_queued_signal(c.state);
    ASSERT_FALSE(r.ok()) << c.message;
    // The whole fault is compared, so the code must be CheckpointIncompatible and the message
    // exact; only the zero-count message names the signal id.
    EXPECT_EQ(r.error(), (wire::KernelFault{wire::FaultCode::CheckpointIncompatible, c.message}));
  }
}

TEST(SignalQueueRestore, KeyRelationsAndBounds) {
  // Keys k0 to k255 restore on a capacity-4 queue, so the key bound is 256 on its own: 256 keys
  // are accepted and 257 are refused.
  std::vector<std::string> many(256);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = "k" + std::to_string(i);
  std::vector<std::string> too_many = many;
  too_many.push_back("extra");
  // A bad word in the last entry is reported before too many keys.
  sched::QueuedSignalState bad_word = signal("s2");
  bad_word.urgency = "urgent";

  // The cases trace the key rules: committed keys must be distinct, every key an entry holds must
  // be committed, an entry's primary key must be among its held keys, no key may be held twice or
  // by two entries, and a committed key held by no entry is allowed.
  const struct {
    std::vector<sched::QueuedSignalState> states;
    std::vector<std::string> keys;
    std::string message;
  } cases[] = {
      {{}, {}, "ok"},
      {{}, many, "ok"},
      {{}, too_many, "checkpoint carries 257 signal dedupe keys for capacity 256"},
      {{signal("s1"), bad_word}, too_many, "queued signal carries unknown urgency urgent"},
      {{}, {"a", "b", "a"}, "checkpoint carries duplicate signal dedupe key a"},
      {{signal("s1", "k", {"k"})}, {"k"}, "ok"},
      {{signal("s1", "k", {"k"})}, {}, "queued signal s1 carries uncommitted dedupe key k"},
      {{signal("s1", "k", {})}, {"k"}, "queued signal s1 omits its primary dedupe key k"},
      {{signal("s1", "k", {"k"}), signal("s2", std::nullopt, {"k"})}, {"k"},
       "signal dedupe key k belongs to more than one queue entry"},
      {{signal("s1", std::nullopt, {"k", "k"})}, {"k"}, "signal dedupe key k belongs to more than one queue entry"},
      {{signal("s1", "k", {"k"})}, {"k", "unheld"}, "ok"},
      {{signal("s1"), signal("s2"), signal("s3"), signal("s4")}, {}, "ok"},
      {{signal("s1"), signal("s2"), signal("s3"), signal("s4"), signal("s5")}, {},
       "checkpoint carries 5 queued signals for capacity 4"},
      // Two deliveries of one signal id are both held by the live queue: they restore.
      {{signal("s1", "a", {"a"}), signal("s1", "b", {"b"})}, {"a", "b"}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(restore(c.states, c.keys), c.message) << c.message;
}

// The queue starts with capacity 8, a 60000 ms TTL, escalation on and one ingested signal, so the
// test can show which parts restore keeps and which it replaces.
TEST(SignalQueueRestore, RebuiltQueueHandsOutInPriorityOrderAndKeepsSettings) {
  sched::SignalQueue queue = sched::new_signal_queue(8, 60000, true);
  // This signal and its key "old-key" are gone after the restore, as remembers returns false for
  // it.
  sched::ingest_signal(queue, RuntimeSignal{"old", SignalSource::Cron, SignalType::Job, SignalUrgency::Low,
                                            {"", {}, "old-key", {}, {}, 1, {}, 1}},
                       sched::kLifecycleSuspended);
  // The low entry is passed first, yet the high one pops first, so pop order follows urgency
  // rather than input order.
  sched::QueuedSignalState low = signal("a-low", "x", {"x"});
  low.urgency = "low";
  sched::QueuedSignalState high = signal("b-high");
  high.urgency = "high";
  high.plain.deadline_escalated = true;
  // Key "y" is committed but held by no entry; it is still kept, after "x", in the given order.
  ASSERT_EQ(restore(queue, {low, high}, {"x", "y"}), "ok");

  EXPECT_EQ(queue.capacity(), 8u);
  EXPECT_EQ(queue.ttl_ms(), 60000u);
  EXPECT_TRUE(queue.deadline_escalation());
  EXPECT_EQ(queue.dedupe_order(), (std::deque<std::string>{"x", "y"}));
  EXPECT_FALSE(queue.remembers("old-key"));
  const std::vector<sched::QueuedSignal> held = queue.held_in_pop_order();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].signal.id, "b-high");
  EXPECT_TRUE(held[0].plain.deadline_escalated);
  EXPECT_EQ(held[1].plain.dedupe_keys, (std::vector<std::string>{"x"}));

  // A refusal leaves the queue as it was.
  EXPECT_NE(restore(queue, {signal("c", "z", {})}, {"z"}), "ok");
  // The refused restore, whose primary key "z" is missing from its held keys, leaves entries and
  // key order as they were.
  EXPECT_EQ(queue.held_in_pop_order(), held);
  EXPECT_EQ(queue.dedupe_order(), (std::deque<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace tc::driver::signal_queue_restore_test
