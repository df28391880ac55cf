/*
 * Converts stored queued signals into queue entries and reinstalls them together with the
 * committed dedupe keys. restore_queued_signal maps the source, type and urgency words and copies
 * the plain parts. restore_signal_queue checks the keys and entries against each other and against
 * capacity. It then fills a fresh queue that keeps the old queue's capacity, ttl and escalation,
 * and swaps it in only at the end, so a refusal leaves the original queue unchanged.
 */
#include "runtime/kernel/wire/driver/restore/signal_queue.hpp"

#include <algorithm>
#include <set>

#include "runtime/kernel/wire/driver/restore/incompatible.hpp"
#include "runtime/kernel/wire/driver/restore/words.hpp"
#include "util/invariant.hpp"

namespace tc::driver {

// A zero coalesced count is refused before any word is matched.
Result<sched::QueuedSignal, wire::KernelFault> restore_queued_signal(const sched::QueuedSignalState& state) {
  if (state.signal_plain.coalesced_count == 0) {
    return Err{checkpoint_incompatible("queued signal " + state.signal_id.text() + " carries a zero coalesced count")};
  }
  std::optional<SignalSource> source = match_word<SignalSource>(kSignalSourceNames, state.source);
  if (!source) return Err{checkpoint_incompatible("queued signal carries unknown source " + state.source)};
  std::optional<SignalType> type = match_word<SignalType>(kSignalTypeNames, state.signal_type);
  if (!type) return Err{checkpoint_incompatible("queued signal carries unknown type " + state.signal_type)};
  std::optional<SignalUrgency> urgency = match_word<SignalUrgency>(kSignalUrgencyNames, state.urgency);
  if (!urgency) return Err{checkpoint_incompatible("queued signal carries unknown urgency " + state.urgency)};

  sched::QueuedSignal out;
  RuntimeSignal& s = out.signal;
  s.id = state.signal_id.text();
  s.source = *source;
  s.signal_type = *type;
  s.urgency = *urgency;
  s.plain = state.signal_plain;
  out.plain = state.plain;
  return out;
}

Status<std::string> restore_signal_queue(sched::SignalQueue& queue, std::vector<sched::QueuedSignal> entries,
                                         const std::vector<std::string>& committed_keys) {
  // There must be no more committed keys than the dedupe window holds, and no key may appear
  // twice.
  if (committed_keys.size() > sched::kDedupeWindow) {
    return Err{"checkpoint carries " + std::to_string(committed_keys.size()) + " signal dedupe keys for capacity " +
               std::to_string(sched::kDedupeWindow)};
  }
  std::set<std::string> committed;
  for (const std::string& key : committed_keys) {
    if (!committed.insert(key).second) return Err{"checkpoint carries duplicate signal dedupe key " + key};
  }
  std::set<std::string> held_keys;
  // A signal's primary key must be among its entry's own keys. Each own key must be committed and
  // belong to only one entry. For example, with committed {k1, k2}, two entries both owning k1 are
  // refused. A committed key held by no entry is accepted.
  for (const sched::QueuedSignal& entry : entries) {
    const std::string& id = entry.signal.id;
    const std::vector<std::string>& own = entry.plain.dedupe_keys;
    if (const std::optional<std::string>& primary = entry.signal.plain.dedupe_key) {
      if (std::find(own.begin(), own.end(), *primary) == own.end()) {
        return Err{"queued signal " + id + " omits its primary dedupe key " + *primary};
      }
    }
    for (const std::string& key : own) {
      if (!committed.contains(key)) return Err{"queued signal " + id + " carries uncommitted dedupe key " + key};
      if (!held_keys.insert(key).second) return Err{"signal dedupe key " + key + " belongs to more than one queue entry"};
    }
  }
  // Capacity is checked only after every key check has passed.
  if (entries.size() > queue.capacity()) {
    return Err{"checkpoint carries " + std::to_string(entries.size()) + " queued signals for capacity " +
               std::to_string(queue.capacity())};
  }
  // Ids are not unique in a queue: two deliveries of one signal id are both held.
  sched::SignalQueue fresh = sched::new_signal_queue(queue.capacity(), queue.ttl_ms(), queue.deadline_escalation());
  // Each restore_held is expected to succeed, since the count was checked against the same
  // capacity.
  for (sched::QueuedSignal& entry : entries) {
    const bool held = fresh.restore_held(std::move(entry));
    TC_INVARIANT(held, "entries within the checked capacity are all held");
  }
  // Committed keys are restored in their stored order, after the entries.
  for (const std::string& key : committed_keys) fresh.restore_dedupe_key(key);
  // The live queue is replaced only here, after every check has passed.
  queue = std::move(fresh);
  return Ok{};
}

}  // namespace tc::driver
