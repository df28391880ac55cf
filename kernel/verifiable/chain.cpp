/*
 * Verifies one operation's segment of kernel records and reports four rule outcomes, C1 to C4.
 * verify_record_chain sorts the hops, runs C1 (digest links and step succession) and C2 (one
 * record per input id) over them, then moves the readable records out and decodes each one's
 * canonical input into a vector that runs parallel to the records. C3 replays the records on a new
 * runtime, and C4 checks task launches against the effect ids they resolve. Unreadable hops turn a
 * verdict Degraded where they keep a rule from checking. Replay facts are gathered only when C3
 * passes.
 */
#include "verifiable/chain.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "runtime/kernel/wire/input/normalized.hpp"
#include "runtime/kernel/wire/journal/canonical_input.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"
#include "verifiable/replay_support.hpp"

namespace tc::verifiable {

namespace {

// Appears only in C4's finding text.
constexpr std::string_view kEffectIdVocabulary = "`operation:step:N:effect:M`";

// What the rules read of a hop, whichever kind it is.
struct HopReading {
  std::optional<std::uint64_t> step;
  std::optional<std::string_view> link_digest;
  std::optional<std::string_view> own_digest;
  std::optional<std::string_view> input_id;
  // Set from an unreadable hop's ordinal; a readable record leaves it 0, so readable hops sharing
  // a step keep their incoming order under the stable sort.
  std::uint64_t position = 0;
};

// The view points into `text`, so that string must outlive it.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Every view in the result points into `hop`, so the reading must not outlive the hop. A record
// without a previous digest (a genesis) leaves link_digest empty.
HopReading read_hop(const SegmentHop& hop) {
  if (const auto* record = std::get_if<wire::KernelRecord>(&hop)) {
    HopReading r;
    r.step = record->step_seq;
    if (record->previous_record_digest) r.link_digest = record->previous_record_digest->view();
    r.own_digest = record->record_digest.view();
    r.input_id = record->input_id.view();
    return r;
  }
  const auto& unreadable = std::get<UnreadableRecord>(hop);
  return HopReading{unreadable.step_seq, view_of(unreadable.previous_record_digest), view_of(unreadable.record_digest),
                    view_of(unreadable.input_id), unreadable.ordinal};
}

// "?" stands for a hop whose step is unknown.
std::string step_text(const std::optional<std::uint64_t>& step) {
  return step ? std::to_string(*step) : std::string("?");
}

std::string record_refusal_text(const wire::RecordChainError& error) {
  return fault_text(wire::record_error_to_fault(error));
}

// C1. `failed` is set when the verdict is fail.
RuleOutcome check_chain_links(const std::vector<SegmentHop>& hops, bool& failed) {
  // Reset first, so callers can read it on every return path.
  failed = false;
  // An empty segment is Degraded, not Fail: there is nothing to break.
  if (hops.empty()) return {"C1", RuleVerdict::Degraded, "no records in this segment"};
  // With every hop readable, each record gets the full chain check against its predecessor, the
  // first against nullptr as genesis, and the first refusal ends the rule.
  const bool all_readable = std::all_of(hops.begin(), hops.end(), [](const SegmentHop& h) {
    return std::holds_alternative<wire::KernelRecord>(h);
  });
  if (all_readable) {
    const wire::KernelRecord* predecessor = nullptr;
    for (const SegmentHop& hop : hops) {
      const auto& record = std::get<wire::KernelRecord>(hop);
      if (auto checked = wire::check_record_chain(record, predecessor); !checked) {
        failed = true;
        return {"C1", RuleVerdict::Fail, record_refusal_text(checked.error())};
      }
      predecessor = &record;
    }
    // After sort_hops, the front hop holds the lowest step.
    const auto& genesis = std::get<wire::KernelRecord>(hops.front());
    return {"C1", RuleVerdict::Pass,
            std::to_string(hops.size()) + " record(s), genesis " + genesis.record_digest.text() +
                ", every link verified"};
  }

  // With any unreadable hop present, findings are collected across all hops instead of stopping at
  // the first.
  std::vector<std::string> findings;
  for (const SegmentHop& hop : hops) {
    const auto* unreadable = std::get_if<UnreadableRecord>(&hop);
    // Only unreadable hops marked corrupted add their reason; other unreadable hops add nothing
    // here.
    if (unreadable != nullptr && unreadable->record_corrupted) findings.push_back(unreadable->reason);
  }
  std::uint64_t unverifiable = 0;
  for (std::size_t i = 0; i < hops.size(); ++i) {
    const auto* record = std::get_if<wire::KernelRecord>(&hops[i]);
    // The first hop has no predecessor: a readable one gets the genesis check, and an unreadable
    // one adds neither a finding nor an unverifiable count.
    if (i == 0) {
      if (record != nullptr) {
        if (auto checked = wire::check_record_chain(*record, nullptr); !checked)
          findings.push_back(record_refusal_text(checked.error()));
      }
      continue;
    }
    const HopReading h = read_hop(hops[i]);
    const HopReading p = read_hop(hops[i - 1]);
    // One pair can add up to two to `unverifiable`, once for a missing digest here and once for a
    // missing step below.
    if (h.link_digest && p.own_digest) {
      if (*h.link_digest != *p.own_digest)
        findings.push_back("hop at step " + step_text(h.step) + " expects head " + std::string(*h.link_digest) +
                           ", but its predecessor's digest is " + std::string(*p.own_digest));
    } else {
      ++unverifiable;
    }
    // Steps must rise by exactly one: predecessor 5 followed by 7, or by another 5, is a finding.
    if (h.step && p.step) {
      // Compared without adding, so that the largest step never wraps to 0.
      if (*p.step == std::numeric_limits<std::uint64_t>::max() || *h.step != *p.step + 1)
        findings.push_back("hop is step " + std::to_string(*h.step) + ", but its predecessor is step " +
                           std::to_string(*p.step));
    } else {
      ++unverifiable;
    }
    // Between two readable records the full chain check also runs, so a single break can yield
    // both a digest finding above and a refusal here.
    const auto* previous = std::get_if<wire::KernelRecord>(&hops[i - 1]);
    if (record != nullptr && previous != nullptr) {
      if (auto checked = wire::check_record_chain(*record, previous); !checked)
        findings.push_back(record_refusal_text(checked.error()));
    }
  }
  // This path is reached only with an unreadable hop present, so without findings the verdict is
  // still Degraded.
  if (!findings.empty()) {
    failed = true;
    return {"C1", RuleVerdict::Fail, join_lines(findings)};
  }
  return {"C1", RuleVerdict::Degraded,
          "partial chain: every surviving link verified, " + std::to_string(unverifiable) +
              " link(s) unverifiable across degraded hop(s)"};
}

// C2.
RuleOutcome check_idempotent_retries(const std::vector<SegmentHop>& hops) {
  // Maps each input id to the digest of the first hop in sorted order that carried it.
  std::unordered_map<std::string, std::string> first_digest;
  std::uint64_t retry_hits = 0;
  std::uint64_t uncomparable = 0;
  std::vector<std::string> findings;
  for (const SegmentHop& hop : hops) {
    const HopReading h = read_hop(hop);
    // Hops without an input id are not counted anywhere.
    if (!h.input_id) continue;
    // An unreadable hop with an input id but no digest cannot be compared.
    if (!h.own_digest) {
      ++uncomparable;
      continue;
    }
    auto [it, inserted] = first_digest.try_emplace(std::string(*h.input_id), std::string(*h.own_digest));
    if (inserted) continue;
    // Later hops are compared against the first digest only: digests d1, d1, d2 for one input give
    // one retry hit and one finding.
    if (it->second == *h.own_digest) {
      ++retry_hits;
    } else {
      findings.push_back("input " + it->first + " produced two different records (" + it->second + " and " +
                         std::string(*h.own_digest) + "); a retry must reach the same record");
    }
  }
  if (!findings.empty()) return {"C2", RuleVerdict::Fail, join_lines(findings)};
  // The unique count covers only inputs seen with a digest.
  const std::string counts = std::to_string(first_digest.size()) + " unique input(s), " +
                             std::to_string(retry_hits) + " idempotent retry hit(s)";
  if (uncomparable > 0)
    return {"C2", RuleVerdict::Degraded,
            counts + "; " + std::to_string(uncomparable) + " degraded hop(s) could not be compared"};
  return {"C2", RuleVerdict::Pass, counts + ", no divergent duplicates"};
}

// A failed effect is EffectFailed, a success not from a provider is OtherSuccess, and a provider
// success is split into completed or context overflow.
ResolutionClass classify_resolution(const effect::EffectOutcome& outcome) {
  const auto* succeeded = std::get_if<effect::EffectSucceeded>(&outcome);
  if (succeeded == nullptr) return ResolutionClass::EffectFailed;
  const auto* provider = std::get_if<effect::ProviderSuccess>(&succeeded->result);
  if (provider == nullptr) return ResolutionClass::OtherSuccess;
  return std::holds_alternative<effect::ProviderCompleted>(provider->outcome) ? ResolutionClass::ProviderCompleted
                                                                      : ResolutionClass::ProviderContextOverflow;
}

// One task attempt from a TasksSpawnedSuccess, with the effect id and step of the record that
// resolved it.
struct Launch {
  std::string task_id;
  std::string attempt_id;
  std::string effect_id;
  std::uint64_t step = 0;
};

// C4 over the decoded inputs (none where the canonical input did not decode).
RuleOutcome check_launch_causation(std::string_view operation_id, const std::vector<wire::KernelRecord>& records,
                                   const std::vector<std::optional<input::NormalizedInput>>& inputs,
                                   std::uint64_t unreadable_hops) {
  // `inputs` is indexed like `records`, so it must hold an entry for each record.
  std::uint64_t unreadable_inputs = 0;
  std::vector<Launch> launches;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // A record whose input did not decode is counted and not examined for launches.
    if (!inputs[i]) {
      ++unreadable_inputs;
      continue;
    }
    const auto* resolve = std::get_if<input::ResolveEffect>(&inputs[i]->input);
    if (resolve == nullptr) continue;
    const auto* succeeded = std::get_if<effect::EffectSucceeded>(&resolve->outcome);
    if (succeeded == nullptr) continue;
    const auto* spawned = std::get_if<effect::TasksSpawnedSuccess>(&succeeded->result);
    if (spawned == nullptr) continue;
    // Each attempt of one spawn becomes its own launch.
    for (const effect::TaskLaunchOutcome& attempt : spawned->attempts)
      launches.push_back(
          {attempt.task_id.text(), attempt.attempt_id.text(), resolve->effect_id.text(), records[i].step_seq});
  }

  std::vector<std::string> findings;
  // Keyed by task id and attempt id joined with a NUL, which neither id may contain.
  std::unordered_map<std::string, std::uint64_t> launched_at;
  for (const Launch& launch : launches) {
    // On a repeated pair, the stored step moves to the latest one, so steps 3, 5 and 9 report "3
    // and 5", then "5 and 9".
    auto [it, inserted] = launched_at.try_emplace(launch.task_id + '\0' + launch.attempt_id, launch.step);
    if (!inserted) {
      findings.push_back("task " + launch.task_id + " attempt " + launch.attempt_id + " launched at steps " +
                         std::to_string(it->second) + " and " + std::to_string(launch.step) +
                         "; the launch token is derived from that pair, so a repeated pair is a reused LaunchToken");
      it->second = launch.step;
    }
    // The three effect-id checks form an else-if chain, so each launch adds at most one of these
    // findings.
    const std::optional<EffectIdParts> parts = parse_effect_id_vocabulary(launch.effect_id);
    const std::string head = "task " + launch.task_id + " launch";
    if (!parts) {
      findings.push_back(head + " at step " + std::to_string(launch.step) + " names effect " + launch.effect_id +
                         ", which is not in the " + std::string(kEffectIdVocabulary) + " vocabulary");
    } else if (parts->operation != operation_id) {
      findings.push_back(head + " at step " + std::to_string(launch.step) + " resolves effect " + launch.effect_id +
                         " of another operation — causation cannot cross operations");
    } else if (parts->step >= launch.step) {
      findings.push_back(head + " resolved at step " + std::to_string(launch.step) +
                         " names an effect published at step " + std::to_string(parts->step) +
                         " — the resolution precedes the publication");
    }
  }
  if (!findings.empty()) return {"C4", RuleVerdict::Fail, join_lines(findings)};
  // Any unreadable hop or input makes an otherwise clean result Degraded.
  if (unreadable_hops + unreadable_inputs > 0)
    return {"C4", RuleVerdict::Degraded,
            std::to_string(launches.size()) + " launch(es) checked; " + std::to_string(unreadable_hops) +
                " degraded hop(s) and " + std::to_string(unreadable_inputs) +
                " unreadable input(s) could hide further launches"};
  return {"C4", RuleVerdict::Pass,
          std::to_string(launches.size()) +
              " launch(es), every (task_id, attempt_id) pair unique, every spawn resolution names an earlier step "
              "of this operation"};
}

}  // namespace

// Sorts by step with hops lacking a step placed last, then by position. The sort is stable, so
// equal keys keep their incoming order: steps 2, none, 1 become 1, 2, none.
void sort_hops(std::vector<SegmentHop>& hops) {
  auto key = [](const SegmentHop& hop) {
    const HopReading r = read_hop(hop);
    return std::tuple(!r.step.has_value(), r.step.value_or(0), r.position);
  };
  std::stable_sort(hops.begin(), hops.end(),
                   [&](const SegmentHop& a, const SegmentHop& b) { return key(a) < key(b); });
}

// Takes the hops by value because it sorts them and later moves records out of them.
ChainVerification verify_record_chain(std::string operation_id, std::vector<SegmentHop> hops) {
  sort_hops(hops);
  ChainVerification out;
  out.segment.operation_id = std::move(operation_id);
  // Counts every hop, readable or not.
  out.segment.hops = hops.size();

  bool c1_failed = false;
  // C1 and C2 must run before the records move out, since their readings are views into the hops.
  RuleOutcome c1 = check_chain_links(hops, c1_failed);
  RuleOutcome c2 = check_idempotent_retries(hops);

  // The hops are no longer needed as such: the records move out, in hop order.
  std::vector<wire::KernelRecord> records;
  std::uint64_t unreadable_hops = 0;
  // Each record is moved out, leaving its hop hollow, so nothing reads `hops` after this loop.
  for (SegmentHop& hop : hops) {
    if (auto* record = std::get_if<wire::KernelRecord>(&hop)) {
      records.push_back(std::move(*record));
    } else {
      auto& unreadable = std::get<UnreadableRecord>(hop);
      // An unreadable hop becomes a degraded entry holding its ordinal, step and reason; the
      // reason is moved, after C1 has already copied it into its findings.
      out.segment.degraded_hops.push_back({unreadable.ordinal, unreadable.step_seq, std::move(unreadable.reason)});
      ++unreadable_hops;
    }
  }
  hops.clear();

  // One entry per record, with nullopt where decoding failed, which both C4 and the facts loop
  // skip.
  std::vector<std::optional<input::NormalizedInput>> inputs;
  inputs.reserve(records.size());
  for (const wire::KernelRecord& record : records) {
    auto decoded = wire::decode_canonical_input(record.canonical_input);
    if (decoded) {
      inputs.emplace_back(std::move(decoded).value());
    } else {
      inputs.emplace_back(std::nullopt);
    }
  }

  RuleOutcome c3;
  std::optional<transaction::CanonicalRuntime> replayed;
  // The checks run in order: with no unreadable hops and an unbroken chain, an empty `records`
  // means the segment itself was empty.
  if (unreadable_hops > 0) {
    c3 = {"C3", RuleVerdict::Degraded, "re-plan requires complete records; this segment has degraded hops"};
  } else if (c1_failed) {
    c3 = {"C3", RuleVerdict::Degraded, "C1 failed; a re-plan over a broken chain would only re-report that break"};
  } else if (records.empty()) {
    c3 = {"C3", RuleVerdict::Degraded, "no records in this segment"};
  } else {
    // Replay runs only over a complete, linked chain; any replay error fails C3 with that fault.
    auto replay = replay_on_new_runtime(nullptr, records);
    if (!replay) {
      c3 = {"C3", RuleVerdict::Fail, fault_text(replay.error())};
    } else {
      c3 = {"C3", RuleVerdict::Pass,
            "re-planned " + std::to_string(records.size()) + " record(s) from genesis; every durable record digest "
                                                              "reproduced"};
      replayed.emplace(std::move(replay).value());
    }
  }

  // C4 runs whatever C3 concluded.
  RuleOutcome c4 = check_launch_causation(out.segment.operation_id, records, inputs, unreadable_hops);
  out.segment.rules = {std::move(c1), std::move(c2), std::move(c3), std::move(c4)};

  // Facts are gathered only when replay passed.
  if (replayed) {
    ReplayFacts facts;
    for (std::size_t i = 0; i < records.size(); ++i) {
      // journal_tip ends as the largest step among the records.
      facts.journal_tip = std::max(facts.journal_tip, records[i].step_seq);
      if (!inputs[i]) continue;
      const auto* resolve = std::get_if<input::ResolveEffect>(&inputs[i]->input);
      if (resolve == nullptr) continue;
      facts.published_effect_ids.insert(resolve->effect_id.text());
      // When several records resolve one effect id, the last in record order sets its class.
      facts.effect_resolutions.insert_or_assign(resolve->effect_id.text(), classify_resolution(resolve->outcome));
    }
    // Effects still pending in the replayed view also count as published.
    for (const auto& [effect_id, effect] : replayed->view.pending_effects) facts.published_effect_ids.emplace(effect_id);
    out.facts = std::move(facts);
  }
  return out;
}

}  // namespace tc::verifiable
