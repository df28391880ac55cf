/*
 * Keeps the signals an operation cannot act on yet in a bounded queue sorted in pop order, and
 * decides for each push whether the signal is ignored, acted on now, held or dropped. A push first
 * expires held signals by TTL and raises those past their deadline, then checks the dedupe window,
 * then decides from urgency and the target's lifecycle. Held signals with the same coalesce key
 * merge into one entry; a full queue displaces its last-popping entry for a more urgent arrival.
 * Each entry is a shared QueuedSignal plus an arrival number, and a per-key count of held coalesce
 * keys is kept in step with every insertion and removal.
 */
#include "scheduler/signals/queue.hpp"

#include <algorithm>
#include <limits>

#include "util/member_table.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

namespace {

constexpr std::uint8_t kReady = 11;
constexpr std::uint8_t kRunning = 12;
constexpr std::uint8_t kSuspended = 13;
constexpr std::uint8_t kFirstLive = 9;

SignalUrgency raised(SignalUrgency u) {
  // One step up the urgency order; Critical stays Critical, so a signal escalated twice never goes
  // past the top.
  return u == SignalUrgency::Critical ? u : static_cast<SignalUrgency>(static_cast<std::uint8_t>(u) + 1);
}

std::uint32_t merged_count(std::uint32_t held, std::uint32_t arriving) {
  // A count of zero counts as one signal, so held 0 and arriving 0 give 2, and held 3 and arriving
  // 1 give 4.
  return saturating_add(std::max<std::uint32_t>(1, held), std::max<std::uint32_t>(1, arriving));
}

}  // namespace

TC_CHECK_MEMBER_TABLE(SignalQueue, TC_SIGNAL_QUEUE_MEMBERS)
TC_CHECK_MEMBER_TABLE(QueuedSignal, TC_QUEUED_SIGNAL_MEMBERS)

bool operator==(const SignalQueue& a, const SignalQueue& b) {
  auto same_held = [](const SignalQueue::Entry& x, const SignalQueue::Entry& y) {
    // Entries sharing one object are equal at once; otherwise their signals are compared by value,
    // and arrival numbers are not compared.
    return x.held == y.held || *x.held == *y.held;
  };
  return a.capacity_ == b.capacity_ && a.ttl_ms_ == b.ttl_ms_ && a.deadline_escalation_ == b.deadline_escalation_ &&
         std::equal(a.held_.begin(), a.held_.end(), b.held_.begin(), b.held_.end(), same_held) &&
         a.coalesce_keys_ == b.coalesce_keys_ && a.dedupe_order_ == b.dedupe_order_ && a.dedupe_set_ == b.dedupe_set_;
}

// Indexes the name table by the enum's value, so the table must follow the enum's order.
std::string_view signal_disposition_name(SignalDisposition d) { return kSignalDispositionNames[static_cast<std::size_t>(d)]; }

bool SignalQueue::PopsFirst::operator()(const Entry& a, const Entry& b) const {
  const RuntimeSignal& x = a.held->signal;
  const RuntimeSignal& y = b.held->signal;
  // More urgent pops first, then the earlier timestamp, then the greater id, and the arrival
  // number breaks the last tie.
  if (x.urgency != y.urgency) return x.urgency > y.urgency;
  if (x.plain.timestamp_ms != y.plain.timestamp_ms) return x.plain.timestamp_ms < y.plain.timestamp_ms;
  if (int c = x.id.compare(y.id); c != 0) return c > 0;
  return a.arrival < b.arrival;
}

void SignalQueue::hold(QueuedSignal held) {
  // Counting the key here lets push find a coalescing partner without scanning the held entries.
  if (held.signal.plain.coalesce_key) ++coalesce_keys_[*held.signal.plain.coalesce_key];
  insert(Entry{std::make_shared<QueuedSignal>(std::move(held)), next_arrival_++});
}

void SignalQueue::insert(Entry entry) {
  // Arrivals are unique, so no two entries are equivalent and the place is exact.
  auto at = std::upper_bound(held_.begin(), held_.end(), entry, PopsFirst{});
  // The vector stays sorted so the front pops first and the back is the least urgent, latest
  // entry.
  held_.insert(at, std::move(entry));
}

void SignalQueue::uncount(const Entry& entry) {
  if (const auto& key = entry.held->signal.plain.coalesce_key) {
    auto count = coalesce_keys_.find(*key);
    // The key is dropped from the map at zero, so contains() means at least one held entry carries
    // it.
    if (count != coalesce_keys_.end() && --count->second == 0) coalesce_keys_.erase(count);
  }
}

SignalQueue::Entry SignalQueue::take(Held::iterator it) {
  uncount(*it);
  Entry entry = std::move(*it);
  held_.erase(it);
  return entry;
}

QueuedSignal SignalQueue::release(Entry entry) {
  // Every entry is made by hold() as a non-const object, so the sole owner may move it out.
  if (entry.held.use_count() == 1) return std::move(const_cast<QueuedSignal&>(*entry.held));
  return *entry.held;
}

// Of the least urgent, the latest timestamp, then the greatest id, then the latest arrival.
// The least urgent with the latest timestamp sit at the end of the pop order, greater ids
// first and earlier arrivals first within an id.
SignalQueue::Held::iterator SignalQueue::displacement_candidate() {
  // Callers only use this on a full, non-empty queue; an empty one would make prev(end) invalid.
  auto last = std::prev(held_.end());
  auto same_group = [](const Entry& a, const Entry& b) {
    return a.held->signal.urgency == b.held->signal.urgency &&
           a.held->signal.plain.timestamp_ms == b.held->signal.plain.timestamp_ms;
  };
  auto first = last;
  while (first != held_.begin() && same_group(*std::prev(first), *last)) --first;
  auto candidate = first;
  while (std::next(candidate) != held_.end() && std::next(candidate)->held->signal.id == first->held->signal.id) {
    ++candidate;
  }
  return candidate;
}

void SignalQueue::record_key(std::string key) {
  // A key already in the window is not recorded again and keeps its place, so it is still evicted
  // by age of first recording.
  if (dedupe_set_.contains(key)) return;
  // The window is a FIFO of kDedupeWindow keys; once it is full the oldest key leaves the set
  // before the new one enters.
  if (dedupe_order_.size() >= kDedupeWindow) {
    dedupe_set_.erase(dedupe_order_.front());
    dedupe_order_.pop_front();
  }
  dedupe_set_.insert(key);
  dedupe_order_.push_back(std::move(key));
}

void SignalQueue::forget_key(const std::string& key) {
  if (dedupe_set_.erase(key) == 0) return;
  // A linear erase from the order list, done only when the set held the key.
  std::erase(dedupe_order_, key);
}

std::vector<std::string> SignalQueue::expire(std::uint64_t now_ms) {
  std::vector<std::string> expired_ids;
  // Both passes go in pop order and close the gaps the entries they take leave in one sweep.
  if (ttl_ms_) {
    auto kept = held_.begin();
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      const RuntimeSignal& s = it->held->signal;
      // A timestamp of zero never expires; with timestamp 1000 and a TTL of 500 the signal expires
      // at now 1500, and the add saturates instead of wrapping.
      if (s.plain.timestamp_ms != 0 && now_ms >= saturating_add(s.plain.timestamp_ms, *ttl_ms_)) {
        expired_ids.push_back(s.id);
        // An expired signal's dedupe keys leave the window, so the same signal may be accepted
        // again later.
        for (const std::string& key : it->held->plain.dedupe_keys) forget_key(key);
        uncount(*it);
        it->held.reset();
      } else {
        if (kept != it) *kept = std::move(*it);
        ++kept;
      }
    }
    held_.erase(kept, held_.end());
  }
  if (deadline_escalation_) {
    std::vector<Entry> raised_entries;
    auto kept = held_.begin();
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      const QueuedSignal& h = *it->held;
      // A signal is raised once at most: the escalated flag keeps a later pass from raising it
      // again.
      if (h.signal.plain.deadline_ms && now_ms >= *h.signal.plain.deadline_ms && !h.plain.deadline_escalated) {
        raised_entries.push_back(std::move(*it));
      } else {
        if (kept != it) *kept = std::move(*it);
        ++kept;
      }
    }
    held_.erase(kept, held_.end());
    for (Entry& e : raised_entries) {
      const std::uint64_t arrival = e.arrival;
      QueuedSignal h = release(std::move(e));
      h.signal.urgency = raised(h.signal.urgency);
      h.plain.deadline_escalated = true;
      // Re-inserted with its old arrival number so ties keep the order they had, at its new
      // urgency position.
      insert(Entry{std::make_shared<QueuedSignal>(std::move(h)), arrival});
    }
  }
  return expired_ids;
}

SignalPushOutcome SignalQueue::push(RuntimeSignal signal, std::uint8_t target_lifecycle, std::uint64_t now_ms) {
  SignalPushOutcome outcome;
  // Expiry comes first, so a signal that has just expired frees its dedupe keys and its room
  // before the checks below.
  outcome.expired = expire(now_ms);
  if (signal.plain.dedupe_key && dedupe_set_.contains(*signal.plain.dedupe_key)) {
    outcome.disposition = SignalDisposition::Ignore;
    return outcome;
  }
  bool escalated = false;
  // An arriving signal already past its deadline is raised before the decision, and the flag
  // follows it if it is held.
  if (signal.plain.deadline_ms && deadline_escalation_ && now_ms >= *signal.plain.deadline_ms) {
    signal.urgency = raised(signal.urgency);
    escalated = true;
  }
  if (target_lifecycle >= kFirstLive) {
    // Any other live lifecycle counts as not busy, so High and Critical run there.
    bool busy = target_lifecycle == kRunning || target_lifecycle == kSuspended;
    std::optional<SignalDisposition> decided;
    switch (signal.urgency) {
      case SignalUrgency::Low: decided = SignalDisposition::Observe; break;
      case SignalUrgency::Normal:
        // A Normal signal runs only on a ready target; otherwise it falls through and is held.
        if (target_lifecycle == kReady) decided = SignalDisposition::Run;
        break;
      case SignalUrgency::High: decided = busy ? SignalDisposition::Interrupt : SignalDisposition::Run; break;
      case SignalUrgency::Critical: decided = busy ? SignalDisposition::InterruptNow : SignalDisposition::Run; break;
    }
    if (decided) {
      // Only an acted-on signal records its dedupe key here; held ones record theirs below, and
      // ignored or dropped ones record none.
      if (signal.plain.dedupe_key) record_key(*signal.plain.dedupe_key);
      outcome.disposition = *decided;
      return outcome;
    }
  }
  // Hold: a done target, or a normal signal whose live target is not ready.
  std::optional<std::string> arriving_key = signal.plain.dedupe_key;
  // Coalescing merges into an existing entry and never grows the queue, so it goes ahead even when
  // the queue is full.
  if (signal.plain.coalesce_key && coalesce_keys_.contains(*signal.plain.coalesce_key)) {
    auto target = held_.begin();
    while (target->held->signal.plain.coalesce_key != signal.plain.coalesce_key) ++target;
    // take() uncounts the key; it is counted again just before the merged entry goes back in.
    Entry merged = take(target);
    const std::uint64_t arrival = merged.arrival;
    QueuedSignal held = release(std::move(merged));
    // The merged entry keeps the higher urgency, the earlier deadline, the escalated flag of
    // either, and the union of dedupe keys.
    held.signal.plain.coalesced_count = merged_count(held.signal.plain.coalesced_count, signal.plain.coalesced_count);
    held.signal.urgency = std::max(held.signal.urgency, signal.urgency);
    if (held.signal.plain.deadline_ms && signal.plain.deadline_ms) {
      held.signal.plain.deadline_ms = std::min(*held.signal.plain.deadline_ms, *signal.plain.deadline_ms);
    } else if (signal.plain.deadline_ms) {
      held.signal.plain.deadline_ms = signal.plain.deadline_ms;
    }
    held.plain.deadline_escalated = held.plain.deadline_escalated || escalated;
    if (arriving_key &&
        std::find(held.plain.dedupe_keys.begin(), held.plain.dedupe_keys.end(), *arriving_key) ==
            held.plain.dedupe_keys.end()) {
      held.plain.dedupe_keys.push_back(*arriving_key);
    }
    if (held.signal.plain.coalesce_key) ++coalesce_keys_[*held.signal.plain.coalesce_key];
    // The merged entry keeps the held entry's arrival, so among ties it pops where the held one
    // did.
    insert(Entry{std::make_shared<QueuedSignal>(std::move(held)), arrival});
    if (arriving_key) record_key(*arriving_key);
    outcome.disposition = SignalDisposition::Queue;
    return outcome;
  }
  auto queued = [&] {
    QueuedSignal held{std::move(signal), {escalated, {}}};
    if (arriving_key) held.plain.dedupe_keys.push_back(*arriving_key);
    hold(std::move(held));
    if (arriving_key) record_key(*arriving_key);
    outcome.disposition = SignalDisposition::Queue;
  };
  if (held_.size() < capacity_) {
    queued();
    return outcome;
  }
  // With zero capacity, or an arrival no more urgent than the back entry, the arrival is dropped
  // and the queue is unchanged.
  if (held_.empty() || signal.urgency <= held_.back().held->signal.urgency) {
    outcome.disposition = SignalDisposition::Dropped;
    return outcome;
  }
  auto candidate = displacement_candidate();
  outcome.displaced = candidate->held->signal.id;
  // The displaced signal's dedupe keys leave the window, so it may be sent again.
  for (const std::string& key : candidate->held->plain.dedupe_keys) forget_key(key);
  take(candidate);
  queued();
  return outcome;
}

std::optional<QueuedSignal> SignalQueue::pop() {
  if (held_.empty()) return std::nullopt;
  // The front entry is the first in pop order; its coalesce key is uncounted by take().
  return release(take(held_.begin()));
}

void SignalQueue::clear_dedupe() {
  dedupe_set_.clear();
  dedupe_order_.clear();
}

std::vector<QueuedSignal> SignalQueue::held_in_pop_order() const {
  std::vector<QueuedSignal> out;
  out.reserve(held_.size());
  for (const Entry& e : held_) out.push_back(*e.held);
  return out;
}

bool SignalQueue::restore_held(QueuedSignal held) {
  // Restoring skips expiry, dedupe and coalescing and gets a fresh arrival number, so ties pop in
  // restore order.
  if (held_.size() >= capacity_) return false;
  hold(std::move(held));
  return true;
}

SignalQueue new_signal_queue(std::uint64_t capacity, std::optional<std::uint64_t> ttl_ms, bool deadline_escalation) {
  SignalQueue queue;
  queue.capacity_ = capacity;
  queue.ttl_ms_ = ttl_ms;
  queue.deadline_escalation_ = deadline_escalation;
  return queue;
}

SignalPushOutcome push_signal(SignalQueue& queue, RuntimeSignal signal, std::uint8_t target_lifecycle,
                              std::uint64_t now_ms) {
  return queue.push(std::move(signal), target_lifecycle, now_ms);
}

SignalDisposition ingest_signal(SignalQueue& queue, RuntimeSignal signal, std::uint8_t target_lifecycle) {
  // The arriving signal's own timestamp serves as now, so held signals expire relative to it.
  std::uint64_t now = signal.plain.timestamp_ms;
  return queue.push(std::move(signal), target_lifecycle, now).disposition;
}

std::vector<std::string> expire_signals(SignalQueue& queue, std::uint64_t now_ms) { return queue.expire(now_ms); }

std::optional<QueuedSignal> pop_signal(SignalQueue& queue) { return queue.pop(); }

void clear_signal_dedupe(SignalQueue& queue) { queue.clear_dedupe(); }

}  // namespace tc::sched
