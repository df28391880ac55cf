// Provider attempts and invocation chains of session logs against the replay facts of the
// journal's segments.
#include <gtest/gtest.h>

#include "verifiable/cross_checks.hpp"
#include "verifiable/outcome_text.hpp"

namespace tc::verifiable::cross_checks_test {
namespace {

// Formats an outcome as "name verdict: detail", the form that every expected string below uses.
std::string shown(const RuleOutcome& o) { return testing::outcome_line(o); }

// Parses each line as a session event; lines that fail are counted in unparseable rather than
// dropped without trace.
SessionStream stream(const std::vector<std::string>& lines) {
  SessionStream s;
  for (const std::string& line : lines) {
    if (auto e = read_session_event(line)) {
      s.events.push_back(*e);
    } else {
      ++s.unparseable;
    }
  }
  return s;
}

// Each empty argument omits its field, so tests can build attempts that lack an effect_id, a
// request_fingerprint or a route.
std::string attempt(std::string_view effect, std::string_view fingerprint, std::string_view route) {
  std::string out = R"({"kind":"provider_attempt")";
  if (!effect.empty()) out += R"(,"effect_id":")" + std::string(effect) + "\"";
  if (!fingerprint.empty()) out += R"(,"request_fingerprint":")" + std::string(fingerprint) + "\"";
  if (!route.empty()) out += R"(,"route":{"routeId":")" + std::string(route) + "\"}";
  return out + "}";
}
// run("") gives a run_started with no route, which is a run whose attempts have no pinned route to
// check against.
std::string run(std::string_view route) {
  return route.empty() ? std::string(R"({"kind":"run_started"})")
                       : R"({"kind":"run_started","route":{"routeId":")" + std::string(route) + "\"}}";
}
// The fingerprint sits under measurement.requestFingerprint, not at the top level as it does on an
// attempt.
std::string measured(std::string_view fingerprint) {
  return R"({"kind":"prompt_measured","measurement":{"requestFingerprint":")" + std::string(fingerprint) + "\"}}";
}
// invocation_id is the chain head and effect_id the selected effect; either one is left out when
// empty.
std::string completed(std::string_view invocation, std::string_view effect) {
  std::string out = R"({"kind":"llm_completed")";
  if (!invocation.empty()) out += R"(,"invocation_id":")" + std::string(invocation) + "\"";
  if (!effect.empty()) out += R"(,"effect_id":")" + std::string(effect) + "\"";
  return out + "}";
}

// "op": re-planned; effects of steps 1 (context overflow), 3 (completed), 4 (failed) and 7
// (another success) resolved, the effect of step 6 still pending; tip 7. "stale": not re-planned. "(unattributed)":
// re-planned, but never looked up.
std::vector<ChainVerification> segments() {
  // Segment order does not match operation names, so the checks must look segments up by operation
  // id. "(unattributed)" has one published effect, no resolutions and tip 9, and "stale" is given
  // no facts.
  std::vector<ChainVerification> out(3);
  out[0].segment.operation_id = "(unattributed)";
  out[0].facts = ReplayFacts{{"(unattributed):step:1:effect:0"}, {}, 9};
  out[1].segment.operation_id = "op";
  ReplayFacts facts;
  // Step 6 is published but absent from effect_resolutions below, which makes it the pending
  // effect.
  facts.published_effect_ids = {"op:step:1:effect:0", "op:step:3:effect:0", "op:step:4:effect:0", "op:step:6:effect:0",
                                 "op:step:7:effect:0"};
  facts.effect_resolutions = {{"op:step:1:effect:0", ResolutionClass::ProviderContextOverflow},
                              {"op:step:3:effect:0", ResolutionClass::ProviderCompleted},
                              {"op:step:4:effect:0", ResolutionClass::EffectFailed},
                              {"op:step:7:effect:0", ResolutionClass::OtherSuccess}};
  // Tip 7 is the last journal step, so any effect named at a later step cannot be disproved by
  // this prefix.
  facts.journal_tip = 7;
  out[1].facts = facts;
  out[2].segment.operation_id = "stale";
  return out;
}

// Runs the three C6 checks against the fixed segments, one formatted line per rule in C6.1, C6.2,
// C6.3 order.
std::vector<std::string> attempt_outcomes(const std::vector<SessionStream>& streams) {
  std::vector<std::string> out;
  for (const RuleOutcome& o : check_provider_attempts(streams, segments())) out.push_back(shown(o));
  return out;
}

TEST(ProviderAttempts, WithoutAttemptsEachRuleIsDegradedUnderItsLongName) {
  // One stream has no attempt and the other is empty. Every C6 rule shares the same degraded
  // prefix, and C8 degrades separately for want of llm_completed events.
  const std::vector<SessionStream> streams = {stream({run("r"), measured("f")}), stream({})};
  EXPECT_EQ(attempt_outcomes(streams),
            (std::vector<std::string>{
                "C6.1 degraded: no provider_attempt events in any stream — a pre-0.2.63 log carries none (C7); "
                "attempt↔journal effect correspondence unchecked",
                "C6.2 degraded: no provider_attempt events in any stream — a pre-0.2.63 log carries none (C7); "
                "attempt fingerprint↔prompt_measured join unchecked",
                "C6.3 degraded: no provider_attempt events in any stream — a pre-0.2.63 log carries none (C7); "
                "in-run route stability unchecked"}));
  EXPECT_EQ(shown(check_invocation_chain(streams, segments())),
            "C8 degraded: no llm_completed events in any stream — invocation adjacency unchecked");
}

TEST(ProviderAttempts, AttemptsThatHoldPassEveryRule) {
  // The fingerprint is measured after the attempt that carries it, in the same stream.
  const std::vector<SessionStream> streams = {
      stream({run("r"), attempt("op:step:1:effect:0", "f1", "r"), measured("f1"), run("r"),
              attempt("op:step:6:effect:0", "f1", "r")})};
  EXPECT_EQ(attempt_outcomes(streams),
            (std::vector<std::string>{
                "C6.1 pass: 2 attempt(s) verified — attempt↔journal effect correspondence holds across every stream",
                "C6.2 pass: 2 attempt(s) verified — attempt fingerprint↔prompt_measured join holds across every stream",
                "C6.3 pass: 2 attempt(s) verified — in-run route stability holds across every stream"}));
}

TEST(ProviderAttempts, EveryFindingNamesItsStream) {
  // Streams are numbered by their position in the vector. A failing rule's detail lists only its
  // failing findings; the degraded ones here (step 9, stale, other, unattributed) appear only in
  // the second set below.
  const std::vector<SessionStream> streams = {
      stream({measured("f1"), run("r1"), attempt("", "f1", "r1"), attempt("op:7:effect:0", "", "r2"),
              run("r2"), attempt("op:step:2:effect:0", "f2", "r2")}),
      stream({attempt("(unattributed):step:1:effect:0", "f1", "r1"), run(""), attempt("op:step:9:effect:1", "f3", "r3"),
              attempt("stale:step:1:effect:0", "f3", ""), attempt("other:step:1:effect:0", "f3", "r"), measured("f3")}),
  };
  // C6.2 joins fingerprints within one stream: f1 is measured in stream #0 but not in stream #1,
  // so the attempt in stream #1 fails, while f3 is measured later in its own stream and passes.
  EXPECT_EQ(
      attempt_outcomes(streams),
      (std::vector<std::string>{
          "C6.1 fail: stream #0: provider_attempt without effect_id — the writers mint it from the kernel effect, so a "
          "keyless attempt is forged evidence; stream #0: attempt names op:7:effect:0, which is not in the "
          "`operation:step:N:effect:M` vocabulary; stream #0: attempt names op:step:2:effect:0, but the deterministic "
          "re-plan of op never published it — the attempt is unmoored from the journal",
          "C6.2 fail: stream #0: provider_attempt op:7:effect:0 without request_fingerprint — the writers require it "
          "(G2); stream #0: attempt op:step:2:effect:0 carries fingerprint f2, but no prompt_measured in this session "
          "carries it; stream #1: attempt (unattributed):step:1:effect:0 carries fingerprint f1, but no "
          "prompt_measured in this session carries it",
          "C6.3 fail: stream #0: attempt op:7:effect:0 ran on route r2 inside a run pinned to r1 — an in-run route "
          "change is a violation (Q3)"}));

  // Without the failing attempts, the rest shows as degradations.
  const std::vector<SessionStream> degraded = {
      stream({run("r1"), run("r2"), attempt("(unattributed):step:1:effect:0", "f1", "r2"), measured("f1")}),
      stream({attempt("op:step:9:effect:1", "f3", "r3"), run(""), attempt("stale:step:1:effect:0", "f3", ""),
              measured("f3")}),
  };
  EXPECT_EQ(attempt_outcomes(degraded),
            (std::vector<std::string>{
                "C6.1 degraded: 0 attempt(s) verified for attempt↔journal effect correspondence; stream #0: attempt "
                "names (unattributed):step:1:effect:0, but operation (unattributed) has no journal segment (the "
                "journal may cover a subset of the session); stream #1: attempt names op:step:9:effect:1 at step 9, "
                "past the journal's tip (step 7) — a prefix cannot disprove it; stream #1: segment stale could not be "
                "re-planned, so stale:step:1:effect:0's publication is unverifiable",
                "C6.2 pass: 3 attempt(s) verified — attempt fingerprint↔prompt_measured join holds across every stream",
                "C6.3 degraded: 1 attempt(s) verified for in-run route stability; stream #0: run resumed on route r2 "
                "(was r1) — a cross-resume change, degraded per Q3; 2 attempt(s) unverifiable (no pinned run route)"}));
}

TEST(ProviderAttempts, OnlyUnpinnedAttemptsLeaveRouteStabilityDegradedWithNoneVerified) {
  // With no run_started before it, the attempt cannot be checked for route stability, so C6.3 is
  // degraded with 0 verified.
  const std::vector<SessionStream> streams = {stream({attempt("op:step:1:effect:0", "f", "r"), measured("f")})};
  EXPECT_EQ(attempt_outcomes(streams)[2],
            "C6.3 degraded: 0 attempt(s) verified for in-run route stability; 1 attempt(s) unverifiable (no pinned run "
            "route)");
}

// Runs C8 over a single stream built from the given lines, against the same fixed segments.
std::string chain(const std::vector<std::string>& lines) {
  return shown(check_invocation_chain(std::vector<SessionStream>{stream(lines)}, segments()));
}

TEST(InvocationChain, ContinuationsFollowTheJournalsResolutions) {
  // Overflow and failure heads may be continued by a resolved effect; a first try needs no journal.
  EXPECT_EQ(chain({completed("op:step:1:effect:0", "op:step:3:effect:0"), completed("op:step:4:effect:0", "op:step:1:effect:0"),
                   completed("never:step:1:effect:0", "never:step:1:effect:0")}),
            "C8 fail: stream #0: llm_completed claims invocation op:step:4:effect:0 → op:step:1:effect:0, but the "
            "selected effect does not follow the chain head");
  // Reversing the second pair to head step 1 selecting step 4 makes both retries valid: 2 retried,
  // 1 first-try chain closed.
  EXPECT_EQ(chain({completed("op:step:1:effect:0", "op:step:3:effect:0"), completed("op:step:1:effect:0", "op:step:4:effect:0"),
                   completed("never:step:1:effect:0", "never:step:1:effect:0")}),
            "C8 pass: 2 retried invocation(s) verified end-to-end, 1 first-try chain(s) closed");
}

TEST(InvocationChain, BrokenClaimsFailAndUnsynchronisedPlanesDegrade) {
  // Each pair shows one fail finding, in order: a head resolved to completion, a malformed id, two
  // operations in one pair, a selection at the head's own step, an unpublished head (step 2) and
  // an unpublished selection (step 5).
  EXPECT_EQ(chain({completed("op:step:3:effect:0", "op:step:4:effect:0"), completed("op:step:1:effect:0", "op:1:effect:0"),
                   completed("op:step:1:effect:0", "other:step:4:effect:0"), completed("op:step:1:effect:0", "op:step:1:effect:1"),
                   completed("op:step:2:effect:0", "op:step:4:effect:0"), completed("op:step:1:effect:0", "op:step:5:effect:0")}),
            "C8 fail: stream #0: llm_completed claims invocation op:step:3:effect:0 → op:step:4:effect:0, but "
            "op:step:3:effect:0 resolved to completion — a completed effect closes its invocation; nothing chains from "
            "it; stream #0: llm_completed claims invocation op:step:1:effect:0 → op:1:effect:0, but one of the pair is "
            "not in the `operation:step:N:effect:M` vocabulary; stream #0: llm_completed claims invocation "
            "op:step:1:effect:0 → other:step:4:effect:0 — an invocation chain cannot cross operations; stream #0: "
            "llm_completed claims invocation op:step:1:effect:0 → op:step:1:effect:1, but the selected effect does not "
            "follow the chain head; stream #0: llm_completed claims invocation head op:step:2:effect:0, but the "
            "deterministic re-plan of op never published it; stream #0: llm_completed selects op:step:5:effect:0, but "
            "the deterministic re-plan of op never published it");
  // A published head without a resolution still lets a resolved continuation count as retried.
  EXPECT_EQ(chain({completed("op:step:6:effect:0", "op:step:7:effect:0")}),
            "C8 degraded: 1 retried invocation(s) verified, 0 first-try chain(s) closed; stream #0: chain head "
            "op:step:6:effect:0 is published but its resolution has not landed in the journal (the planes are not "
            "synchronised)");
  // Findings that the journal cannot settle degrade without failing: a head past tip 7, selections
  // that are not yet resolved, an operation without a segment, an unre-planned segment, and an
  // event missing a field. A single pair can add two findings, as the last one does.
  EXPECT_EQ(chain({completed("op:step:8:effect:0", "op:step:9:effect:0"),
                   completed("op:step:1:effect:0", "op:step:6:effect:0"), completed("x:step:1:effect:0", "x:step:2:effect:0"),
                   completed("stale:step:1:effect:0", "stale:step:2:effect:0"), completed("", "op:step:1:effect:0"),
                   completed("op:step:6:effect:0", "op:step:8:effect:0")}),
            "C8 degraded: 0 retried invocation(s) verified, 0 first-try chain(s) closed; stream #0: chain head op:step:8:effect:0 claims step 8, past the journal's tip "
            "(step 7); stream #0: selected effect op:step:9:effect:0 is not resolved in the journal (the planes are not "
            "synchronised); stream #0: selected effect op:step:6:effect:0 is not resolved in the journal (the planes "
            "are not synchronised); stream #0: operation x has no journal segment (the journal may cover a subset of "
            "the session); stream #0: segment stale could not be re-planned, so the invocation stale:step:1:effect:0 "
            "→ stale:step:2:effect:0 is unverifiable; stream #0: chain head op:step:6:effect:0 is published but its "
            "resolution has not landed in the journal (the planes are not synchronised); stream #0: selected effect "
            "op:step:8:effect:0 is not resolved in the journal (the planes are not synchronised); 1 llm_completed "
            "event(s) without invocation_id/effect_id (pre-0.2.63 fields — C7)");
  // An event missing either field yields no finding; it is only counted.
  EXPECT_EQ(chain({completed("", "op:step:1:effect:0"), completed("op:step:1:effect:0", "")}),
            "C8 degraded: 0 retried invocation(s) verified, 0 first-try chain(s) closed; 2 llm_completed event(s) "
            "without invocation_id/effect_id (pre-0.2.63 fields — C7)");
  // Selecting step 4 from head step 6 does not follow the head, and that failure outranks the
  // missing-field degradation, so only the fail prefix is checked.
  EXPECT_EQ(chain({completed("op:step:6:effect:0", "op:step:4:effect:0"), completed("", "")}).substr(0, 40),
            "C8 fail: stream #0: llm_completed claims");
}

}  // namespace
}  // namespace tc::verifiable::cross_checks_test
