// The runtime's account of the host's durable journal: the operation it is bound to, the
// genesis and the head, the tail of records no acknowledged checkpoint covers yet with its
// bounds, and the transition bookkeeping every committed step changes (lifecycle, terminal,
// pending and resolved effects, launch tokens, accepted inputs and cancellation, committed
// plans and records). Besides the removal of tail entries by a checkpoint acknowledgement
// and its replacement as a whole by a restore, the view changes only by
// `apply_committed_step`.
#pragma once

#include <cstdint>
#include <cstddef>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/kernel/wire/config/shared_config.hpp"
#include "runtime/kernel/wire/config/types.hpp"
#include "runtime/kernel/wire/effect/focus.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/effect/terminal.hpp"
#include "runtime/kernel/wire/input/normalized.hpp"
#include "runtime/kernel/wire/journal/kernel_record.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "runtime/kernel/wire/state/transition.hpp"
#include "runtime/kernel/wire/transaction/entry_log.hpp"

namespace tc::transaction {

using config::TailBounds;
using wire::KernelFault;
using wire::KernelRecord;

// The last committed record.
struct JournalHead {
  wire::OperationId operation_id;
  wire::Digest record_digest;
  std::uint64_t step_seq = 0;
  friend bool operator==(const JournalHead&, const JournalHead&) = default;
};

// One committed record of the tail.
struct JournalTailEntry {
  input::NormalizedInput input;
  wire::Digest record_digest;
  std::uint64_t step_seq = 0;
  std::uint64_t size = 0;  // bytes of the record's canonical form
  friend bool operator==(const JournalTailEntry&, const JournalTailEntry&) = default;
};

// The tail usage: the number of entries and the sum of their sizes.
struct TailUsage {
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const TailUsage&, const TailUsage&) = default;
};

// The committed records since the last acknowledged checkpoint, oldest first. The byte
// total is kept beside the entries so that measuring the tail does not walk it.
class JournalTail {
 public:
  using const_iterator = std::deque<JournalTailEntry>::const_iterator;

  void push_back(JournalTailEntry entry) {
    bytes_ += entry.size;
    entries_.push_back(std::move(entry));
  }
  // The same, the input moved once, straight into its place.
  void push_back(input::NormalizedInput&& input, const wire::Digest& record_digest, std::uint64_t step_seq, std::uint64_t size) {
    JournalTailEntry& entry = entries_.emplace_back();
    entry.input = std::move(input);
    entry.record_digest = record_digest;
    entry.step_seq = step_seq;
    entry.size = size;
    bytes_ += size;
  }
  void pop_front() {
    bytes_ -= entries_.front().size;
    entries_.pop_front();
  }
  const JournalTailEntry& front() const { return entries_.front(); }
  const JournalTailEntry& back() const { return entries_.back(); }
  bool empty() const { return entries_.empty(); }
  std::uint64_t size() const { return entries_.size(); }
  std::uint64_t bytes() const { return bytes_; }
  TailUsage usage() const { return TailUsage{size(), bytes_}; }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  friend bool operator==(const JournalTail&, const JournalTail&) = default;

 private:
  std::deque<JournalTailEntry> entries_;
  std::uint64_t bytes_ = 0;
};

// The advice a commit carries when its entry takes the tail from strictly below all four
// bounds to at or above one of them.
struct CheckpointAdvice {
  std::uint64_t through_step_seq = 0;
  TailUsage usage;
  TailBounds bounds;
  friend bool operator==(const CheckpointAdvice&, const CheckpointAdvice&) = default;
};

// The default configuration's tail bounds: 512 and 2048 records, 4 MiB and 16 MiB.
TailBounds default_tail_bounds();

// A committed step's plan and record, made once by prepare and shared, never edited, by the
// prepared outcome, the candidate and the journal view.
using SharedPlannedStep = std::shared_ptr<const obs::PlannedStep>;
using SharedKernelRecord = std::shared_ptr<const KernelRecord>;
// A pending effect, never edited: one a committed step published points into that step's
// shared plan (an aliasing pointer), so nothing of the plan is copied.
using SharedKernelEffect = std::shared_ptr<const effect::KernelEffect>;

// The pending effects, ordered by the bytes of their ids (steps, projections and
// checkpoints see them in that order). They are few, so they are kept in one sorted
// vector; each is keyed by its own id's text, which lives as long as the effect.
class PendingEffects {
 public:
  // What iteration yields: the effect's id and the effect.
  struct Entry {
    std::string_view first;
    const effect::KernelEffect& second;
  };
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;
    struct Arrow {
      Entry entry;
      const Entry* operator->() const { return &entry; }
    };

    const_iterator() = default;
    explicit const_iterator(std::vector<SharedKernelEffect>::const_iterator at) : at_(at) {}
    Entry operator*() const { return Entry{(*at_)->effect_id.text(), **at_}; }
    Arrow operator->() const { return Arrow{**this}; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    std::vector<SharedKernelEffect>::const_iterator at_;
  };
  using iterator = const_iterator;

  // Adds the effect under its id, replacing one with the same id.
  void insert_or_assign(SharedKernelEffect effect);
  // A copy of the effect, held on its own.
  void insert_or_assign(const effect::KernelEffect& effect) { insert_or_assign(std::make_shared<const effect::KernelEffect>(effect)); }
  void erase(std::string_view effect_id);
  void clear() { effects_.clear(); }

  // The effect with exactly this id, or null.
  const effect::KernelEffect* find(std::string_view effect_id) const;
  bool contains(std::string_view effect_id) const { return find(effect_id) != nullptr; }
  // The effect with this id, which must be pending.
  const effect::KernelEffect& at(std::string_view effect_id) const;
  std::size_t size() const { return effects_.size(); }
  bool empty() const { return effects_.empty(); }
  const_iterator begin() const { return const_iterator(effects_.begin()); }
  const_iterator end() const { return const_iterator(effects_.end()); }

  // Equal ids and equal effects, in order.
  friend bool operator==(const PendingEffects& a, const PendingEffects& b);

 private:
  std::vector<SharedKernelEffect>::const_iterator lower_bound(std::string_view effect_id) const;

  std::vector<SharedKernelEffect> effects_;  // ascending by the id's bytes, ids unique
};

// The key of a committed record: its operation id and input id.
// In the index, the key views the ids of the record it keeps (keep_committed_record puts
// records in), so that a commit copies neither id.
using CommittedRecordKey = std::pair<std::string_view, std::string_view>;
struct CommittedRecordKeyHash {
  std::size_t operator()(const CommittedRecordKey& key) const noexcept {
    const std::size_t a = std::hash<std::string_view>{}(key.first);
    const std::size_t b = std::hash<std::string_view>{}(key.second);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

using CommittedRecords = std::unordered_map<CommittedRecordKey, SharedKernelRecord, CommittedRecordKeyHash>;

// Keeps `record` under its operation and input ids, replacing a record with the same ids.
void keep_committed_record(CommittedRecords& records, SharedKernelRecord record);

struct JournalView {
  std::optional<wire::OperationId> operation;
  std::optional<wire::Digest> genesis_digest;
  std::optional<JournalHead> head;
  JournalTail tail;
  TailBounds tail_bounds = default_tail_bounds();
  // The configuration the genesis record froze (a later configure_operation replaces it);
  // shared with the steps planned against it.
  config::SharedConfig resolved_config;
  effect::OperationLifecycle lifecycle = effect::OperationLifecycle::Created;
  std::optional<effect::KernelTerminal> terminal;  // never replaced once present
  std::uint64_t last_observed_at_ms = 0;
  std::optional<state::AcceptedCancellationState> accepted_cancellation;
  PendingEffects pending_effects;
  // These grow with the journal: each entry is kept as the canonical text a checkpoint lists
  // it by (ordered by the key's bytes), looked up hashed by its effect id, token or input id.
  KeyedEntries<state::ResolvedEffectState> resolved_effects;
  KeyedEntries<state::LaunchTokenState> launch_tokens;  // with the publishing step
  // The effects the kernel withdrew, by effect id (few: an interrupt's or a workflow's end).
  std::map<std::string, state::WithdrawnEffectState, std::less<>> withdrawn_effects;
  // Beside each accepted input an acknowledged checkpoint covers, the digest of its input:
  // all that is kept of a step once its plan and record are let go, so that the same input
  // id with another payload is still refused.
  KeyedEntries<state::AcceptedInputState> accepted_inputs;
  // Every committed step, looked up by id only, hashed for the same reason.
  std::unordered_map<std::string, SharedPlannedStep> committed_plans;                                  // by input id
  CommittedRecords committed_records;  // (operation, input)
  // The last step the checkpoint this runtime was rebuilt from, or the last one it
  // acknowledged, covers; set by a restore and by an acknowledgement.
  std::optional<std::uint64_t> checkpoint_coverage;
};

// What applying one committed step reports: its advice, if it crossed a bound, and its step.
struct AppliedStep {
  std::optional<CheckpointAdvice> advice;
  std::uint64_t step_seq = 0;
};

// Folds one committed record into the view. A second terminal is invalid_lifecycle "this
// operation has already committed a terminal"; an outcome or cancel command without a
// canonical form is malformed_envelope. A failure leaves the changes made before it.
Result<AppliedStep, KernelFault> apply_committed_step(JournalView& view, const KernelRecord& record,
                                                      const obs::PlannedStep& planned_step, const input::NormalizedInput& input,
                                                      std::uint64_t record_length);
// The same, keeping the step's own record, plan and input instead of copies of them. A
// resolution's outcome digest that the caller already computed is taken as given.
Result<AppliedStep, KernelFault> apply_committed_step(JournalView& view, SharedKernelRecord record,
                                                      SharedPlannedStep planned_step, input::NormalizedInput&& input,
                                                      std::uint64_t record_length,
                                                      std::optional<wire::Digest> outcome_digest = std::nullopt);

// The configuration a step is planned against: a configure_operation brings its own, every
// other input shares the one the view froze (none before genesis).
config::SharedConfig step_configuration(const JournalView& view, const input::NormalizedInput& input);

// The lifecycle as the runtime's messages write it: "Created", "Configured", ...
std::string_view lifecycle_display_name(effect::OperationLifecycle lifecycle);

}  // namespace tc::transaction
