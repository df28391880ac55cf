/*
 * Cross-checks the session-log streams against the journal segments' replay facts and turns the
 * findings into rule outcomes. check_provider_attempts walks each stream once and feeds every
 * provider_attempt into three accumulators. The first checks correspondence with the re-planned
 * journal effects. The second joins the attempt's fingerprint to the same stream's prompt_measured
 * events. The third checks the route against the one pinned by the latest run_started.
 * summarize_provider_attempts then reduces each accumulator to Fail, Degraded or Pass.
 * check_invocation_chain judges llm_completed events that continue an invocation, using the
 * operation's published effects and resolutions. Both build the segment index first, so the
 * segments must stay alive and unmoved while it is used.
 */
#include "verifiable/cross_checks.hpp"

#include <unordered_map>
#include <unordered_set>

namespace tc::verifiable {

namespace {

// Quoted in every vocabulary failure so all such messages name the same expected shape.
constexpr std::string_view kVocabulary = "`operation:step:N:effect:M`";
constexpr std::string_view kCorrespondence = "attempt↔journal effect correspondence";
constexpr std::string_view kFingerprintJoin = "attempt fingerprint↔prompt_measured join";
constexpr std::string_view kRouteStability = "in-run route stability";

// The segments by operation id; the "(unattributed)" segment is never looked up.
using SegmentIndex = std::unordered_map<std::string_view, const ChainVerification*>;

// The keys are views into the segments' own strings and the values point into the span, so the
// index is valid only while `segments` lives unmoved. If two segments share an operation id,
// emplace keeps the first one.
SegmentIndex index_segments(std::span<const ChainVerification> segments) {
  SegmentIndex index;
  for (const ChainVerification& s : segments)
    if (s.segment.operation_id != kUnattributedOperation) index.emplace(s.segment.operation_id, &s);
  return index;
}

// Streams are numbered from zero, so the second stream's messages start "stream #1: ".
std::string stream_prefix(std::size_t stream) { return "stream #" + std::to_string(stream) + ": "; }

// Puts each attempt into exactly one bucket. A missing effect_id or one outside the vocabulary
// fails. An operation with no segment, or a segment that could not be re-planned, degrades because
// the journal cannot judge it. Otherwise a published effect is verified, an unpublished one past
// the tip degrades, and an unpublished one at or before the tip fails.
void check_correspondence(std::size_t stream, const SessionEvent& attempt, const SegmentIndex& index,
                          AttemptAccumulator& acc) {
  const std::string prefix = stream_prefix(stream);
  if (!attempt.effect_id) {
    acc.failures.push_back(prefix +
                           "provider_attempt without effect_id — the writers mint it from the kernel effect, so a "
                           "keyless attempt is forged evidence");
    return;
  }
  const std::string& effect_id = *attempt.effect_id;
  const std::optional<EffectIdParts> parts = parse_effect_id_vocabulary(effect_id);
  if (!parts) {
    acc.failures.push_back(prefix + "attempt names " + effect_id + ", which is not in the " + std::string(kVocabulary) +
                           " vocabulary");
    return;
  }
  auto found = index.find(parts->operation);
  if (found == index.end()) {
    acc.degradations.push_back(prefix + "attempt names " + effect_id + ", but operation " + parts->operation +
                               " has no journal segment (the journal may cover a subset of the session)");
    return;
  }
  const std::optional<ReplayFacts>& facts = found->second->facts;
  if (!facts) {
    acc.degradations.push_back(prefix + "segment " + parts->operation + " could not be re-planned, so " + effect_id +
                               "'s publication is unverifiable");
    return;
  }
  if (facts->published_effect_ids.contains(effect_id)) {
    ++acc.verified;
  } else if (parts->step > facts->journal_tip) {
    acc.degradations.push_back(prefix + "attempt names " + effect_id + " at step " + std::to_string(parts->step) +
                               ", past the journal's tip (step " + std::to_string(facts->journal_tip) +
                               ") — a prefix cannot disprove it");
  } else {
    acc.failures.push_back(prefix + "attempt names " + effect_id + ", but the deterministic re-plan of " +
                           parts->operation + " never published it — the attempt is unmoored from the journal");
  }
}

}  // namespace

// Precedence: any failure gives Fail whatever else was seen. Next, zero attempts across all
// streams gives Degraded. Pass needs no degradations and no unverifiable attempts. Otherwise the
// verdict is Degraded, with the verified count, the degradation lines and the unverifiable count
// joined by "; ". `attempts` is one total shared by all three rules, so a rule is never judged on
// its own count.
RuleOutcome summarize_provider_attempts(std::string rule, std::string_view long_name, const AttemptAccumulator& acc,
                                        std::uint64_t attempts) {
  if (!acc.failures.empty()) return {std::move(rule), RuleVerdict::Fail, join_lines(acc.failures)};
  if (attempts == 0)
    return {std::move(rule), RuleVerdict::Degraded,
            "no provider_attempt events in any stream — a pre-0.2.63 log carries none (C7); " +
                std::string(long_name) + " unchecked"};
  if (acc.degradations.empty() && acc.unverifiable == 0)
    return {std::move(rule), RuleVerdict::Pass,
            std::to_string(acc.verified) + " attempt(s) verified — " + std::string(long_name) +
                " holds across every stream"};
  std::string rest = join_lines(acc.degradations);
  // In this file only the route-stability accumulator ever raises the unverifiable count; the
  // other two always leave it at zero.
  if (acc.unverifiable > 0) {
    if (!rest.empty()) rest += "; ";
    rest += std::to_string(acc.unverifiable) + " attempt(s) unverifiable (no pinned run route)";
  }
  return {std::move(rule), RuleVerdict::Degraded,
          std::to_string(acc.verified) + " attempt(s) verified for " + std::string(long_name) + "; " + rest};
}

// Returns exactly three outcomes in the order C6.1, C6.2, C6.3.
std::vector<RuleOutcome> check_provider_attempts(std::span<const SessionStream> streams,
                                                 std::span<const ChainVerification> segments) {
  const SegmentIndex index = index_segments(segments);
  AttemptAccumulator correspondence, fingerprint_join, route_stability;
  std::uint64_t attempts = 0;
  for (std::size_t stream = 0; stream < streams.size(); ++stream) {
    const std::string prefix = stream_prefix(stream);
    // The set is rebuilt per stream, so an attempt joins only a prompt_measured of its own stream,
    // but one anywhere in that stream, before or after the attempt. The views point into events
    // that outlive the loop body.
    std::unordered_set<std::string_view> fingerprints;
    for (const SessionEvent& event : streams[stream].events)
      if (event.kind == SessionEventKind::PromptMeasured && event.request_fingerprint)
        fingerprints.insert(*event.request_fingerprint);

    // The pin follows run_started events in stream order. A routeless run_started clears the pin,
    // the first routed one sets it, and a later one with a different route records a degradation
    // and re-pins. Example: run_started on A, then A, then B gives one degradation and leaves B
    // pinned.
    std::optional<std::string> pinned;
    for (const SessionEvent& event : streams[stream].events) {
      if (event.kind == SessionEventKind::RunStarted) {
        if (!event.route) {
          pinned.reset();
        } else if (!pinned) {
          pinned = event.route;
        } else if (*pinned != *event.route) {
          route_stability.degradations.push_back(prefix + "run resumed on route " + *event.route + " (was " + *pinned +
                                                 ") — a cross-resume change, degraded per Q3");
          pinned = event.route;
        }
        continue;
      }
      // Every event other than run_started and provider_attempt is skipped; prompt_measured events
      // were already consumed by the fingerprint pass above.
      if (event.kind != SessionEventKind::ProviderAttempt) continue;
      const std::string display = event.effect_id.value_or("(no effect_id)");

      check_correspondence(stream, event, index, correspondence);

      // A missing fingerprint fails C6.2 outright, whereas a missing route only counts as
      // unverifiable under C6.3.
      if (!event.request_fingerprint) {
        fingerprint_join.failures.push_back(prefix + "provider_attempt " + display +
                                            " without request_fingerprint — the writers require it (G2)");
      } else if (fingerprints.contains(*event.request_fingerprint)) {
        ++fingerprint_join.verified;
      } else {
        fingerprint_join.failures.push_back(prefix + "attempt " + display + " carries fingerprint " +
                                            *event.request_fingerprint +
                                            ", but no prompt_measured in this session carries it");
      }

      // An attempt cannot be judged and is counted unverifiable rather than failed when it has no
      // route or runs outside any pinned run. That covers attempts before any routed run_started
      // and after a routeless one.
      if (!event.route || !pinned) {
        ++route_stability.unverifiable;
      } else if (*event.route == *pinned) {
        ++route_stability.verified;
      } else {
        route_stability.failures.push_back(prefix + "attempt " + display + " ran on route " + *event.route +
                                           " inside a run pinned to " + *pinned +
                                           " — an in-run route change is a violation (Q3)");
      }
      // Counts every provider_attempt, including those that failed every rule, so the zero-attempt
      // outcome arises only when no stream holds an attempt at all.
      ++attempts;
    }
  }
  return {summarize_provider_attempts("C6.1", kCorrespondence, correspondence, attempts),
          summarize_provider_attempts("C6.2", kFingerprintJoin, fingerprint_join, attempts),
          summarize_provider_attempts("C6.3", kRouteStability, route_stability, attempts)};
}

// An llm_completed missing either id is counted but not judged, and equal ids are a first-try
// chain that needs no journal. Otherwise both ids must parse and share one operation, and the
// selected step must be later than the head's. Example: head "op:step:3:effect:0" and selected
// "op:step:5:effect:0" pass these structural checks, while the reverse pair fails as not
// following.
RuleOutcome check_invocation_chain(std::span<const SessionStream> streams, std::span<const ChainVerification> segments) {
  const SegmentIndex index = index_segments(segments);
  std::vector<std::string> failures, degradations;
  std::uint64_t completions = 0, without_ids = 0, first_try = 0, retried = 0;
  for (std::size_t stream = 0; stream < streams.size(); ++stream) {
    const std::string prefix = stream_prefix(stream);
    for (const SessionEvent& event : streams[stream].events) {
      if (event.kind != SessionEventKind::LlmCompleted) continue;
      ++completions;
      if (!event.invocation_id || !event.effect_id) {
        ++without_ids;
        continue;
      }
      const std::string& head = *event.invocation_id;
      const std::string& selected = *event.effect_id;
      if (head == selected) {
        ++first_try;
        continue;
      }
      const std::string claim = prefix + "llm_completed claims invocation " + head + " → " + selected;
      const std::optional<EffectIdParts> head_parts = parse_effect_id_vocabulary(head);
      const std::optional<EffectIdParts> selected_parts = parse_effect_id_vocabulary(selected);
      if (!head_parts || !selected_parts) {
        failures.push_back(claim + ", but one of the pair is not in the " + std::string(kVocabulary) + " vocabulary");
        continue;
      }
      if (head_parts->operation != selected_parts->operation) {
        failures.push_back(claim + " — an invocation chain cannot cross operations");
        continue;
      }
      if (selected_parts->step <= head_parts->step) {
        failures.push_back(claim + ", but the selected effect does not follow the chain head");
        continue;
      }
      const std::string& operation = head_parts->operation;
      auto found = index.find(operation);
      if (found == index.end()) {
        degradations.push_back(prefix + "operation " + operation +
                               " has no journal segment (the journal may cover a subset of the session)");
        continue;
      }
      const std::optional<ReplayFacts>& facts = found->second->facts;
      if (!facts) {
        degradations.push_back(prefix + "segment " + operation + " could not be re-planned, so the invocation " + head +
                               " → " + selected + " is unverifiable");
        continue;
      }
      // A head resolved as ProviderCompleted or OtherSuccess fails, since nothing chains from a
      // completed effect. A head resolved some other way lets the selected effect be checked. So
      // do a published but unresolved head and a head past the tip, each adding a degradation. An
      // unpublished head at or before the tip fails and skips the selected check.
      auto head_resolution = facts->effect_resolutions.find(head);
      if (head_resolution != facts->effect_resolutions.end()) {
        const ResolutionClass cls = head_resolution->second;
        if (cls == ResolutionClass::ProviderCompleted || cls == ResolutionClass::OtherSuccess) {
          failures.push_back(claim + ", but " + head +
                             " resolved to completion — a completed effect closes its invocation; nothing chains "
                             "from it");
          continue;
        }
      } else if (facts->published_effect_ids.contains(head)) {
        degradations.push_back(prefix + "chain head " + head +
                               " is published but its resolution has not landed in the journal (the planes are not "
                               "synchronised)");
      } else if (head_parts->step > facts->journal_tip) {
        degradations.push_back(prefix + "chain head " + head + " claims step " + std::to_string(head_parts->step) +
                               ", past the journal's tip (step " + std::to_string(facts->journal_tip) + ")");
      } else {
        failures.push_back(prefix + "llm_completed claims invocation head " + head +
                           ", but the deterministic re-plan of " + operation + " never published it");
        continue;
      }
      // `retried` grows only when the selected effect has a landed resolution. A published but
      // unresolved selection, or one past the tip, degrades; an unpublished one within the journal
      // fails.
      if (facts->effect_resolutions.contains(selected)) {
        ++retried;
      } else if (facts->published_effect_ids.contains(selected) || selected_parts->step > facts->journal_tip) {
        degradations.push_back(prefix + "selected effect " + selected +
                               " is not resolved in the journal (the planes are not synchronised)");
      } else {
        failures.push_back(prefix + "llm_completed selects " + selected + ", but the deterministic re-plan of " +
                           operation + " never published it");
      }
    }
  }
  // Same precedence as the attempt rules: failures first, then no completions at all, then Pass
  // only with no degradations and no id-less events.
  if (!failures.empty()) return {"C8", RuleVerdict::Fail, join_lines(failures)};
  if (completions == 0)
    return {"C8", RuleVerdict::Degraded, "no llm_completed events in any stream — invocation adjacency unchecked"};
  if (degradations.empty() && without_ids == 0)
    return {"C8", RuleVerdict::Pass,
            std::to_string(retried) + " retried invocation(s) verified end-to-end, " + std::to_string(first_try) +
                " first-try chain(s) closed"};
  std::string rest = join_lines(degradations);
  if (without_ids > 0) {
    if (!rest.empty()) rest += "; ";
    rest += std::to_string(without_ids) + " llm_completed event(s) without invocation_id/effect_id (pre-0.2.63 fields — C7)";
  }
  return {"C8", RuleVerdict::Degraded,
          std::to_string(retried) + " retried invocation(s) verified, " + std::to_string(first_try) +
              " first-try chain(s) closed; " + rest};
}

}  // namespace tc::verifiable
