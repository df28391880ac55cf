/*
 * Checks each checkpoint blob against the journal's readable records for the checkpoint's own
 * operation. check_checkpoint decodes the blob and wraps that operation's records in a
 * SegmentSteps view. In strict mode it runs one strict replay and hands that same outcome to both
 * the anchor rule (C5a) and the launch-ledger rule (C5b). The strict replay first folds the
 * records up to the base step on a fresh runtime to re-derive a checkpoint. It then replays the
 * records above the covered step on a runtime seeded from the supplied checkpoint.
 * run_checkpoint_checks loops over the blobs and tallies decoded and unparseable ones.
 */
#include "verifiable/checkpoint_checks.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/reader.hpp"
#include "runtime/kernel/wire/driver/projection/kernel_state.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"
#include "util/invariant.hpp"
#include "verifiable/chain.hpp"
#include "verifiable/replay_support.hpp"

namespace tc::verifiable {

namespace {

using checkpoint::CheckpointCandidate;

// The strict replay of one checkpoint: skipped (text is the reason), faulted (text is the
// fault) or completed with the re-derived checkpoint and the restore ladder's result.
struct StrictReplayOutcome {
  // text is the skip reason or the fault, according to kind. derived and ladder_fault are only
  // filled for a Completed outcome.
  enum class Kind : std::uint8_t { Skipped, Faulted, Completed } kind = Kind::Skipped;
  std::string text;
  std::optional<checkpoint::CheckpointProjection> derived;
  std::optional<std::string> ladder_fault;
  // The number of records the restore ladder replayed, used only in the C5a pass message.
  std::uint64_t records_above = 0;

  static StrictReplayOutcome skipped(std::string reason) { return with(Kind::Skipped, std::move(reason)); }
  static StrictReplayOutcome faulted(std::string fault) { return with(Kind::Faulted, std::move(fault)); }

 private:
  // Sets only kind and text, leaving derived empty. completed_replay dereferences derived only for
  // Completed outcomes, which run_strict_replay builds directly.
  static StrictReplayOutcome with(Kind kind, std::string text) {
    StrictReplayOutcome out;
    out.kind = kind;
    out.text = std::move(text);
    return out;
  }
};

// The operation's readable records: the first record of each step, in journal order.
class SegmentSteps {
 public:
  // Keeps a reference to `records`, so that vector must outlive this view and stay unmodified, or
  // the stored pointers dangle. try_emplace never replaces an entry, so a later duplicate record
  // at a step is ignored by at().
  explicit SegmentSteps(const std::vector<wire::KernelRecord>& records) : records_(records) {
    for (const wire::KernelRecord& record : records) first_.try_emplace(record.step_seq, &record);
  }
  // Returns null when no readable record carries that step.
  const wire::KernelRecord* at(std::uint64_t step) const {
    auto it = first_.find(step);
    return it == first_.end() ? nullptr : it->second;
  }
  // Whether every step from 0 through `through` has a record. Tested by counting distinct
  // steps, so a covered step beyond the number of records answers at once and no step
  // arithmetic wraps.
  bool holds_unbroken_run_through(std::uint64_t through) const {
    // Fewer distinct steps than through+1 cannot cover 0..through. Example: steps {0,1,3} and
    // through=2 pass this test (2<3), but only 0 and 1 count below, and 2 != 3 gives false.
    if (through >= first_.size()) return false;
    std::uint64_t covered = 0;
    for (const auto& [step, record] : first_)
      if (step <= through) ++covered;
    // Map keys are distinct, so exactly through+1 keys at or below `through` means none is
    // missing.
    return covered == through + 1;
  }
  // The records whose step passes `keep`, in ascending step order (journal order within a step).
  template <class Keep>
  std::vector<wire::KernelRecord> select(Keep keep) const {
    // Iterates every record, not only the first per step, so duplicates at a step are copied too.
    std::vector<wire::KernelRecord> out;
    for (const wire::KernelRecord& record : records_)
      if (keep(record.step_seq)) out.push_back(record);
    std::stable_sort(out.begin(), out.end(),
                     [](const wire::KernelRecord& a, const wire::KernelRecord& b) { return a.step_seq < b.step_seq; });
    return out;
  }

 private:
  const std::vector<wire::KernelRecord>& records_;
  std::unordered_map<std::uint64_t, const wire::KernelRecord*> first_;
};

// Skips, rather than faults, when the records cannot reach back to genesis. The run check covers 0
// through through_step_seq, while the replayed prefix stops at base_step_seq. Faults from the
// prefix replay, the candidate build or the decode make the whole outcome Faulted. A ladder fault
// does not.
StrictReplayOutcome run_strict_replay(const checkpoint::CheckpointProjection& checkpoint, const SegmentSteps* segment) {
  using Kind = StrictReplayOutcome::Kind;
  const CheckpointCandidate& c = checkpoint.body;
  if (segment == nullptr) return StrictReplayOutcome::skipped("the journal holds no segment for this operation");
  if (!segment->holds_unbroken_run_through(c.through_step_seq))
    return StrictReplayOutcome::skipped("the journal does not hold an unbroken record run from step 0 through " +
                               std::to_string(c.through_step_seq) +
                               " (pruned prefix or partial copy); the re-plan replay cannot start at genesis");

  // Every record at or below the base step, duplicates included, in step order.
  const std::vector<wire::KernelRecord> prefix = segment->select([&](std::uint64_t s) { return s <= c.base_step_seq; });
  // A null checkpoint, unlike the ladder call below, asks for a replay that starts from the prefix
  // alone.
  auto replayed = replay_on_new_runtime(nullptr, prefix);
  if (!replayed) return StrictReplayOutcome::faulted(fault_text(replayed.error()));
  const transaction::CanonicalRuntime& runtime = replayed.value();
  auto candidate = checkpoint::build_checkpoint_candidate(runtime, driver::project_kernel_state(runtime.driver));
  if (!candidate) return StrictReplayOutcome::faulted(fault_text(candidate.error()));
  // The candidate is round-tripped through its bytes, so the derived projection comes from the
  // same reader as the supplied checkpoint.
  auto derived = checkpoint::read_checkpoint_projection(candidate.value().checkpoint_bytes);
  if (!derived) return StrictReplayOutcome::faulted("the re-derived checkpoint does not decode: " + derived.error().message);

  StrictReplayOutcome out;
  out.kind = Kind::Completed;
  out.derived = std::move(derived).value();
  // Strictly above the covered step. When base < through, records in (base, through] are in
  // neither selection.
  const std::vector<wire::KernelRecord> above = segment->select([&](std::uint64_t s) { return s > c.through_step_seq; });
  out.records_above = above.size();
  auto ladder = replay_on_new_runtime(&checkpoint, above);
  // The outcome stays Completed, so C5a still compares the state digest and reports the ladder
  // fault separately.
  if (!ladder) out.ladder_fault = fault_text(ladder.error());
  return out;
}

// The re-derived checkpoint of a completed strict replay; for a skipped or faulted one, none,
// with its finding added.
const StrictReplayOutcome* completed_replay(const std::optional<StrictReplayOutcome>& strict,
                                            std::vector<std::string>& failures,
                                            std::vector<std::string>& degradations) {
  // No outcome means strict mode was off, and no finding is added. Both rules call this, so a
  // skipped or faulted replay adds its finding to C5a and to C5b.
  if (!strict) return nullptr;
  switch (strict->kind) {
    case StrictReplayOutcome::Kind::Skipped:
      degradations.push_back("strict replay skipped: " + strict->text);
      return nullptr;
    case StrictReplayOutcome::Kind::Faulted:
      failures.push_back("strict replay faulted: " + strict->text);
      return nullptr;
    case StrictReplayOutcome::Kind::Completed:
      return &*strict;
  }
  // Reached only if kind holds a value outside the three enumerators.
  TC_INVARIANT(false, "a strict replay is skipped, faulted or completed");
}

RuleOutcome anchor_checkpoint(const checkpoint::CheckpointProjection& checkpoint, const SegmentSteps* segment,
                              const std::optional<StrictReplayOutcome>& strict) {
  const CheckpointCandidate& c = checkpoint.body;
  // Returns before completed_replay, so with no segment C5a carries no strict-replay finding even
  // in strict mode.
  if (segment == nullptr)
    return {"C5a", RuleVerdict::Degraded,
            "checkpoint names operation " + c.operation_id.text() +
                "; the journal holds no segment for it, so no anchor can be checked"};
  std::vector<std::string> failures, degradations, passes;

  // The genesis record is the first readable record at step 0.
  if (const wire::KernelRecord* genesis = segment->at(0)) {
    if (genesis->record_digest == c.genesis_digest) {
      passes.push_back("genesis digest anchored");
    } else {
      failures.push_back("the journal's genesis record hashes to " + genesis->record_digest.text() +
                         ", but the checkpoint binds genesis " + c.genesis_digest.text() +
                         " — this checkpoint was captured on another chain");
    }
  } else {
    degradations.push_back("the genesis record is not in the journal (pruned prefix); the identity anchor is unverifiable");
  }

  const std::string through = std::to_string(c.through_step_seq);
  if (const wire::KernelRecord* head = segment->at(c.through_step_seq)) {
    if (head->record_digest == c.covered_transaction_head_digest) {
      passes.push_back("covered head anchored at step " + through);
    } else {
      failures.push_back("the journal record at the covered step " + through + " hashes to " +
                         head->record_digest.text() + ", but the checkpoint's covered head is " +
                         c.covered_transaction_head_digest.text());
    }
  } else {
    degradations.push_back("no journal record at the covered step " + through + "; the covered head is unverifiable");
  }

  // When base equals through, the head comparison above has already judged that record. A missing
  // base record adds no finding, unlike a missing genesis or head record.
  if (c.base_step_seq != c.through_step_seq) {
    const wire::KernelRecord* base = segment->at(c.base_step_seq);
    if (base != nullptr && base->record_digest != c.base_record_digest)
      failures.push_back("the journal record at the tail base step " + std::to_string(c.base_step_seq) + " hashes to " +
                         base->record_digest.text() + ", but the checkpoint anchors its tail on " +
                         c.base_record_digest.text());
  }

  // Each tail entry is matched by its step. A missing record only counts toward one degradation,
  // while each digest mismatch is its own failure.
  std::uint64_t reconciled = 0, missing = 0;
  for (const state::CanonicalInput& entry : c.tail_inputs) {
    const wire::KernelRecord* record = segment->at(entry.step_seq);
    if (record == nullptr) {
      ++missing;
    } else if (record->record_digest == entry.record_digest) {
      ++reconciled;
    } else {
      failures.push_back("the journal record at step " + std::to_string(entry.step_seq) +
                         " disagrees with the checkpoint's bounded tail (journal " + record->record_digest.text() +
                         ", checkpoint " + entry.record_digest.text() + ")");
    }
  }
  if (reconciled > 0) passes.push_back(std::to_string(reconciled) + " bounded-tail entries reconcile with the journal");
  if (missing > 0)
    degradations.push_back(std::to_string(missing) + " bounded-tail entries have no journal record (pruned interval)");

  // The derived digest is compared at the base step, because the prefix replay stopped there.
  if (const StrictReplayOutcome* replay = completed_replay(strict, failures, degradations)) {
    const std::string base = std::to_string(c.base_step_seq);
    if (replay->derived->state_digest == checkpoint.state_digest) {
      passes.push_back("strict replay reproduces the captured state digest at step " + base);
    } else {
      failures.push_back("strict replay folds the journal to state digest " + replay->derived->state_digest.text() +
                         " at the checkpoint's base step " + base + ", but the checkpoint captured " +
                         checkpoint.state_digest.text() + " there");
    }
    if (!replay->ladder_fault) {
      passes.push_back("the checkpoint+tail restore ladder holds against the " + std::to_string(replay->records_above) +
                       " journal record(s) above the covered step");
    } else {
      failures.push_back("the checkpoint+tail restore ladder faults against this journal: " + *replay->ladder_fault);
    }
  }
  return join_findings("C5a", failures, degradations, passes);
}

// Builds a map from each token to the step of its first ledger entry, then judges the ledger and
// the spawn effects against that map.
RuleOutcome check_launch_ledger(const checkpoint::CheckpointProjection& checkpoint,
                                const std::optional<StrictReplayOutcome>& strict) {
  const CheckpointCandidate& c = checkpoint.body;
  const state::TransitionState& transition = c.logical_state.transition;
  std::vector<std::string> failures, degradations, passes;

  std::unordered_map<std::string, std::uint64_t> registered;
  for (const state::LaunchTokenState& entry : transition.launch_tokens) {
    const std::string& token = entry.launch_token.text();
    // A repeat at the same step reads as a duplicated entry, and one at another step as reuse.
    // Example: a token at step 4 then at step 7 gives "minted at step 7 and step 4".
    auto [it, inserted] = registered.try_emplace(token, entry.step_seq);
    if (!inserted) {
      if (it->second == entry.step_seq) {
        failures.push_back("launch token " + token + " is registered twice at step " + std::to_string(entry.step_seq) +
                           " — a duplicated ledger entry");
      } else {
        failures.push_back("launch token " + token + " is minted at step " + std::to_string(entry.step_seq) +
                           " and step " + std::to_string(it->second) + " — reuse across TaskLaunch payloads");
      }
    }
    // Checked for every entry, repeats included.
    if (entry.step_seq > c.through_step_seq)
      failures.push_back("launch token " + token + " is minted at step " + std::to_string(entry.step_seq) +
                         ", beyond the covered boundary " + std::to_string(c.through_step_seq));
  }

  // Only SpawnTasks effects carry launch tokens here; any other pending effect is passed over.
  for (const effect::KernelEffect& pending : transition.pending_effects) {
    const auto* spawn = std::get_if<effect::SpawnTasksEffect>(&pending.effect);
    if (spawn == nullptr) continue;
    const std::string& effect_id = pending.effect_id.text();
    // Example: "op:step:5:effect:0" yields step 5, so a token registered at step 3 fails. If the
    // id does not parse, only the registration check runs.
    const std::optional<EffectIdParts> parts = parse_effect_id_vocabulary(effect_id);
    for (const effect::TaskLaunch& launch : spawn->tasks) {
      const std::string& token = launch.launch_token.text();
      auto it = registered.find(token);
      if (it == registered.end()) {
        failures.push_back("pending effect " + effect_id + " carries launch token " + token +
                           " the ledger never registered");
      } else if (parts && it->second != parts->step) {
        failures.push_back("pending effect " + effect_id + " carries launch token " + token + " minted at step " +
                           std::to_string(it->second) + ", not at the effect's own step " +
                           std::to_string(parts->step));
      }
    }
  }

  // Added whenever the ledger is non-empty, even alongside failures found above.
  if (!transition.launch_tokens.empty())
    passes.push_back(std::to_string(transition.launch_tokens.size()) +
                     " launch token(s) anchored; no reuse across TaskLaunch payloads");

  if (const StrictReplayOutcome* replay = completed_replay(strict, failures, degradations)) {
    const auto& derived = replay->derived->body.logical_state.transition.launch_tokens;
    // Vector equality, so the same tokens in a different order still fail.
    if (derived == transition.launch_tokens) {
      passes.push_back("strict replay reproduces the launch-token ledger exactly");
    } else {
      failures.push_back("strict replay mints a different launch-token ledger: the journal fold registers " +
                         std::to_string(derived.size()) + " token(s), the checkpoint carries " +
                         std::to_string(transition.launch_tokens.size()));
    }
  }
  return join_findings("C5b", failures, degradations, passes);
}

}  // namespace

// An undecodable blob yields decoded=false and a single Degraded C5a outcome, with no C5b.
CheckpointCheck check_checkpoint(std::string_view bytes, bool strict, const ReadableRecordIndex& index) {
  auto decoded = checkpoint::read_checkpoint_projection(bytes);
  if (!decoded)
    return {false,
            {{"C5a", RuleVerdict::Degraded,
              "checkpoint blob did not decode — its claims are unverifiable (C7): " + decoded.error().message}}};
  const checkpoint::CheckpointProjection& checkpoint = decoded.value();

  std::optional<SegmentSteps> segment;
  // The index is keyed by operation id text, and no segment is built for an absent id.
  if (auto it = index.find(checkpoint.body.operation_id.text()); it != index.end()) segment.emplace(it->second);
  const SegmentSteps* steps = segment ? &*segment : nullptr;

  std::optional<StrictReplayOutcome> strict_outcome;
  // Runs once here, so both rules judge the same replay.
  if (strict) strict_outcome = run_strict_replay(checkpoint, steps);

  CheckpointCheck out{true, {}};
  out.outcomes.push_back(anchor_checkpoint(checkpoint, steps, strict_outcome));
  out.outcomes.push_back(check_launch_ledger(checkpoint, strict_outcome));
  return out;
}

void run_checkpoint_checks(const std::vector<std::string>& checkpoints, bool strict, const ReadableRecordIndex& index,
                           VerificationResult& result) {
  // An empty list leaves result.checkpoints unset, meaning not supplied. Once any blob is given it
  // becomes 0, so a list where every blob fails to decode reads as supplied but empty.
  if (checkpoints.empty()) return;
  result.checkpoints = 0;
  for (const std::string& bytes : checkpoints) {
    CheckpointCheck check = check_checkpoint(bytes, strict, index);
    if (check.decoded) {
      ++*result.checkpoints;
    } else {
      ++result.unparseable_checkpoints;
    }
    for (RuleOutcome& outcome : check.outcomes) result.checkpoint_checks.push_back(std::move(outcome));
  }
}

}  // namespace tc::verifiable
