// The record chain checks of one operation's segment: chain links, idempotent retries, the
// re-plan from genesis, task launch causation, hop order and the replay facts.
#include <algorithm>
#include <gtest/gtest.h>

#include "verifiable/chain.hpp"
#include "verifiable/journal_fixture.hpp"
#include "verifiable/outcome_text.hpp"

namespace tc::verifiable::chain_test {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

// Turns each rule outcome of the segment into one text line, so whole verdict lists can be
// compared. Index 0 is C1 (links), 1 is C2 (retries), 2 is C3 (re-plan) and 3 is C4 (launches).
Lines rules(const ChainVerification& v) { return outcome_lines(v.segment.rules); }

// Wraps each readable record as a SegmentHop, the variant that verify_record_chain takes alongside
// UnreadableRecord entries.
std::vector<SegmentHop> hops_of(const std::vector<wire::KernelRecord>& records) {
  return std::vector<SegmentHop>(records.begin(), records.end());
}

// Sorting the unordered set lets published effect ids be compared against a fixed list whatever
// the hash order.
std::vector<std::string> sorted(const std::unordered_set<std::string>& set) {
  std::vector<std::string> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

// The C4 line expected whenever a segment holds no spawn resolution.
constexpr std::string_view kNoLaunches =
    "C4 pass: 0 launch(es), every (task_id, attempt_id) pair unique, every spawn resolution names an earlier step of "
    "this operation";

// A fresh RecordedJournal holds only the genesis record at step 0. So the tip is 0, nothing is
// published, and each of the four rules passes on a single record.
TEST(RecordChain, AGenesisRecordAlonePassesEveryRule) {
  RecordedJournal journal;
  const ChainVerification v = verify_record_chain("op", hops_of(journal.records));
  EXPECT_EQ(rules(v), (Lines{"C1 pass: 1 record(s), genesis " + journal.records[0].record_digest.text() +
                                 ", every link verified",
                             "C2 pass: 1 unique input(s), 0 idempotent retry hit(s), no divergent duplicates",
                             "C3 pass: re-planned 1 record(s) from genesis; every durable record digest reproduced",
                             std::string(kNoLaunches)}));
  EXPECT_EQ(v.segment.operation_id, "op");
  EXPECT_EQ(v.segment.hops, 1u);
  EXPECT_TRUE(v.segment.degraded_hops.empty());
  ASSERT_TRUE(v.facts);
  EXPECT_TRUE(v.facts->published_effect_ids.empty());
  EXPECT_EQ(v.facts->journal_tip, 0u);
}

// With no hops, C1 and C3 degrade instead of passing. C2 and C4 still pass on zero counts, and no
// replay facts are produced.
TEST(RecordChain, NoHopsDegradeTheChainAndTheReplan) {
  const ChainVerification v = verify_record_chain("op", {});
  EXPECT_EQ(rules(v), (Lines{"C1 degraded: no records in this segment",
                             "C2 pass: 0 unique input(s), 0 idempotent retry hit(s), no divergent duplicates",
                             "C3 degraded: no records in this segment", std::string(kNoLaunches)}));
  EXPECT_FALSE(v.facts);
}

TEST(RecordChain, AnAgentsReplayFactsHoldItsResolutionsAndPendingEffects) {
  RecordedJournal journal;
  journal.run(agent_start());
  const effect::KernelEffect first_call = journal.pending("call_provider");
  journal.resolve(first_call, provider_turn("looking", R"([{"call_id":"c1","name":"search","arguments":{}}])"));
  const effect::KernelEffect tools = journal.pending("execute_tools");
  journal.resolve(tools, failed());
  const effect::KernelEffect second_call = journal.pending("call_provider");

  // Out of journal order: the hops are put in step order first.
  std::vector<wire::KernelRecord> shuffled = journal.records;
  // Swapping the hops at steps 1 and 3 shows that hops are ordered by step before linking. Every
  // rule passes just as it does in journal order.
  std::swap(shuffled[1], shuffled[3]);
  const ChainVerification v = verify_record_chain("op", hops_of(shuffled));
  EXPECT_EQ(rules(v), (Lines{"C1 pass: 4 record(s), genesis " + journal.records[0].record_digest.text() +
                                 ", every link verified",
                             "C2 pass: 4 unique input(s), 0 idempotent retry hit(s), no divergent duplicates",
                             "C3 pass: re-planned 4 record(s) from genesis; every durable record digest reproduced",
                             std::string(kNoLaunches)}));
  ASSERT_TRUE(v.facts);
  // The four records sit at steps 0 through 3, which puts the tip at 3.
  EXPECT_EQ(v.facts->journal_tip, 3u);
  // All three published calls are listed, including the second provider call that is still
  // unresolved. effect_resolutions holds only the two effects already resolved.
  EXPECT_EQ(sorted(v.facts->published_effect_ids),
            (Lines{first_call.effect_id.text(), tools.effect_id.text(), second_call.effect_id.text()}));
  EXPECT_EQ(v.facts->effect_resolutions,
            (std::unordered_map<std::string, ResolutionClass>{
                {first_call.effect_id.text(), ResolutionClass::ProviderCompleted},
                {tools.effect_id.text(), ResolutionClass::EffectFailed}}));

  // An overflow with nothing to compact ends the operation: nothing stays pending.
  journal.resolve(second_call, context_overflow());
  const ChainVerification ended = verify_record_chain("op", hops_of(journal.records));
  ASSERT_TRUE(ended.facts);
  EXPECT_EQ(ended.facts->published_effect_ids.size(), 3u);
  EXPECT_EQ(ended.facts->effect_resolutions.at(second_call.effect_id.text()), ResolutionClass::ProviderContextOverflow);
}

TEST(RecordChain, AWorkflowsLaunchesAreCountedAndItsSpawnsResolveAsOtherSuccess) {
  RecordedJournal journal("wf");
  journal.run(workflow_start());
  const effect::KernelEffect spawn = journal.pending("spawn_tasks");
  // launch_all resolves the spawn with two task launches; C4 counts them, and the spawn's
  // resolution is classed as OtherSuccess.
  journal.launch_all();
  const ChainVerification v = verify_record_chain("wf", hops_of(journal.records));
  // Three records: genesis, the start that published the spawn, and the launch resolution.
  EXPECT_EQ(rules(v)[2], "C3 pass: re-planned 3 record(s) from genesis; every durable record digest reproduced");
  EXPECT_EQ(rules(v)[3],
            "C4 pass: 2 launch(es), every (task_id, attempt_id) pair unique, every spawn resolution names an earlier "
            "step of this operation");
  ASSERT_TRUE(v.facts);
  EXPECT_EQ(v.facts->effect_resolutions.at(spawn.effect_id.text()), ResolutionClass::OtherSuccess);
}

TEST(RecordChain, ARetriedRecordCountsAsAHitButBreaksTheChain) {
  RecordedJournal journal;
  journal.run(agent_start());
  std::vector<wire::KernelRecord> records = journal.records;
  // Duplicating the step 1 record models an idempotent retry. C2 sees one input with an identical
  // record and counts a hit. C1 fails because the copy still expects genesis as its head, while
  // the head is already step 1.
  records.insert(records.begin() + 1, records[1]);
  const ChainVerification v = verify_record_chain("op", hops_of(records));
  EXPECT_EQ(rules(v), (Lines{"C1 fail: transaction_conflict: record op step 1 expects head " +
                                 journal.records[0].record_digest.text() + ", but the head is " +
                                 journal.records[1].record_digest.text(),
                             "C2 pass: 2 unique input(s), 1 idempotent retry hit(s), no divergent duplicates",
                             "C3 degraded: C1 failed; a re-plan over a broken chain would only re-report that break",
                             std::string(kNoLaunches)}));
  // C1 failed, so C3 degrades and no replay facts are derived.
  EXPECT_FALSE(v.facts);
}

TEST(RecordChain, OneInputWithTwoRecordsFailsTheRetryRule) {
  RecordedJournal first, second;
  first.run(agent_start("x"));
  second.run(agent_start("y"));
  const ChainVerification v =
      verify_record_chain("op", hops_of({first.records[0], first.records[1], second.records[1]}));
  EXPECT_EQ(rules(v)[1], "C2 fail: input in1 produced two different records (" + first.records[1].record_digest.text() +
                             " and " + second.records[1].record_digest.text() + "); a retry must reach the same record");
}

TEST(RecordChain, ARecordTheReplanDoesNotReproduceFailsTheReplan) {
  RecordedJournal journal;
  journal.run(agent_start());
  wire::KernelRecord altered = journal.records[1];
  // Copying genesis's step digest into step 1 and resealing keeps the chain links consistent, so
  // C1 passes. It does change the record digest, so the re-plan from genesis reproduces the
  // original digest instead and C3 fails.
  altered.step_digest = journal.records[0].step_digest;
  altered = reseal(altered);
  const ChainVerification v = verify_record_chain("op", hops_of({journal.records[0], altered}));
  EXPECT_EQ(rules(v)[0].substr(0, 10), "C1 pass: 2");
  EXPECT_EQ(rules(v)[2], "C3 fail: record_corrupted: replaying the transition at step 1 produced record digest " +
                             journal.records[1].record_digest.text() + " against the durable " +
                             altered.record_digest.text() +
                             "; this binary does not reproduce the history it is resuming");
  EXPECT_FALSE(v.facts);
}

// Builds a resolve_effect input whose outcome reports one spawned attempt. Each forged record
// carrying it is a launch that C4 inspects.
std::string spawned(std::string_view effect_id, std::string_view task, std::string_view attempt) {
  return R"({"kind":"resolve_effect","effect_id":")" + std::string(effect_id) + R"(","outcome":)" +
         succeeded(R"({"kind":"tasks_spawned","attempts":[{"task_id":")" + std::string(task) + R"(","attempt_id":")" +
                   std::string(attempt) + R"(","outcome":{"status":"failed","failure":{"kind":"unknown","message":"m"}}}]})") +
         "}";
}

TEST(RecordChain, LaunchesMustResolveAnEarlierEffectOfTheirOperationWithAFreshPair) {
  RecordedJournal journal;
  std::vector<wire::KernelRecord> records = journal.records;
  // Four forged launches at steps 1 to 4. They name an effect of their own step, an effect of
  // another operation while reusing (t, a), an id outside the step/effect form, and, last, (t, a)
  // a third time.
  records.push_back(forged_after(records.back(), spawned("op:step:1:effect:0", "t", "a"), "s1"));
  records.push_back(forged_after(records.back(), spawned("other:step:1:effect:0", "t", "a"), "s2"));
  records.push_back(forged_after(records.back(), spawned("op:effect:0", "u", "a"), "s3"));
  records.push_back(forged_after(records.back(), spawned("op:step:3:effect:9", "t", "a"), "s4"));
  const ChainVerification v = verify_record_chain("op", hops_of(records));
  // Findings are joined by semicolons in step order. A repeated pair is reported against its
  // latest earlier launch, which is why the message has steps 1 and 2, then 2 and 4.
  EXPECT_EQ(rules(v)[3],
            "C4 fail: task t launch resolved at step 1 names an effect published at step 1 — the resolution precedes "
            "the publication; task t attempt a launched at steps 1 and 2; the launch token is derived from that pair, "
            "so a repeated pair is a reused LaunchToken; task t launch at step 2 resolves effect other:step:1:effect:0 "
            "of another operation — causation cannot cross operations; task u launch at step 3 names effect "
            "op:effect:0, which is not in the `operation:step:N:effect:M` vocabulary; task t attempt a launched at "
            "steps 2 and 4; the launch token is derived from that pair, so a repeated pair is a reused LaunchToken");
}

// Builds an unreadable hop from an ordinal, an optional step and a reason only. Every other field
// keeps its default, so the hop carries no link digests or input id.
UnreadableRecord unreadable(std::uint64_t ordinal, std::optional<std::uint64_t> step, std::string reason = "r") {
  UnreadableRecord u;
  u.ordinal = ordinal;
  u.step_seq = step;
  u.reason = std::move(reason);
  return u;
}

TEST(RecordChain, ACorruptedHopIsAFindingAndSalvagedLinksAreChecked) {
  RecordedJournal journal;
  journal.run(agent_start());
  // A forced compaction appends a step 2 record after the start.
  journal.run(transaction::testing::kForceCompact);
  // Models a corrupted step 1 whose salvaged fields still name genesis as predecessor but carry a
  // digest that differs from the real step 1. The link from step 2 therefore fails.
  UnreadableRecord middle = unreadable(1, 1, "record_corrupted: kernel record rejected: x");
  middle.record_corrupted = true;
  middle.operation_id = "op";
  middle.input_id = "in1";
  middle.previous_record_digest = journal.records[0].record_digest.text();
  middle.record_digest = "sha256:other";
  const ChainVerification v =
      verify_record_chain("op", {journal.records[2], middle, journal.records[0]});
  // C2 counts the salvaged entry's input id among 3 unique inputs. C3 and C4 degrade because one
  // hop is degraded.
  EXPECT_EQ(rules(v), (Lines{"C1 fail: record_corrupted: kernel record rejected: x; hop at step 2 expects head " +
                                 journal.records[1].record_digest.text() + ", but its predecessor's digest is sha256:other",
                             "C2 pass: 3 unique input(s), 0 idempotent retry hit(s), no divergent duplicates",
                             "C3 degraded: re-plan requires complete records; this segment has degraded hops",
                             "C4 degraded: 0 launch(es) checked; 1 degraded hop(s) and 0 unreadable input(s) could hide "
                             "further launches"}));
  // Each DegradedHop holds the ordinal, the step and the reason of an unreadable entry.
  EXPECT_EQ(v.segment.degraded_hops,
            (std::vector<DegradedHop>{{1, 1, "record_corrupted: kernel record rejected: x"}}));
  EXPECT_EQ(v.segment.hops, 3u);
  EXPECT_FALSE(v.facts);
}

TEST(RecordChain, UnreadableHopsWithoutStepsSortLastAndTheirLinksAreUnverifiable) {
  UnreadableRecord no_step = unreadable(0, std::nullopt, "a");
  no_step.input_id = "x";
  UnreadableRecord five = unreadable(3, 5, "b");
  five.input_id = "y";
  UnreadableRecord four = unreadable(2, 4, "c");
  four.record_digest = "sha256:4";
  // None of the three entries carries a previous digest, so all 3 links are unverifiable. The two
  // entries with input ids are the ones C2 could not compare; the third has no input id, so C2
  // counts 0 unique inputs.
  const ChainVerification v = verify_record_chain("(unattributed)", {no_step, five, four});
  EXPECT_EQ(rules(v),
            (Lines{"C1 degraded: partial chain: every surviving link verified, 3 link(s) unverifiable across degraded "
                   "hop(s)",
                   "C2 degraded: 0 unique input(s), 0 idempotent retry hit(s); 2 degraded hop(s) could not be compared",
                   "C3 degraded: re-plan requires complete records; this segment has degraded hops",
                   "C4 degraded: 0 launch(es) checked; 3 degraded hop(s) and 0 unreadable input(s) could hide further "
                   "launches"}));
  // Degraded hops come back in sorted order: step 4, then step 5, then the entry without a step.
  EXPECT_EQ(v.segment.degraded_hops, (std::vector<DegradedHop>{{2, 4, "c"}, {3, 5, "b"}, {0, std::nullopt, "a"}}));

  // Salvaged neighbours whose steps do not follow fail the chain.
  const ChainVerification gap = verify_record_chain("op", {unreadable(0, 4), unreadable(1, 6)});
  EXPECT_EQ(rules(gap)[0], "C1 fail: hop is step 6, but its predecessor is step 4");
}

TEST(RecordChain, RecordsOfOneStepKeepJournalOrderBeforeLaterUnreadableEntries) {
  RecordedJournal journal;
  journal.run(agent_start());
  std::vector<SegmentHop> hops = {unreadable(9, std::nullopt), journal.records[1], unreadable(4, 1),
                                  unreadable(0, 1), journal.records[0]};
  // Within step 1 the readable record sorts before the unreadable entries, and those then order by
  // ordinal (0 before 4). The entry without a step goes last.
  sort_hops(hops);
  std::vector<std::string> order;
  for (const SegmentHop& h : hops) {
    if (const auto* r = std::get_if<wire::KernelRecord>(&h)) {
      order.push_back("record " + std::to_string(r->step_seq));
    } else {
      order.push_back("entry " + std::to_string(std::get<UnreadableRecord>(h).ordinal));
    }
  }
  EXPECT_EQ(order, (Lines{"record 0", "record 1", "entry 0", "entry 4", "entry 9"}));
}

}  // namespace
}  // namespace tc::verifiable::chain_test
