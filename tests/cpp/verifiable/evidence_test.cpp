// The intake of all the evidence of a request: salvage of refused journal entries, one
// segment per operation in byte order, session events and the checks this evidence cannot
// support.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "verifiable/evidence.hpp"
#include "verifiable/journal_fixture.hpp"

namespace tc::verifiable::evidence_test {
namespace {

// This error is handed to salvage for records that do not decode. The tests below show that its
// kind prefixes the reason with "malformed_envelope: ", where a digest mismatch gives
// "record_corrupted: ".
const wire::RecordChainError kNotCanonical = wire::RecordChainError::not_canonical("record does not decode: x");

// Puts step_json as the step_seq of a minimal record that has an operation and salvages it at
// ordinal 0. Even when the step cannot be read, the hop itself must still be salvaged, or the test
// fails.
std::optional<std::uint64_t> salvaged_step(std::string_view step_json) {
  auto hop = salvage_unreadable_record(R"({"operation_id":"op","step_seq":)" + std::string(step_json) + "}", 0, kNotCanonical);
  EXPECT_TRUE(hop.has_value()) << step_json;
  return hop ? hop->step_seq : std::nullopt;
}

// A step is a JSON non-negative integer or a string of an optional plus and digits that fits 64
// bits. A float such as 7.0, a sign other than plus, null, an array, a padded string or an
// overflow leaves only the step absent.
TEST(EvidenceSalvage, StepSeqIsADecimalOrANonNegativeInteger) {
  EXPECT_EQ(salvaged_step("\"+7\""), 7u);
  EXPECT_EQ(salvaged_step("\"7\""), 7u);
  EXPECT_EQ(salvaged_step("7"), 7u);
  EXPECT_EQ(salvaged_step("\"18446744073709551615\""), UINT64_MAX);
  for (std::string_view none : {"\"-7\"", "\"7.5\"", "\"\"", "\"+\"", "-7", "7.0", "\"18446744073709551616\"",
                                "null", "[7]", "\" 7\""})
    EXPECT_EQ(salvaged_step(none), std::nullopt) << none;
}

// The ordinal is taken from the caller, not from the record. A previous_record_digest that is not
// a string becomes nullopt and does not refuse the hop. The reason is the error's fault code name,
// a colon and its message.
TEST(EvidenceSalvage, FieldsReasonAndUnattributableEntries) {
  const auto corrupted = wire::RecordChainError::digest_mismatch("kernel record rejected: x");
  auto hop = salvage_unreadable_record(
      R"({"operation_id":"op","input_id":"i","previous_record_digest":7,"record_digest":"d","step_seq":"3"})", 4, corrupted);
  ASSERT_TRUE(hop);
  EXPECT_EQ(hop->ordinal, 4u);
  EXPECT_EQ(hop->step_seq, 3u);
  EXPECT_EQ(hop->operation_id, "op");
  EXPECT_EQ(hop->input_id, "i");
  EXPECT_EQ(hop->previous_record_digest, std::nullopt);
  EXPECT_EQ(hop->record_digest, "d");
  EXPECT_EQ(hop->reason, "record_corrupted: kernel record rejected: x");
  EXPECT_TRUE(hop->record_corrupted);

  // A step alone is enough for a hop without an operation. A not_canonical error leaves
  // record_corrupted false.
  auto only_step = salvage_unreadable_record(R"({"step_seq":1})", 0, kNotCanonical);
  ASSERT_TRUE(only_step);
  EXPECT_EQ(only_step->operation_id, std::nullopt);
  EXPECT_EQ(only_step->reason, "malformed_envelope: record does not decode: x");
  EXPECT_FALSE(only_step->record_corrupted);

  // Not JSON, not an object, neither an operation nor a step, not UTF-8, nested too deep.
  const std::string deep = R"({"operation_id":"op","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  // The deep case carries a valid operation id, so only its 200 levels of nesting cause the
  // refusal.
  for (std::string_view bad : {std::string_view("{"), std::string_view("[1]"), std::string_view(R"({"operation_id":7})"),
                               std::string_view("{\"operation_id\":\"\xff\"}"), std::string_view(deep)})
    EXPECT_FALSE(salvage_unreadable_record(bad, 0, kNotCanonical)) << bad;
}

// With nothing supplied, the session and checkpoint counts are nullopt rather than 0, and no check
// runs. Both the parent chain and the launch token ledger are reported deferred.
TEST(EvidenceIntake, EmptyEvidence) {
  const VerificationResult r = verify_checkpoint_evidence({}, {}, {}, false);
  EXPECT_TRUE(r.segments.empty());
  EXPECT_EQ(r.session_events, std::nullopt);
  EXPECT_EQ(r.checkpoints, std::nullopt);
  EXPECT_TRUE(r.cross_checks.empty());
  EXPECT_TRUE(r.checkpoint_checks.empty());
  EXPECT_EQ(r.unparseable_records + r.unparseable_events + r.unparseable_checkpoints, 0u);
  EXPECT_EQ(r.deferred, (std::vector<std::string>{std::string(kDeferredParentChain), std::string(kDeferredLaunchTokenLedger)}));
}

TEST(EvidenceIntake, SegmentsPerOperationInByteOrder) {
  // The constructor already committed the configure input, so bytes[0] is the configure record and
  // bytes[1] is the agent start.
  testing::RecordedJournal op;
  op.run(testing::agent_start());
  const std::vector<std::string> bytes = op.record_bytes();
  const std::vector<std::string> journal = {
      bytes[1],
      R"({"step_seq":"+5"})",                    // unattributed
      "not json",                                // counted only
      R"({"operation_id":"op","step_seq":9})",  // the same operation, unreadable
      R"({"operation_id":"Zed"})",
      bytes[0],
      R"({"input_id":"x"})",  // neither operation nor step
  };
  const VerificationResult r = verify_checkpoint_evidence(journal, {}, {}, false);
  // The two are "not json" and the entry with only an input_id. Salvage yields no hop for either,
  // so they join no segment.
  EXPECT_EQ(r.unparseable_records, 2u);
  // Segments sort by operation id bytes: '(' (0x28) comes before 'Z' (0x5A), which comes before
  // 'o'. So the unattributed bucket is first and "Zed" precedes "op".
  ASSERT_EQ(r.segments.size(), 3u);
  EXPECT_EQ(r.segments[0].operation_id, "(unattributed)");
  EXPECT_EQ(r.segments[1].operation_id, "Zed");
  EXPECT_EQ(r.segments[2].operation_id, "op");
  // The three hops are op's two readable records, given in reverse order, and its salvaged entry.
  // The degraded hop keeps its journal position 3 as its ordinal, not its step 9.
  EXPECT_EQ(r.segments[2].hops, 3u);
  ASSERT_EQ(r.segments[2].degraded_hops.size(), 1u);
  EXPECT_EQ(r.segments[2].degraded_hops[0].ordinal, 3u);
  EXPECT_EQ(r.segments[2].degraded_hops[0].step_seq, 9u);
  EXPECT_EQ(r.segments[0].degraded_hops[0].step_seq, 5u);
  EXPECT_EQ(r.segments[1].degraded_hops[0].step_seq, std::nullopt);
}

TEST(EvidenceIntake, SessionEventsAndDeferredLedger) {
  // One empty stream: 0 events, not absent, and both cross-checks run.
  VerificationResult r = verify_checkpoint_evidence({}, {{}}, {}, false);
  EXPECT_EQ(r.session_events, 0u);
  // Four cross checks run once any stream is supplied, even an empty one. The first reports that
  // no provider_attempt events exist.
  ASSERT_EQ(r.cross_checks.size(), 4u);
  EXPECT_EQ(r.cross_checks[0].detail,
            "no provider_attempt events in any stream \u2014 a pre-0.2.63 log carries none (C7); attempt\u2194journal effect "
            "correspondence unchecked");
  EXPECT_EQ(r.cross_checks[3].rule, "C8");

  // In the first stream only "{}" is an object; "[1]" and the invalid byte are counted as
  // unparseable. With the second stream's single line, that gives 2 events and 2 unparseable.
  r = verify_checkpoint_evidence({}, {{"{}", "[1]", "\xff"}, {R"({"kind":"run_started"})"}}, {}, false);
  EXPECT_EQ(r.session_events, 2u);
  EXPECT_EQ(r.unparseable_events, 2u);

  // A checkpoint that does not decode still counts as supplied: the ledger text is left out.
  r = verify_checkpoint_evidence({}, {}, {"nope"}, false);
  // Supplying any checkpoint takes the launch token ledger out of deferred, decoded or not,
  // leaving only the parent chain.
  EXPECT_EQ(r.deferred, (std::vector<std::string>{std::string(kDeferredParentChain)}));
  // Only decoded checkpoints are counted, so this is 0 beside 1 unparseable, yet C5a still runs as
  // the single checkpoint check.
  EXPECT_EQ(r.checkpoints, 0u);
  EXPECT_EQ(r.unparseable_checkpoints, 1u);
  ASSERT_EQ(r.checkpoint_checks.size(), 1u);
  EXPECT_EQ(r.checkpoint_checks[0].rule, "C5a");
}

}  // namespace
}  // namespace tc::verifiable::evidence_test
