#include "scheduler/signals/queue.hpp"

#include <algorithm>
#include <limits>

namespace tc::sched {

namespace {

constexpr std::uint8_t kReady = 11;
constexpr std::uint8_t kRunning = 12;
constexpr std::uint8_t kSuspended = 13;
constexpr std::uint8_t kFirstLive = 9;

SignalUrgency raised(SignalUrgency u) {
  return u == SignalUrgency::Critical ? u : static_cast<SignalUrgency>(static_cast<std::uint8_t>(u) + 1);
}

std::uint32_t merged_count(std::uint32_t held, std::uint32_t arriving) {
  std::uint64_t sum = std::uint64_t{std::max<std::uint32_t>(1, held)} + std::max<std::uint32_t>(1, arriving);
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(sum);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::string_view signal_disposition_name(SignalDisposition d) { return kSignalDispositionNames[static_cast<std::size_t>(d)]; }

// True when a leaves after b.
bool SignalQueue::lower(const Entry& a, const Entry& b) {
  const RuntimeSignal& x = a.held.signal;
  const RuntimeSignal& y = b.held.signal;
  if (x.urgency != y.urgency) return x.urgency < y.urgency;
  if (x.timestamp_ms != y.timestamp_ms) return x.timestamp_ms > y.timestamp_ms;
  if (int c = x.id.compare(y.id); c != 0) return c < 0;
  return a.arrival > b.arrival;
}

std::vector<std::size_t> SignalQueue::indexes_in_pop_order() const {
  std::vector<std::size_t> order(heap_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lower(heap_[b], heap_[a]); });
  return order;
}

void SignalQueue::hold(QueuedSignal held) {
  heap_.push_back(Entry{std::move(held), next_arrival_++});
  std::push_heap(heap_.begin(), heap_.end(), &SignalQueue::lower);
}

void SignalQueue::remove_at(std::size_t index) {
  if (index + 1 != heap_.size()) std::swap(heap_[index], heap_.back());
  heap_.pop_back();
  std::make_heap(heap_.begin(), heap_.end(), &SignalQueue::lower);
}

void SignalQueue::record_key(std::string key) {
  if (dedupe_set_.contains(key)) return;
  if (dedupe_order_.size() >= kDedupeWindow) {
    dedupe_set_.erase(dedupe_order_.front());
    dedupe_order_.pop_front();
  }
  dedupe_set_.insert(key);
  dedupe_order_.push_back(std::move(key));
}

void SignalQueue::forget_key(const std::string& key) {
  if (dedupe_set_.erase(key) == 0) return;
  std::erase(dedupe_order_, key);
}

std::vector<std::string> SignalQueue::expire(std::uint64_t now_ms) {
  std::vector<std::string> expired_ids;
  bool changed = false;
  if (ttl_ms_) {
    std::vector<std::size_t> order = indexes_in_pop_order();
    std::vector<bool> gone(heap_.size(), false);
    for (std::size_t i : order) {
      const RuntimeSignal& s = heap_[i].held.signal;
      if (s.timestamp_ms != 0 && now_ms >= saturating_add(s.timestamp_ms, *ttl_ms_)) {
        gone[i] = true;
        expired_ids.push_back(s.id);
        for (const std::string& key : heap_[i].held.dedupe_keys) forget_key(key);
      }
    }
    if (!expired_ids.empty()) {
      std::vector<Entry> kept;
      kept.reserve(heap_.size() - expired_ids.size());
      for (std::size_t i = 0; i < heap_.size(); ++i) {
        if (!gone[i]) kept.push_back(std::move(heap_[i]));
      }
      heap_ = std::move(kept);
      changed = true;
    }
  }
  if (deadline_escalation_) {
    for (Entry& e : heap_) {
      RuntimeSignal& s = e.held.signal;
      if (s.deadline_ms && now_ms >= *s.deadline_ms && !e.held.deadline_escalated) {
        s.urgency = raised(s.urgency);
        e.held.deadline_escalated = true;
        changed = true;
      }
    }
  }
  if (changed) std::make_heap(heap_.begin(), heap_.end(), &SignalQueue::lower);
  return expired_ids;
}

SignalPushOutcome SignalQueue::push(RuntimeSignal signal, std::uint8_t target_lifecycle, std::uint64_t now_ms) {
  SignalPushOutcome outcome;
  outcome.expired = expire(now_ms);
  if (signal.dedupe_key && dedupe_set_.contains(*signal.dedupe_key)) {
    outcome.disposition = SignalDisposition::Ignore;
    return outcome;
  }
  bool escalated = false;
  if (signal.deadline_ms && deadline_escalation_ && now_ms >= *signal.deadline_ms) {
    signal.urgency = raised(signal.urgency);
    escalated = true;
  }
  if (target_lifecycle >= kFirstLive) {
    bool busy = target_lifecycle == kRunning || target_lifecycle == kSuspended;
    std::optional<SignalDisposition> decided;
    switch (signal.urgency) {
      case SignalUrgency::Low: decided = SignalDisposition::Observe; break;
      case SignalUrgency::Normal:
        if (target_lifecycle == kReady) decided = SignalDisposition::Run;
        break;
      case SignalUrgency::High: decided = busy ? SignalDisposition::Interrupt : SignalDisposition::Run; break;
      case SignalUrgency::Critical: decided = busy ? SignalDisposition::InterruptNow : SignalDisposition::Run; break;
    }
    if (decided) {
      if (signal.dedupe_key) record_key(*signal.dedupe_key);
      outcome.disposition = *decided;
      return outcome;
    }
  }
  // Hold: a done target, or a normal signal whose live target is not ready.
  std::optional<std::string> arriving_key = signal.dedupe_key;
  if (signal.coalesce_key) {
    Entry* target = nullptr;
    for (Entry& e : heap_) {
      if (e.held.signal.coalesce_key == signal.coalesce_key && (!target || lower(*target, e))) target = &e;
    }
    if (target) {
      QueuedSignal& held = target->held;
      held.signal.coalesced_count = merged_count(held.signal.coalesced_count, signal.coalesced_count);
      held.signal.urgency = std::max(held.signal.urgency, signal.urgency);
      if (held.signal.deadline_ms && signal.deadline_ms) {
        held.signal.deadline_ms = std::min(*held.signal.deadline_ms, *signal.deadline_ms);
      } else if (signal.deadline_ms) {
        held.signal.deadline_ms = signal.deadline_ms;
      }
      held.deadline_escalated = held.deadline_escalated || escalated;
      if (arriving_key && std::find(held.dedupe_keys.begin(), held.dedupe_keys.end(), *arriving_key) ==
                              held.dedupe_keys.end()) {
        held.dedupe_keys.push_back(*arriving_key);
      }
      std::make_heap(heap_.begin(), heap_.end(), &SignalQueue::lower);
      if (arriving_key) record_key(*arriving_key);
      outcome.disposition = SignalDisposition::Queue;
      return outcome;
    }
  }
  auto queued = [&] {
    QueuedSignal held{std::move(signal), escalated, {}};
    if (arriving_key) held.dedupe_keys.push_back(*arriving_key);
    hold(std::move(held));
    if (arriving_key) record_key(*arriving_key);
    outcome.disposition = SignalDisposition::Queue;
  };
  if (heap_.size() < capacity_) {
    queued();
    return outcome;
  }
  if (heap_.empty()) {
    outcome.disposition = SignalDisposition::Dropped;
    return outcome;
  }
  SignalUrgency lowest = heap_.front().held.signal.urgency;
  for (const Entry& e : heap_) lowest = std::min(lowest, e.held.signal.urgency);
  if (signal.urgency <= lowest) {
    outcome.disposition = SignalDisposition::Dropped;
    return outcome;
  }
  // The candidate: of the least urgent, the latest timestamp, then the greatest id, then
  // the latest arrival.
  std::size_t candidate = heap_.size();
  for (std::size_t i = 0; i < heap_.size(); ++i) {
    const Entry& e = heap_[i];
    if (e.held.signal.urgency != lowest) continue;
    if (candidate == heap_.size()) {
      candidate = i;
      continue;
    }
    const Entry& c = heap_[candidate];
    const RuntimeSignal& x = e.held.signal;
    const RuntimeSignal& y = c.held.signal;
    bool later = x.timestamp_ms != y.timestamp_ms ? x.timestamp_ms > y.timestamp_ms
                 : x.id != y.id                   ? x.id.compare(y.id) > 0
                                                  : e.arrival > c.arrival;
    if (later) candidate = i;
  }
  outcome.displaced = heap_[candidate].held.signal.id;
  for (const std::string& key : heap_[candidate].held.dedupe_keys) forget_key(key);
  remove_at(candidate);
  queued();
  return outcome;
}

std::optional<QueuedSignal> SignalQueue::pop() {
  if (heap_.empty()) return std::nullopt;
  std::pop_heap(heap_.begin(), heap_.end(), &SignalQueue::lower);
  QueuedSignal top = std::move(heap_.back().held);
  heap_.pop_back();
  return top;
}

void SignalQueue::clear_dedupe() {
  dedupe_set_.clear();
  dedupe_order_.clear();
}

std::vector<QueuedSignal> SignalQueue::held_in_pop_order() const {
  std::vector<QueuedSignal> out;
  for (std::size_t i : indexes_in_pop_order()) out.push_back(heap_[i].held);
  return out;
}

bool SignalQueue::restore_held(QueuedSignal held) {
  if (heap_.size() >= capacity_) return false;
  hold(std::move(held));
  return true;
}

SignalQueue new_signal_queue(std::uint64_t capacity, std::optional<std::uint64_t> ttl_ms, bool deadline_escalation) {
  return SignalQueue(capacity, ttl_ms, deadline_escalation);
}

SignalPushOutcome push_signal(SignalQueue& queue, RuntimeSignal signal, std::uint8_t target_lifecycle,
                              std::uint64_t now_ms) {
  return queue.push(std::move(signal), target_lifecycle, now_ms);
}

SignalDisposition ingest_signal(SignalQueue& queue, RuntimeSignal signal, std::uint8_t target_lifecycle) {
  std::uint64_t now = signal.timestamp_ms;
  return queue.push(std::move(signal), target_lifecycle, now).disposition;
}

std::vector<std::string> expire_signals(SignalQueue& queue, std::uint64_t now_ms) { return queue.expire(now_ms); }

std::optional<QueuedSignal> pop_signal(SignalQueue& queue) { return queue.pop(); }

void clear_signal_dedupe(SignalQueue& queue) { queue.clear_dedupe(); }

}  // namespace tc::sched
