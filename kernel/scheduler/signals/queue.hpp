// The signal queue: decides, for each arriving runtime signal, what happens to it given its
// urgency and the lifecycle of the task it targets (ignore a recent duplicate, observe,
// run, interrupt, or hold it), and holds the signals it keeps in a bounded priority queue
// where they may age out, escalate at their deadline, merge by coalescing key and be
// displaced by more urgent arrivals. It keeps no clock: aging is given the time.
//
// Priority, greatest first: higher urgency, then smaller timestamp, then the greater id in
// byte order (a prefix below the longer id); entries equal in all three leave in arrival
// order. Held signals are kept in that order, so every scan that picks or reports held
// signals goes in priority order.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "types/signal.hpp"

namespace tc::sched {

enum class SignalDisposition : std::uint8_t { Ignore, Observe, Queue, Run, Interrupt, InterruptNow, Dropped };
inline constexpr std::array<std::string_view, 7> kSignalDispositionNames = {
    "ignore", "observe", "queue", "run", "interrupt", "interrupt_now", "dropped"};
std::string_view signal_disposition_name(SignalDisposition d);

// What the queue adds to a signal it holds; its checkpoint record keeps these as they are.
struct QueuedSignalPlainState {
  bool deadline_escalated = false;
  std::vector<std::string> dedupe_keys;  // its own key and those of signals merged into it, each once
  friend bool operator==(const QueuedSignalPlainState&, const QueuedSignalPlainState&) = default;
};

struct QueuedSignal {
  RuntimeSignal signal;
  QueuedSignalPlainState plain;
  friend bool operator==(const QueuedSignal&, const QueuedSignal&) = default;
};
// Where a queued signal's record (sched::QueuedSignalState) keeps each member.
#define TC_QUEUED_SIGNAL_MEMBERS(X)                                                               \
  X(signal, kept("scheduler.queued_signals")) /* its plain members flattened, the words as text */ \
  X(plain, kept("scheduler.queued_signals")) /* QueuedSignalPlainState's members under their keys */

inline constexpr std::size_t kDedupeWindow = 256;

struct SignalPushOutcome {
  std::vector<std::string> expired;
  std::optional<std::string> displaced;
  SignalDisposition disposition = SignalDisposition::Ignore;
  friend bool operator==(const SignalPushOutcome&, const SignalPushOutcome&) = default;
};

// Made by new_signal_queue. Its members are public so that its member table can be checked;
// only the functions below change them.
struct SignalQueue {
  std::uint64_t capacity() const { return capacity_; }
  std::optional<std::uint64_t> ttl_ms() const { return ttl_ms_; }
  bool deadline_escalation() const { return deadline_escalation_; }
  std::size_t depth() const { return held_.size(); }

  SignalPushOutcome push(RuntimeSignal signal, std::uint8_t target_lifecycle, std::uint64_t now_ms);
  std::vector<std::string> expire(std::uint64_t now_ms);
  std::optional<QueuedSignal> pop();
  void clear_dedupe();

  // Copies of the held signals in pop order, and the dedupe window oldest first.
  std::vector<QueuedSignal> held_in_pop_order() const;
  const std::deque<std::string>& dedupe_order() const { return dedupe_order_; }
  bool remembers(std::string_view key) const { return dedupe_set_.contains(std::string(key)); }

  // Restore: holds a signal as it was checkpointed, while below capacity; false otherwise.
  bool restore_held(QueuedSignal held);
  void restore_dedupe_key(std::string key) { record_key(std::move(key)); }

  // Equal settings, equal held signals in the same pop order, and the same dedupe window.
  // The arrival numbers are not compared: they only order entries that tie on everything
  // else, and a restored queue numbers its entries afresh in the same order.
  friend bool operator==(const SignalQueue& a, const SignalQueue& b);

 private:
  // A held signal is shared by the copies of the queue (a restore point copies the whole
  // kernel before every step): an entry is replaced, never edited in place.
  struct Entry {
    Entry(std::shared_ptr<const QueuedSignal> signal, std::uint64_t order) : held(std::move(signal)), arrival(order) {}
    Entry(const Entry&) = default;
    Entry(Entry&&) noexcept = default;
    Entry& operator=(Entry&&) noexcept = default;
    // Assigning the signal an entry already holds leaves its count alone: a restore point
    // copies the queue over its last copy, where most entries are still the same.
    Entry& operator=(const Entry& other) {
      if (held != other.held) held = other.held;
      arrival = other.arrival;
      return *this;
    }

    std::shared_ptr<const QueuedSignal> held;
    std::uint64_t arrival = 0;  // tells entries apart; breaks full ties in arrival order
  };
  // True when a leaves before b.
  struct PopsFirst {
    bool operator()(const Entry& a, const Entry& b) const;
  };
  // Sorted by PopsFirst, a flat array: the queue is small (its capacity), and copying it
  // into the storage of an earlier copy only touches the entries that moved since (equal
  // shared pointers are assigned without touching their counts).
  using Held = std::vector<Entry>;
  void hold(QueuedSignal held);
  // Inserts the entry at its place in pop order.
  void insert(Entry entry);
  // Lowers the coalescing-key count of an entry leaving the queue.
  void uncount(const Entry& entry);
  // Removes the entry, keeping the coalescing-key counts.
  Entry take(Held::iterator it);
  // The signal of an entry taken out of the queue, to change or hand out: moved when no
  // copy of the queue shares it, else copied.
  static QueuedSignal release(Entry entry);
  Held::iterator displacement_candidate();
  void record_key(std::string key);
  void forget_key(const std::string& key);


 public:
  std::uint64_t capacity_ = 0;
  std::optional<std::uint64_t> ttl_ms_;
  bool deadline_escalation_ = false;
  Held held_;  // in pop order
  std::unordered_map<std::string, std::size_t> coalesce_keys_;  // held signals per coalescing key
  std::uint64_t next_arrival_ = 0;
  std::unordered_set<std::string> dedupe_set_;
  std::deque<std::string> dedupe_order_;
};

// Where a checkpoint keeps each member of the queue (util/member_table.hpp).
#define TC_SIGNAL_QUEUE_MEMBERS(X)                                                                          \
  X(capacity_, not_persisted("rebuilt from transition.resolved_config's signal policy"))                    \
  X(ttl_ms_, not_persisted("rebuilt from transition.resolved_config's signal policy"))                      \
  X(deadline_escalation_, not_persisted("rebuilt from transition.resolved_config's signal policy"))         \
  X(held_, kept("scheduler.queued_signals"))                                                                \
  X(coalesce_keys_, not_persisted("recomputed from the held signals"))                                      \
  X(next_arrival_, not_persisted("restarted: a restored queue numbers its entries afresh in the same order")) \
  X(dedupe_set_, not_persisted("recomputed from the dedupe window"))                                        \
  X(dedupe_order_, kept("scheduler.signal_dedupe_keys"))

SignalQueue new_signal_queue(std::uint64_t capacity, std::optional<std::uint64_t> ttl_ms, bool deadline_escalation);
SignalPushOutcome push_signal(SignalQueue& queue, RuntimeSignal signal, std::uint8_t target_lifecycle,
                              std::uint64_t now_ms);
// push_signal at the signal's own timestamp; only the disposition is kept.
SignalDisposition ingest_signal(SignalQueue& queue, RuntimeSignal signal, std::uint8_t target_lifecycle);
std::vector<std::string> expire_signals(SignalQueue& queue, std::uint64_t now_ms);
std::optional<QueuedSignal> pop_signal(SignalQueue& queue);
void clear_signal_dedupe(SignalQueue& queue);

}  // namespace tc::sched
