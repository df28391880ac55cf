// Seeded random operations verified from their own evidence: strict verification passes, a
// session log of their provider calls cross-checks, replay and fork pass at every step; one
// byte flipped in one record leaves "pass" unless the record reads back the same, or the
// flip takes the last record out of its operation.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "verifiable/commands.hpp"
#include "verifiable/evidence.hpp"
#include "verifiable/outcome_text.hpp"
#include "verifiable/random_operation.hpp"

namespace tc::verifiable::property_test {
namespace {

// Each property test runs seeds 1 through 12. The first test also uses this as a floor that its
// generator totals must exceed.
constexpr std::uint64_t kSeeds = 12;

// Linear search by operation id; returns nullptr when no segment carries it.
const VerifiedSegment* segment_of(const VerificationResult& r, std::string_view operation) {
  for (const VerifiedSegment& s : r.segments)
    if (s.operation_id == operation) return &s;
  return nullptr;
}

// Returns the report verdict for operation "op" as its name, so failures print words such as
// "pass".
std::string verdict(const VerificationResult& r, bool require_complete = false) {
  return std::string(report_verdict_name(decide_report_verdict(r, "op", require_complete)));
}

// A session log of the provider calls the journal resolved: one run on one route, and per
// call a measured prompt, an attempt on that route and a first-try completion.
std::vector<std::string> session_log_of(const std::vector<std::string>& journal) {
  // This run_started line is the only one not tied to a call, which is why the test counts calls
  // as (size-1)/3.
  std::vector<std::string> lines = {R"({"kind":"run_started","route":{"routeId":"r1"}})"};
  for (const std::string& bytes : journal) {
    const json::Json input = json::parse_value_text(wire::read_kernel_record(bytes)->canonical_input).value();
    const json::Json& payload = *input.get("input");
    // Only resolve_effect inputs carry input.outcome.result. Other inputs, and failed outcomes
    // that have a failure instead of a result, are skipped.
    const json::Json* result = payload.get("outcome") ? payload.get("outcome")->get("result") : nullptr;
    if (result == nullptr || result->get("kind")->as_string() != "provider") continue;
    // The fingerprint is "f-" plus the effect id, and the invocation id is the effect id itself.
    // This way the prompt_measured, provider_attempt and llm_completed lines of one call agree
    // with each other.
    const std::string effect = payload.get("effect_id")->as_string();
    lines.push_back(R"({"kind":"prompt_measured","measurement":{"requestFingerprint":"f-)" + effect + R"("}})");
    lines.push_back(R"({"kind":"provider_attempt","effect_id":")" + effect + R"(","request_fingerprint":"f-)" + effect +
                    R"(","route":{"routeId":"r1"},"status":"ok"})");
    lines.push_back(R"({"kind":"llm_completed","effect_id":")" + effect + R"(","invocation_id":")" + effect + R"("})");
  }
  return lines;
}

// Collects the checkpoint checks, then op's segment rules, one outcome_line each, for failure
// messages.
std::string rules_text(const VerificationResult& r) {
  std::string s;
  for (const RuleOutcome& o : r.checkpoint_checks) s += testing::outcome_line(o) + "\n";
  if (const VerifiedSegment* seg = segment_of(r, "op"))
    for (const RuleOutcome& o : seg->rules) s += testing::outcome_line(o) + "\n";
  return s;
}

TEST(VerificationProperty, RecordedOperationsVerifyReplayAndForkAtEveryStep) {
  std::size_t checkpoints = 0, records = 0, attempts = 0;
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testing::RandomOperation op = testing::random_operation(seed);
    const std::vector<std::string> journal = op.journal.record_bytes();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    checkpoints += op.checkpoints.size();
    records += journal.size();
    // Replay and fork take the journal and every checkpoint, with no session streams.
    const JsonEvidence evidence{journal, {}, op.checkpoints};

    // Every checkpoint anchors and keeps its ledger, and the strict replay and the restore
    // ladder hold from each of them, mid-run ones included.
    const VerificationResult all = verify_checkpoint_evidence(journal, {}, op.checkpoints, false);
    EXPECT_EQ(verdict(all), "pass") << rules_text(all);
    const VerificationResult strict = verify_checkpoint_evidence(journal, {}, op.checkpoints, true);
    EXPECT_EQ(verdict(strict), "pass") << rules_text(strict);
    // Counts the checkpoint check details that mention the ladder. Exactly one is expected for
    // each checkpoint, including those taken mid-run.
    std::size_t ladders = 0;
    for (const RuleOutcome& o : strict.checkpoint_checks)
      if (o.detail.find("the checkpoint+tail restore ladder holds against the ") != std::string::npos) ++ladders;
    EXPECT_EQ(ladders, op.checkpoints.size()) << rules_text(strict);

    // The provider calls of a session log that matches the journal all cross-check.
    const std::vector<std::string> log = session_log_of(journal);
    const VerificationResult logged = verify_checkpoint_evidence(journal, {log}, {}, false);
    EXPECT_EQ(verdict(logged), "pass") << rules_text(logged);
    // A log holding only run_started has no provider calls, so its cross-checks are not required
    // to pass. Each call adds three lines, so a log of 7 lines counts 2 attempts.
    if (log.size() > 1) {
      attempts += (log.size() - 1) / 3;
      for (const RuleOutcome& o : logged.cross_checks)
        EXPECT_EQ(std::string(rule_verdict_name(o.verdict)), "pass") << o.rule << ": " << o.detail;
    }

    // Replay and fork at step N must cover N+1 records, and the fork's parent is journal[N]. So
    // the journal's steps must count from 0 in journal order.
    for (std::uint64_t step = 0; step < journal.size(); ++step) {
      ReplayOutcome replay = replay_operation_evidence("op", evidence, false, step);
      EXPECT_EQ(replay_verdict_name(replay.verdict), "pass") << "step " << step << ": " << replay.first_divergence.value_or("");
      EXPECT_EQ(replay.compared_steps, step + 1);
      auto fork = fork_operation_at_step("op", evidence, false, step);
      ASSERT_TRUE(fork.ok()) << "step " << step << ": " << fork.error();
      EXPECT_EQ(fork->source_records, step + 1);
      EXPECT_EQ(fork->parent_record_digest, wire::read_kernel_record(journal[step])->record_digest.text());
    }
  }
  // The generator must reach what the property is about.
  EXPECT_GT(checkpoints, kSeeds);
  // This is more than one provider call per seed on average.
  EXPECT_GT(attempts, kSeeds);
  // This is more than eight records per seed on average.
  EXPECT_GT(records, kSeeds * 8);
}

TEST(VerificationProperty, OneFlippedByteLeavesPass) {
  std::size_t digest_failures = 0, flips = 0;
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // With at most 16 inputs, each flip lands in a shorter journal.
    testing::RandomOperation op = testing::random_operation(seed, 16);
    const std::vector<std::string> journal = op.journal.record_bytes();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const VerificationResult clean = verify_checkpoint_evidence(journal, {}, op.checkpoints, false);
    ASSERT_EQ(verdict(clean), "pass") << rules_text(clean);
    // These are the clean hop count, used to spot a flip that only drops the last record from op.
    const std::uint64_t hops = segment_of(clean, "op")->hops;

    // This generator is separate from the one behind random_operation, so flip choices do not
    // shift the generated operation. It makes 40 flips per seed.
    std::mt19937_64 rng(seed * 7919);
    for (int n = 0; n < 40; ++n) {
      const std::size_t index = rng() % journal.size();
      std::vector<std::string> flipped_journal = journal;
      std::string& bytes = flipped_journal[index];
      const std::size_t at = rng() % bytes.size();
      // The mask is 1 + rng()%255, which lies in 1..255, so the chosen byte always changes.
      bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(1 + rng() % 255));
      ++flips;
      SCOPED_TRACE("record " + std::to_string(index) + " byte " + std::to_string(at));

      auto original = wire::read_kernel_record(journal[index]);
      auto flipped = wire::read_kernel_record(bytes);
      if (flipped && *flipped == *original) continue;  // bits the reader ignores

      const VerificationResult r = verify_checkpoint_evidence(flipped_journal, {}, op.checkpoints, false);
      const VerifiedSegment* segment = segment_of(r, "op");
      // A pass is tolerated only when the flipped record is the last one and op lost exactly that
      // hop. For example, with 16 records, index 15 is flipped and hops fall from 16 to 15.
      const bool last_left = index + 1 == journal.size() && segment != nullptr && segment->hops + 1 == hops;
      EXPECT_TRUE(verdict(r) != "pass" || last_left) << rules_text(r);

      // Only digest mismatches are examined further; other refusals count as flips alone.
      if (!flipped && flipped.error().kind == wire::RecordChainError::Kind::DigestMismatch) {
        ++digest_failures;
        const std::string reason = "record_corrupted: " + flipped.error().message;
        auto salvaged = salvage_unreadable_record(bytes, index, flipped.error());
        ASSERT_TRUE(salvaged && salvaged->operation_id && salvaged->step_seq);
        // The reason must read "record_corrupted: kernel record rejected: record {op} step {N}: ",
        // then one of the two hash messages, then ", but the record claims ".
        const std::string head = "record_corrupted: kernel record rejected: record " + *salvaged->operation_id +
                                 " step " + std::to_string(*salvaged->step_seq) + ": ";
        EXPECT_EQ(reason.rfind(head, 0), 0u) << reason;
        EXPECT_TRUE(reason.find("canonical input hashes to ") == head.size() ||
                    reason.find("body hashes to ") == head.size())
            << reason;
        EXPECT_NE(reason.find(", but the record claims "), std::string::npos) << reason;
        // The segment is looked up by the operation id salvaged from the flipped bytes rather than
        // assumed to be op.
        const VerifiedSegment* own = segment_of(r, *salvaged->operation_id);
        ASSERT_NE(own, nullptr);
        bool listed = false;
        for (const DegradedHop& hop : own->degraded_hops) listed = listed || (hop.ordinal == index && hop.reason == reason);
        EXPECT_TRUE(listed) << reason;
        // C1 must come first in the segment's rules and fail, with a detail that starts with the
        // same reason.
        EXPECT_EQ(own->rules[0].rule, "C1");
        EXPECT_EQ(std::string(rule_verdict_name(own->rules[0].verdict)), "fail");
        EXPECT_EQ(own->rules[0].detail.rfind(reason, 0), 0u) << own->rules[0].detail;
      }
    }
  }
  // If no flip reached a digest mismatch, the checks above never ran, so at least one must.
  EXPECT_GT(digest_failures, 0u) << "of " << flips << " flips";
}

}  // namespace
}  // namespace tc::verifiable::property_test
