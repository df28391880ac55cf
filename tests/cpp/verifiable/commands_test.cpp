// The commands over one operation: the verify verdict rule, replay, fork and inspect, and
// the documents and error texts of the command entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "verifiable/commands.hpp"
#include "verifiable/evidence.hpp"
#include "verifiable/journal_fixture.hpp"
#include "verifiable/run.hpp"

namespace tc::verifiable::commands_test {
namespace {

// Renders bytes as a JSON array of decimal values, casting through unsigned char so bytes above
// 127 come out as 128..255 and not as negative numbers; "ab" becomes [97,98], and an empty string
// becomes [].
std::string bytes_json(std::string_view bytes) {
  std::string s = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ",";
    s += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return s + "]";
}
// Wraps each item with bytes_json, so a journal of two records becomes [[...],[...]], the shape
// every evidence list takes in a request.
std::string list_json(const std::vector<std::string>& items) {
  std::string s = "[";
  for (std::size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + bytes_json(items[i]);
  return s + "]";
}
// Builds a request for operation "op" that carries the journal, the session logs (one list per
// log) and the checkpoints; extra is spliced in verbatim before the closing brace, so it must
// begin with a comma, as in ,"at_step":1.
std::string request(std::string_view command, const JsonEvidence& e, std::string_view extra = "") {
  std::string logs = "[";
  for (std::size_t i = 0; i < e.session_logs.size(); ++i) logs += (i ? "," : "") + list_json(e.session_logs[i]);
  logs += "]";
  return R"({"operation_id":"op","command":")" + std::string(command) + R"(","evidence":{"journal":)" +
         list_json(e.journal) + R"(,"session_logs":)" + logs + R"(,"checkpoints":)" + list_json(e.checkpoints) + "}" +
         std::string(extra) + "}";
}
// Folds success and failure into one string with an "error: " prefix on failures, so a single
// EXPECT_EQ can check either a whole document or an exact error text.
std::string answer(const std::string& text) {
  auto r = run_verifiable_command(text);
  return r ? *r : "error: " + r.error();
}
// For commands that must succeed: a failure is recorded by the EXPECT, and a default Json is
// returned so value() is never called on a failed parse.
json::Json document(const std::string& text) {
  auto r = run_verifiable_command(text);
  EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
  return r ? json::parse_value_text(*r).value() : json::Json();
}

// The record bytes of a genesis, a start and a provider turn that calls a tool.
std::vector<std::string> three_steps() {
  // A fresh RecordedJournal already holds the genesis at step 0. run then adds step 1 and answer
  // adds step 2, which inspect later reports as configure_operation, start_operation and
  // resolve_effect.
  testing::RecordedJournal op;
  op.run(testing::agent_start());
  op.answer("call_provider",
            testing::provider_turn("look", R"([{"call_id":"c1","name":"search","arguments":{"q":"x"}}])"));
  return op.record_bytes();
}

// The detail is left empty because the verdict rule reads only the name and the verdict.
RuleOutcome rule(std::string name, RuleVerdict v) { return RuleOutcome{std::move(name), v, ""}; }

// Each case names the precedence it shows. Put together, they give this order: a failing rule of
// any kind gives Fail; an unparseable record or checkpoint, or missing completeness evidence,
// gives Unavailable; a degraded chain rule gives Degraded; otherwise the result is Pass.
TEST(VerifyVerdict, TheFirstTestThatAppliesWins) {
  VerifiedSegment clean{"op", {}, {rule("C1", RuleVerdict::Pass)}, 1};
  VerifiedSegment degraded{"op", {}, {rule("C1", RuleVerdict::Degraded)}, 1};
  VerifiedSegment failing{"op", {}, {rule("C1", RuleVerdict::Fail)}, 1};
  // The result carries only segments, and every count and check list keeps its default, so each
  // case below changes just the field it tests.
  auto with = [](std::vector<VerifiedSegment> segments) {
    VerificationResult r;
    r.segments = std::move(segments);
    return r;
  };
  struct Case {
    std::string name;
    VerificationResult result;
    bool require_complete;
    ReportVerdict verdict;
  };
  std::vector<Case> cases;
  cases.push_back({"clean", with({clean}), false, ReportVerdict::Pass});
  // With no segment for "op" there is nothing to judge, so the verdict is Unavailable and not
  // Pass.
  cases.push_back({"no segment", with({}), false, ReportVerdict::Unavailable});
  {
    // Only segments whose operation id matches "op" count, so the empty-ruled "other" segment
    // neither helps nor hurts.
    VerificationResult r = with({VerifiedSegment{"other", {}, {}, 1}, clean});
    cases.push_back({"another operation's segment is passed over", r, false, ReportVerdict::Pass});
  }
  // require_complete demands session events as well as checkpoints, and leaving session_events
  // unset is enough to give Unavailable over a clean chain.
  cases.push_back({"complete without session logs", with({clean}), true, ReportVerdict::Unavailable});
  {
    VerificationResult r = with({clean});
    // Setting the session events still leaves the checkpoints missing; setting checkpoints to 1
    // then completes the evidence.
    r.session_events = 3;
    cases.push_back({"complete without checkpoints", r, true, ReportVerdict::Unavailable});
    r.checkpoints = 1;
    cases.push_back({"complete", r, true, ReportVerdict::Pass});
  }
  {
    VerificationResult r = with({clean});
    // Logs that were supplied but hold zero events make the verdict Unavailable even when
    // completeness is not required.
    r.session_events = 0;
    cases.push_back({"session logs without events", r, false, ReportVerdict::Unavailable});
  }
  {
    // The same result is reused so that each step changes one field: a Fail cross-check outranks
    // the unparseable record, which in turn outranks the degraded chain rule.
    VerificationResult r = with({degraded});
    r.unparseable_records = 1;
    r.cross_checks = {rule("C6.1", RuleVerdict::Fail)};
    cases.push_back({"a failing cross-check beats an unparseable record", r, false, ReportVerdict::Fail});
    r.cross_checks = {rule("C6.1", RuleVerdict::Degraded)};
    cases.push_back({"an unparseable record beats a degraded rule", r, false, ReportVerdict::Unavailable});
    r.unparseable_records = 0;
    r.unparseable_checkpoints = 1;
    cases.push_back({"an unparseable checkpoint too", r, false, ReportVerdict::Unavailable});
  }
  cases.push_back({"a degraded chain rule", with({degraded}), false, ReportVerdict::Degraded});
  cases.push_back({"a failing chain rule", with({failing}), false, ReportVerdict::Fail});
  {
    VerificationResult r = with({clean});
    // Degraded cross-checks and checkpoint checks do not lower a clean chain below Pass; only a
    // Fail among them changes the verdict, as the next case shows.
    r.cross_checks = {rule("C8", RuleVerdict::Degraded)};
    r.checkpoint_checks = {rule("C5a", RuleVerdict::Degraded)};
    cases.push_back({"degraded cross-checks and checkpoint checks never degrade", r, false, ReportVerdict::Pass});
    r.checkpoint_checks = {rule("C5b", RuleVerdict::Fail)};
    cases.push_back({"a failing checkpoint check", r, false, ReportVerdict::Fail});
  }
  // Verdicts are compared by name so that a mismatch prints readable text, and c.name labels which
  // case failed.
  for (const Case& c : cases)
    EXPECT_EQ(report_verdict_name(decide_report_verdict(c.result, "op", c.require_complete)),
              report_verdict_name(c.verdict))
        << c.name;
}

// With no evidence at all a full report still comes back: checkpoints and session_events are null,
// the unparseable counts are 0, segments is empty, two deferred checks are listed, and the verdict
// is unavailable. at_step is accepted for verify but is not echoed.
TEST(VerifiableCommand, EmptyEvidenceDocument) {
  EXPECT_EQ(answer(R"({"operation_id":"op","command":"verify","at_step":7})"),
            std::string(R"({"command":"verify","operation_id":"op","require_complete":false,"schema":"verifiable-report/v2",)"
                        R"("validation":{"checkpoint_checks":[],"checkpoints":null,"cross_checks":[],"deferred":[")") +
                std::string(kDeferredParentChain) + R"(",")" + std::string(kDeferredLaunchTokenLedger) +
                R"("],"segments":[],"session_events":null,"unparseable_checkpoints":0,"unparseable_events":0,)"
                R"("unparseable_records":0},"verdict":"unavailable"})");
}

TEST(VerifiableCommand, ErrorTexts) {
  // Parse errors keep the reader's position text, and command names are case-sensitive. For fork,
  // an at_step of null counts the same as a missing one, while step 0 of an operation absent from
  // the evidence gives "has no step" and not a missing-argument error.
  EXPECT_EQ(answer(""), "error: invalid verifiable request: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(answer(R"({"operation_id":"op","command":"Verify"})"), "error: unknown verifiable command: Verify");
  EXPECT_EQ(answer(R"({"operation_id":"op","command":"fork","at_step":null})"), "error: fork requires at_step");
  EXPECT_EQ(answer(R"({"operation_id":"op","command":"fork"})"), "error: fork requires at_step");
  // The array form of a request is read positionally, and a 5-element array is rejected because 6
  // elements are expected.
  EXPECT_EQ(answer(R"(["op","verify",{},false,false])"),
            "error: invalid verifiable request: invalid length 5, expected struct JsonOperationRequest with 6 elements "
            "at line 1 column 30");
  EXPECT_EQ(answer(R"({"operation_id":"op","command":"fork","at_step":0})"), "error: operation op has no step 0");
}

TEST(VerifiableCommand, VerifyOfAOneRecordOperation) {
  // A fresh journal yields only the genesis record, whose digest must appear in the C1 detail
  // below.
  const std::vector<std::string> journal = testing::RecordedJournal().record_bytes();
  const wire::KernelRecord genesis = wire::read_kernel_record(journal[0]).value();
  const json::Json doc = document(request("verify", JsonEvidence{journal, {}, {}}));
  EXPECT_EQ(doc.get("verdict")->as_string(), "pass");
  const json::Json& rules = *doc.get("validation")->get("segments")->as_array().at(0).get("rules");
  std::vector<std::string> details;
  for (const json::Json& r : rules.as_array()) details.push_back(r.get("rule")->as_string() + " " + r.get("verdict")->as_string() + " " + r.get("detail")->as_string());
  // The exact detail text of each of the four chain rules C1 to C4 for a single-record segment:
  // one link, one unique input, one re-planned record and no launches.
  EXPECT_EQ(details, (std::vector<std::string>{
                         "C1 pass 1 record(s), genesis " + genesis.record_digest.text() + ", every link verified",
                         "C2 pass 1 unique input(s), 0 idempotent retry hit(s), no divergent duplicates",
                         "C3 pass re-planned 1 record(s) from genesis; every durable record digest reproduced",
                         "C4 pass 0 launch(es), every (task_id, attempt_id) pair unique, every spawn resolution names an "
                         "earlier step of this operation"}));
}

TEST(VerifiableCommand, VerifyNarrowsSegmentsButKeepsEverythingElse) {
  std::vector<std::string> journal = testing::RecordedJournal().record_bytes();
  // The genesis of operation "other" is mixed in; it must be dropped from segments but still count
  // toward the journal-wide checks.
  journal.push_back(testing::RecordedJournal("other").record_bytes()[0]);
  // {{}} supplies one session log with no lines, so session_events becomes 0 rather than null.
  const json::Json doc = document(request("verify", JsonEvidence{journal, {{}}, {}}));
  const json::Json& validation = *doc.get("validation");
  EXPECT_EQ(validation.get("segments")->as_array().size(), 1u);
  // The four cross-checks are still reported even though only one segment survives the filter.
  EXPECT_EQ(validation.get("cross_checks")->as_array().size(), 4u);
  EXPECT_EQ(validation.get("session_events")->as_u64(), 0u);
  EXPECT_EQ(doc.get("verdict")->as_string(), "unavailable");  // logs given, no event in them
}

TEST(ReplayCommand, VerdictsAndDocument) {
  const std::vector<std::string> journal = three_steps();
  ASSERT_EQ(journal.size(), 3u);
  JsonEvidence evidence{journal, {}, {}};

  // With no step the whole chain of three records is replayed and compared, and no divergence is
  // found.
  ReplayOutcome all = replay_operation_evidence("op", evidence, false, std::nullopt);
  EXPECT_EQ(replay_verdict_name(all.verdict), "pass");
  EXPECT_EQ(all.first_divergence, std::nullopt);
  EXPECT_EQ(all.compared_steps, 3u);

  // Cutting at step 1 compares steps 0 and 1 only, so two steps are compared and the segment shows
  // two hops.
  ReplayOutcome at1 = replay_operation_evidence("op", evidence, false, 1);
  EXPECT_EQ(replay_verdict_name(at1.verdict), "pass");
  EXPECT_EQ(at1.compared_steps, 2u);
  EXPECT_EQ(at1.validation.segments.at(0).hops, 2u);

  // Step 3 is past the last step (2), so the verdict is unavailable with a named reason, yet all
  // three existing steps were still compared.
  ReplayOutcome past = replay_operation_evidence("op", evidence, false, 3);
  EXPECT_EQ(replay_verdict_name(past.verdict), "unavailable");
  EXPECT_EQ(past.first_divergence, "operation op has no step 3");
  EXPECT_EQ(past.compared_steps, 3u);

  // A garbage entry of another operation: the cut journal is clean, the scan still counts it.
  JsonEvidence dirty = evidence;
  dirty.journal.push_back(R"({"operation_id":"other","step_seq":0})");
  dirty.journal.push_back("garbage");
  // The cut at step 1 excludes both appended entries, but the unparseable scan runs over the whole
  // journal, so one unparseable record is reported and the replay is marked incomplete.
  ReplayOutcome cut = replay_operation_evidence("op", dirty, false, 1);
  EXPECT_EQ(cut.first_divergence, "journal evidence is incomplete or unparseable");
  EXPECT_EQ(cut.validation.unparseable_records, 1u);
  // Without a step the whole journal is verified: the unparseable entry counts there.
  EXPECT_EQ(replay_operation_evidence("op", dirty, false, std::nullopt).first_divergence,
            "journal evidence is incomplete or unparseable");

  // The replay document lists its keys in sorted order and echoes at_step as the string "1". The
  // validation object varies, so only the text before it and the closing verdict are pinned.
  const std::string text = answer(request("replay", evidence, R"(,"at_step":1)"));
  EXPECT_NE(text.find(R"("at_step":"1","command":"replay","compared_steps":2,"first_divergence":null,"operation_id":"op",)"
                      R"("schema":"verifiable-report/v2","validation":{)"),
            std::string::npos)
      << text;
  // The last 18 characters are exactly the verdict pair and the closing brace, so the verdict is
  // the final key.
  EXPECT_EQ(text.substr(text.size() - 18), R"(,"verdict":"pass"})");
  // Without an at_step in the request, the document opens with at_step null.
  EXPECT_NE(answer(request("replay", evidence)).find(R"({"at_step":null,)"), std::string::npos);
}

TEST(ReplayCommand, ADegradedHopOfTheOperation) {
  const std::vector<std::string> journal = three_steps();
  JsonEvidence evidence{journal, {}, {}};
  // The entry names op and a step, but the step is a string and the entry is no full record, so it
  // becomes a degraded hop of op's segment, and a whole-journal re-plan refuses to run.
  evidence.journal.push_back(R"({"operation_id":"op","step_seq":"3"})");
  ReplayOutcome all = replay_operation_evidence("op", evidence, false, std::nullopt);
  EXPECT_EQ(replay_verdict_name(all.verdict), "unavailable");
  EXPECT_EQ(all.first_divergence, "re-plan requires complete records; this segment has degraded hops");
  // Even at step 2, which the bad entry does not reach, the replay reports the evidence as
  // incomplete, as in the scan-wide count above.
  EXPECT_EQ(replay_operation_evidence("op", evidence, false, 2).first_divergence,
            "journal evidence is incomplete or unparseable");
}

TEST(ForkCommand, NamesTheRecordAtTheStepAndCountsEveryRecordUpToIt) {
  const std::vector<std::string> journal = three_steps();
  // journal[1] is step 1, the start record whose digest the fork must name as its parent.
  const wire::KernelRecord start = wire::read_kernel_record(journal[1]).value();
  // Out of journal order, and a record after the step that plays no part.
  JsonEvidence evidence{{journal[2], journal[1], journal[0]}, {}, {}};
  // Records are matched by step, not by journal position. The fork at step 1 names that record's
  // digest and input id, and source_records counts steps 0 and 1 (2) while ignoring step 2.
  auto fork = fork_operation_at_step("op", evidence, false, 1);
  ASSERT_TRUE(fork.ok()) << fork.error();
  EXPECT_EQ(fork->parent_record_digest, start.record_digest.text());
  EXPECT_EQ(fork->parent_input_id, "in1");
  EXPECT_EQ(fork->source_records, 2u);
  // The fork document has its own schema name, sorted keys and at_step echoed as a string.
  EXPECT_EQ(answer(request("fork", evidence, R"(,"at_step":1)")),
            R"({"at_step":"1","operation_id":"op","parent_input_id":"in1","parent_record_digest":")" +
                start.record_digest.text() + R"(","schema":"verifiable-fork/v2","source_records":2})");

  EXPECT_EQ(fork_operation_at_step("op", evidence, false, 9).error(), "operation op has no step 9");
  // A second copy of a step breaks the chain: the replay is not judged and the fork names why.
  JsonEvidence twice = evidence;
  // The record collector keeps the duplicate (4 records), but the duplicate breaks C1, and fork
  // then refuses with C1's name and does not re-plan.
  twice.journal.push_back(journal[1]);
  EXPECT_EQ(collect_operation_records("op", twice.journal).size(), 4u);
  EXPECT_EQ(fork_operation_at_step("op", twice, false, 1).error(),
            "C1 failed; a re-plan over a broken chain would only re-report that break");
  JsonEvidence dirty = evidence;
  // An empty object is unparseable evidence, and fork refuses it before judging anything else.
  dirty.journal.push_back("{}");
  EXPECT_EQ(fork_operation_at_step("op", dirty, false, 1).error(), "journal evidence is incomplete or unparseable");
}

TEST(InspectCommand, RecordsByStepWithTheirKinds) {
  const std::vector<std::string> journal = three_steps();
  // Records out of order plus one junk entry: journal_records counts all 4 journal elements, and
  // records lists only the 3 parsed ones, sorted by step.
  JsonEvidence evidence{{journal[1], "junk", journal[0], journal[2]}, {}, {}};
  const json::Json doc = document(request("inspect", evidence));
  const json::Json& ev = *doc.get("evidence");
  EXPECT_EQ(ev.get("journal_records")->as_u64(), 4u);
  EXPECT_TRUE(ev.get("checkpoints")->is_null());
  EXPECT_TRUE(ev.get("session_events")->is_null());
  const json::Array& records = doc.get("records")->as_array();
  ASSERT_EQ(records.size(), 3u);
  std::vector<std::string> seen;
  for (const json::Json& r : records) seen.push_back(r.get("step_seq")->as_string() + " " + r.get("input_kind")->as_string());
  EXPECT_EQ(seen, (std::vector<std::string>{"0 configure_operation", "1 start_operation", "2 resolve_effect"}));
  // The genesis has no predecessor; each later record's previous digest equals the record digest
  // of the step before it.
  EXPECT_TRUE(records[0].get("previous_record_digest")->is_null());
  EXPECT_EQ(records[1].get("previous_record_digest")->as_string(), records[0].get("record_digest")->as_string());
  EXPECT_EQ(doc.get("validation")->get("unparseable_records")->as_u64(), 1u);
  // inspect reports the journal without judging it, so the document has no verdict key.
  EXPECT_EQ(doc.get("verdict"), nullptr);

  // A record whose canonical input reads as far as its kind but not as a whole input.
  wire::KernelRecord odd = wire::read_kernel_record(journal[2]).value();
  // The canonical input keeps its kind but lacks the rest of an input. Both digests are recomputed
  // so the record still reads as valid (asserted next), and only the input parsing differs.
  odd.canonical_input = R"({"operation_id":"op","input_id":"in2","observed_at_ms":"1","input":{"kind":"resolve_effect"}})";
  odd.input_digest = wire::compute_digest(odd.canonical_input);
  odd.record_digest = wire::compute_record_digest(odd.operation_id, odd.input_id, odd.step_seq, odd.previous_record_digest,
                                                  odd.canonical_input, odd.input_digest, odd.step_digest)
                          .value();
  ASSERT_TRUE(wire::read_kernel_record(odd.record_bytes()).ok());
  const json::Json with_odd = document(request("inspect", JsonEvidence{{journal[0], journal[1], odd.record_bytes()}, {}, {}}));
  const json::Json& last = with_odd.get("records")->as_array().at(2);
  // Because the input does not read as a whole, its kind is reported as "unknown" even though a
  // kind field is present.
  EXPECT_EQ(last.get("input_kind")->as_string(), "unknown");
  EXPECT_EQ(last.get("record_digest")->as_string(), odd.record_digest.text());

  // An operation absent from the evidence: no records, no segment, every journal element counted.
  auto empty = run_verifiable_command(R"({"operation_id":"none","command":"inspect","evidence":{"journal":[[123]]}})");
  ASSERT_TRUE(empty.ok());
  EXPECT_NE(empty->find(R"("evidence":{"checkpoints":null,"journal_records":1,"session_events":null},"operation_id":"none","records":[])"),
            std::string::npos)
      << *empty;
}

}  // namespace
}  // namespace tc::verifiable::commands_test
