/*
 * Turns verification results into per-operation answers for report, replay, fork and inspect. Each
 * command reads the journal, runs verify_checkpoint_evidence and looks at the segment of one
 * operation. A replay at a step verifies a journal cut down to that operation's records up to the
 * step, then maps the segment's C3 rule to a replay verdict. A fork first needs that replay to
 * pass, then anchors on the record at the step.
 */
#include "verifiable/commands.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "runtime/kernel/wire/journal/canonical_input.hpp"
#include "util/invariant.hpp"
#include "util/saturating.hpp"
#include "verifiable/evidence.hpp"

namespace tc::verifiable {

std::string_view report_verdict_name(ReportVerdict verdict) {
  switch (verdict) {
    case ReportVerdict::Pass: return "pass";
    case ReportVerdict::Degraded: return "degraded";
    case ReportVerdict::Fail: return "fail";
    case ReportVerdict::Unavailable: return "unavailable";
  }
  // Reached only for a value outside the enumerators.
  TC_INVARIANT(false, "a report verdict is one of its four values");
}

std::string_view replay_verdict_name(ReplayVerdict verdict) {
  switch (verdict) {
    case ReplayVerdict::Pass: return "pass";
    case ReplayVerdict::Fail: return "fail";
    case ReplayVerdict::Unavailable: return "unavailable";
  }
  TC_INVARIANT(false, "a replay verdict is one of its three values");
}

namespace {

// Linear scan that returns the first segment with a matching id.
const VerifiedSegment* find_segment(const VerificationResult& result, std::string_view operation_id) {
  for (const VerifiedSegment& segment : result.segments)
    if (segment.operation_id == operation_id) return &segment;
  return nullptr;
}

bool any_verdict(const std::vector<RuleOutcome>& outcomes, RuleVerdict verdict) {
  return std::any_of(outcomes.begin(), outcomes.end(), [&](const RuleOutcome& o) { return o.verdict == verdict; });
}

bool anything_unparseable(const VerificationResult& r) {
  return r.unparseable_records != 0 || r.unparseable_events != 0 || r.unparseable_checkpoints != 0;
}

// An unset count means that evidence was not supplied. A set zero means it was supplied, yet
// nothing in it counted.
bool supplied_but_empty(const VerificationResult& r) {
  return (r.session_events && *r.session_events == 0) || (r.checkpoints && *r.checkpoints == 0);
}

// Reads the journal into the operation's records, sorted by step; `unreadable` tells
// whether any entry (of any operation) did not read.
std::vector<wire::KernelRecord> collect(std::string_view operation_id, const std::vector<EvidenceBytes>& journal,
                                        bool& unreadable) {
  // unreadable reflects every journal entry, so an unreadable record of another operation also
  // sets it. stable_sort keeps journal order among records sharing a step.
  std::vector<wire::KernelRecord> records;
  unreadable = false;
  for (const EvidenceBytes& bytes : journal) {
    auto record = wire::read_kernel_record(bytes);
    if (!record) {
      unreadable = true;
      continue;
    }
    if (record->operation_id.text() == operation_id) records.push_back(std::move(*record));
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const wire::KernelRecord& a, const wire::KernelRecord& b) { return a.step_seq < b.step_seq; });
  return records;
}

// The records are kept so a fork can find its parent record after the replay.
struct Replayed {
  ReplayOutcome outcome;
  std::vector<wire::KernelRecord> records;  // the operation's records, every step
};

Replayed replay_evidence(std::string_view operation_id, const JsonEvidence& evidence, bool strict,
                        std::optional<std::uint64_t> at_step) {
  Replayed out;
  bool unreadable = false;
  // The cut below is built from these records, so it holds only this operation's readable records.
  out.records = collect(operation_id, evidence.journal, unreadable);

  VerificationResult result;
  std::uint64_t compared = 0;
  if (at_step) {
    std::vector<std::string> cut;
    for (const wire::KernelRecord& record : out.records) {
      if (record.step_seq > *at_step) continue;
      // Re-serialised records, so the cut journal contains no other operation's entries.
      cut.push_back(record.record_bytes());
    }
    // Counts records, duplicates included, not distinct steps.
    compared = cut.size();
    result = verify_checkpoint_evidence(cut, evidence.session_logs, evidence.checkpoints, strict);
    // The cut journal holds readable records only: an unreadable entry anywhere in the
    // request's journal still counts, once.
    if (unreadable) result.unparseable_records = saturating_add(result.unparseable_records, 1);
  } else {
    compared = out.records.size();
    // Verifies the whole journal, other operations and unreadable entries included.
    result = verify_checkpoint_evidence(evidence.journal, evidence.session_logs, evidence.checkpoints, strict);
  }

  ReplayOutcome& o = out.outcome;
  o.operation_id = std::string(operation_id);
  if (at_step) o.at_step = std::to_string(*at_step);
  o.compared_steps = compared;

  const VerifiedSegment* segment = find_segment(result, operation_id);
  const RuleOutcome* c3 = nullptr;
  if (segment != nullptr)
    for (const RuleOutcome& rule : segment->rules)
      if (rule.rule == "C3") {
        c3 = &rule;
        break;
      }
  // True when no step was requested.
  const bool has_step = !at_step || std::any_of(out.records.begin(), out.records.end(), [&](const wire::KernelRecord& r) {
    return r.step_seq == *at_step;
  });

  // Order matters: incomplete evidence outranks a missing step, which outranks a missing segment,
  // and only then is C3 read. Example: at_step 9 with steps 0..7 gives "has no step 9".
  if (anything_unparseable(result) || supplied_but_empty(result)) {
    o.verdict = ReplayVerdict::Unavailable;
    o.first_divergence = "journal evidence is incomplete or unparseable";
  } else if (!has_step) {
    o.verdict = ReplayVerdict::Unavailable;
    o.first_divergence = "operation " + std::string(operation_id) + " has no step " + std::to_string(*at_step);
  } else if (segment == nullptr) {
    o.verdict = ReplayVerdict::Unavailable;
    o.first_divergence = "operation has no complete records";
  } else if (c3 != nullptr) {
    switch (c3->verdict) {
      case RuleVerdict::Pass: o.verdict = ReplayVerdict::Pass; break;
      case RuleVerdict::Fail:
        o.verdict = ReplayVerdict::Fail;
        o.first_divergence = c3->detail;
        break;
      // A degraded C3 cannot confirm the replay, so it becomes Unavailable, keeping the rule's
      // detail.
      case RuleVerdict::Degraded:
        o.verdict = ReplayVerdict::Unavailable;
        o.first_divergence = c3->detail;
        break;
    }
  } else {
    // A segment without a C3 rule is Unavailable and leaves first_divergence unset.
    o.verdict = ReplayVerdict::Unavailable;
  }
  // Only the segments are narrowed; cross-checks and checkpoint checks stay whole.
  o.validation = narrow_to_operation(std::move(result), operation_id);
  return out;
}

}  // namespace

// The order of checks sets precedence. Missing required evidence and a missing segment come first,
// then any Fail, then unparseable or empty evidence, then a degraded segment rule. Example: a
// failing segment rule together with an unparseable checkpoint gives Fail.
ReportVerdict decide_report_verdict(const VerificationResult& result, std::string_view operation_id,
                                    bool require_complete) {
  const VerifiedSegment* segment = find_segment(result, operation_id);
  if (require_complete && !result.session_events) return ReportVerdict::Unavailable;
  if (segment == nullptr) return ReportVerdict::Unavailable;
  if (require_complete && !result.checkpoints) return ReportVerdict::Unavailable;
  if (any_verdict(segment->rules, RuleVerdict::Fail)) return ReportVerdict::Fail;
  if (any_verdict(result.cross_checks, RuleVerdict::Fail)) return ReportVerdict::Fail;
  if (any_verdict(result.checkpoint_checks, RuleVerdict::Fail)) return ReportVerdict::Fail;
  if (anything_unparseable(result)) return ReportVerdict::Unavailable;
  if (supplied_but_empty(result)) return ReportVerdict::Unavailable;
  // Degraded cross-checks and checkpoint checks never degrade the report: only the segment's rules do.
  if (any_verdict(segment->rules, RuleVerdict::Degraded)) return ReportVerdict::Degraded;
  return ReportVerdict::Pass;
}

// Takes the result by value and filters only its segments; other fields pass through unchanged.
VerificationResult narrow_to_operation(VerificationResult result, std::string_view operation_id) {
  std::erase_if(result.segments, [&](const VerifiedSegment& s) { return s.operation_id != operation_id; });
  return result;
}

std::vector<wire::KernelRecord> collect_operation_records(std::string_view operation_id,
                                                          const std::vector<EvidenceBytes>& journal) {
  // The unreadable flag is discarded here.
  bool unreadable = false;
  return collect(operation_id, journal, unreadable);
}

ReplayOutcome replay_operation_evidence(std::string_view operation_id, const JsonEvidence& evidence, bool strict,
                                        std::optional<std::uint64_t> at_step) {
  return replay_evidence(operation_id, evidence, strict, at_step).outcome;
}

Result<ForkOutcome, std::string> fork_operation_at_step(std::string_view operation_id, const JsonEvidence& evidence,
                                                        bool strict, std::uint64_t at_step) {
  // Verifies the journal cut at the fork step, so the fork needs only the records up to it to
  // hold.
  Replayed replayed = replay_evidence(operation_id, evidence, strict, at_step);
  const ReplayOutcome& o = replayed.outcome;
  if (o.verdict != ReplayVerdict::Pass)
    return Err{o.first_divergence ? *o.first_divergence : std::string("fork boundary is not verifiable")};
  const std::vector<wire::KernelRecord>& records = replayed.records;
  // The records are sorted by step, so this finds the first record of the step in journal order.
  auto parent = std::find_if(records.begin(), records.end(),
                             [&](const wire::KernelRecord& r) { return r.step_seq == at_step; });
  if (parent == records.end())
    return Err{"operation " + std::string(operation_id) + " has no step " + std::to_string(at_step)};
  ForkOutcome fork;
  fork.operation_id = std::string(operation_id);
  fork.parent_record_digest = parent->record_digest.text();
  fork.parent_input_id = parent->input_id.text();
  fork.at_step = at_step;
  // Counts every record at or below the step, duplicates included, matching the replay's
  // compared_steps.
  fork.source_records = static_cast<std::uint64_t>(std::count_if(
      records.begin(), records.end(), [&](const wire::KernelRecord& r) { return r.step_seq <= at_step; }));
  return fork;
}

InspectOutcome inspect_operation_evidence(std::string_view operation_id, const JsonEvidence& evidence, bool strict) {
  InspectOutcome out;
  out.operation_id = std::string(operation_id);
  out.validation = narrow_to_operation(
      verify_checkpoint_evidence(evidence.journal, evidence.session_logs, evidence.checkpoints, strict), operation_id);
  // Counts every journal entry, including other operations and unreadable ones.
  out.journal_records = evidence.journal.size();
  for (const wire::KernelRecord& record : collect_operation_records(operation_id, evidence.journal)) {
    InspectedRecord r;
    r.step_seq = std::to_string(record.step_seq);
    r.input_id = record.input_id.text();
    // The full decoder: a record whose payload does not decode has no known kind.
    auto input = wire::decode_canonical_input(record.canonical_input);
    // A decoded input's kind comes from its variant index into kNormalizedPayloadKinds.
    r.input_kind = input ? std::string(wire::kNormalizedPayloadKinds[input->input.index()]) : "unknown";
    // Left unset when the record carries no previous digest.
    if (record.previous_record_digest) r.previous_record_digest = record.previous_record_digest->text();
    r.record_digest = record.record_digest.text();
    r.step_digest = record.step_digest.text();
    out.records.push_back(std::move(r));
  }
  return out;
}

}  // namespace tc::verifiable
