/*
 * Tests plan construction from a context candidate and the checks that a recorded plan and
 * execution input must pass. `build` always uses measurement fingerprint cd('c') and provider
 * profile cd('d'), and `candidate()` supplies the sample candidate with its state digest
 * recomputed. Tests that edit a recorded plan or input on purpose call `reseal_plan` or
 * `reseal_input`, so that the self-digest check passes and the field check under test is reached.
 * Table-driven cases copy the built values and apply one change each.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "context/plan.hpp"
#include "context_dispatch/committed_effect.hpp"
#include "context_formats/fixtures.hpp"

namespace context_dispatch_plan_test {
namespace {

using namespace tc::context;
using dispatchtest::digest_text;
using dispatchtest::reseal_state;

// The 2^53 refusal as it surfaces from plan building, wrapped in the serialization prefix; shared
// by every case that pushes a counter out of the exact range.
const std::string kTooLarge =
    "context canonical value could not be serialized: kernel record rejected: integer 9007199254740992 exceeds the "
    "cross-language exact-integer range (\u00b19007199254740991); logical u64 travels as a decimal string";

// The state is resealed because the sample's stored digest would otherwise have to match its
// contents by itself.
ContextCandidate candidate() {
  ContextCandidate c = ctxtest::sample_candidate();
  reseal_state(c.state);
  return c;
}

tc::Result<BuiltContextPlan, ContextError> build(const ContextCandidate& c) {
  return build_context_plan(c, ctxtest::cd('c'), ctxtest::cd('d'));
}

// Plan-side errors all have to_string(), so this needs no std::string branch.
template <class R>
std::string plan_failure(const R& r) {
  return r ? std::string("ok") : r.error().to_string();
}

// A recorded plan whose plan_id is recomputed after a test changed it.
void reseal_plan(ContextPlan& p) { p.plan_id = digest_text(digest_context_plan(p).value()); }
// Same role as reseal_plan, but for the execution input's own digest.
void reseal_input(ContextExecutionInput& x) { x.input_digest = digest_text(digest_context_execution_input(x).value()); }

// The numbers 3 and 7 come from sample_candidate. The fixed fingerprints passed to build appear
// unchanged in both the plan and the input.
TEST(ContextPlanBuild, DeterministicAndBoundTogether) {
  auto a = build(candidate());
  auto b = build(candidate());
  ASSERT_TRUE(a) << a.error().to_string();
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);

  const ContextPlan& plan = a->plan;
  const ContextExecutionInput& input = a->input;
  EXPECT_EQ(plan.plan_id.text(), digest_context_plan(plan).value());
  EXPECT_EQ(input.input_digest.text(), digest_context_execution_input(input).value());
  EXPECT_EQ(input.plan_digest, plan.plan_id);
  EXPECT_EQ(plan.measurement_fingerprints, std::vector<ContentDigest>{ctxtest::cd('c')});
  EXPECT_EQ(plan.provider_profile_digest, ctxtest::cd('d'));
  EXPECT_EQ(input.prompt_measurement, ctxtest::cd('c'));
  EXPECT_EQ(input.provider_route, ctxtest::cd('d'));
  EXPECT_EQ(input.cache_prefix, plan.cache_prefix);
  EXPECT_EQ(input.input_sequence, 3u);
  EXPECT_EQ(plan.state_generation, 7u);

  // plan_id itself never enters the plan's digest.
  ContextPlan other = plan;
  // Changing plan_id must leave the digest equal to the original plan_id, which shows the digest
  // is computed without it.
  other.plan_id = ctxtest::cd('0');
  EXPECT_EQ(digest_context_plan(other).value(), plan.plan_id.text());
}

TEST(ContextPlanBuild, CandidateRefusals) {
  struct Case {
    const char* name;
    std::function<void(ContextCandidate&)> change;
    std::string expected;  // "ok" for a build that succeeds
  };
  const std::string signal_text = ctxtest::digest_of('6');
  const std::vector<Case> cases = {
      {"other schema, everything else broken too",
       [](ContextCandidate& c) {
         // Breaking pressure and the state schema as well shows the candidate schema is reported
         // ahead of either.
         c.schema = "context/v2";
         c.pressure_ppm = 2000000;
         c.state.schema = "x";
       },
       "unsupported context schema: context/v2"},
      {"empty schema", [](ContextCandidate& c) { c.schema = ""; }, "unsupported context schema: "},
      {"state schema", [](ContextCandidate& c) { c.state.schema = "context/v0"; }, "unsupported context schema: context/v0"},
      {"generation beyond the exact range",
       [](ContextCandidate& c) {
         // The state is not resealed here, yet the expected error is the serialization refusal
         // rather than a state digest mismatch.
         c.state.generation = 9007199254740992ull;
       },
       kTooLarge},
      {"input sequence beyond the exact range", [](ContextCandidate& c) { c.input_sequence = 9007199254740992ull; },
       kTooLarge},
      {"largest exact integers",
       [](ContextCandidate& c) {
         // 2^53 - 1 is accepted in both counters; the state is resealed because the generation
         // changed.
         c.input_sequence = 9007199254740991ull;
         c.state.generation = 9007199254740991ull;
         reseal_state(c.state);
       },
       "ok"},
      {"entry id in knowledge and history",
       [](ContextCandidate& c) {
         // The sample history already holds an entry "h:1", so giving a knowledge entry the same
         // id is a duplicate.
         c.state.knowledge = {{"h:1", ctxtest::cd('2'), ContextEntrySource::Knowledge, 0}};
         reseal_state(c.state);
       },
       "duplicate context entry or selection: h:1"},
      {"state digest stale",
       [](ContextCandidate& c) { c.state.digest = ctxtest::cd('7'); },
       ""},  // filled below: the recomputed digest is named as expected
      {"selection names a signal fingerprint",
       [&](ContextCandidate& c) { c.selections.push_back({signal_text, ContextSelectionAction::Omit, "r"}); },
       "context plan references an entry that is not in state: " + signal_text},
      {"selection named twice",
       [](ContextCandidate& c) { c.selections.push_back({"h:2", ContextSelectionAction::Omit, "again"}); },
       "duplicate context entry or selection: h:2"},
      {"no selections", [](ContextCandidate& c) { c.selections.clear(); }, "ok"},
      {"pressure at the bound", [](ContextCandidate& c) { c.pressure_ppm = 1000000; }, "ok"},
      {"pressure above the bound", [](ContextCandidate& c) { c.pressure_ppm = 1000001; },
       "context execution input field mismatch: plan identity or pressure"},
      {"empty step id", [](ContextCandidate& c) { c.step_id.clear(); },
       "context execution input field mismatch: plan identity or pressure"},
      {"empty operation id", [](ContextCandidate& c) { c.operation_id.clear(); },
       "context execution input field mismatch: plan identity or pressure"},
      {"no cache prefix", [](ContextCandidate& c) { c.cache_prefix.reset(); }, "ok"},
  };
  for (const Case& k : cases) {
    ContextCandidate c = candidate();
    k.change(c);
    std::string expected = k.expected;
    // For the stale digest, the recomputed state digest is named as expected and the stored
    // cd('7') as got.
    if (expected.empty())
      expected = "context state digest mismatch: expected " + digest_context_state(c.state).value() + ", got " +
                 ctxtest::digest_of('7');
    auto r = build(c);
    EXPECT_EQ(plan_failure(r), expected) << k.name;
    // A successful build with no selections still writes "selections":[] rather than omitting the
    // member.
    if (r && c.selections.empty()) {
      EXPECT_EQ(tc::json::to_compact_json(*context_plan_to_json(r->plan).find_first("selections")), "[]");
    }
  }
}

TEST(ContextPlanChecks, RecordedPlanAgainstState) {
  const ContextCandidate c = candidate();
  const BuiltContextPlan built = build(c).value();

  ContextPlan plan = built.plan;
  plan.plan_id = ctxtest::cd('e');
  EXPECT_EQ(plan_failure(check_context_plan(plan)), "context plan digest mismatch: expected " + built.plan.plan_id.text() +
                                                   ", got " + ctxtest::digest_of('e'));

  plan = built.plan;
  plan.state_generation = 8;
  // Resealing lets check_context_plan's own digest check pass, so the refusal names the
  // generation: state 7 against plan 8.
  reseal_plan(plan);
  EXPECT_EQ(plan_failure(verify_plan_against_state(plan, c.state)),
            "context plan state generation mismatch: expected 7, got 8");

  plan = built.plan;
  plan.state_digest = ctxtest::cd('1');
  reseal_plan(plan);
  EXPECT_EQ(plan_failure(verify_plan_against_state(plan, c.state)),
            "context plan state digest mismatch: expected " + c.state.digest.text() + ", got " + ctxtest::digest_of('1'));

  EXPECT_EQ(plan_failure(verify_plan_against_state(built.plan, c.state)), "ok");
}

// Each case edits copies of the built input and plan, then checks the input against the plan.
TEST(ContextPlanChecks, ExecutionInputAgainstPlan) {
  const BuiltContextPlan built = build(candidate()).value();
  struct Case {
    const char* name;
    std::function<void(ContextExecutionInput&, ContextPlan&)> change;
    std::string expected;
  };
  const std::string mismatch = "context execution input field mismatch: ";
  const std::vector<Case> cases = {
      {"input schema", [](auto& x, auto&) { x.schema = "context/v9"; }, "unsupported context schema: context/v9"},
      {"plan itself broken", [](auto&, auto& p) { p.pressure_ppm = 1000001; }, mismatch + "plan identity or pressure"},
      {"route", [](auto& x, auto&) { x.provider_route = ctxtest::cd('0'); }, mismatch + "provider_route"},
      {"measurement not listed", [](auto& x, auto&) { x.prompt_measurement = ctxtest::cd('0'); },
       mismatch + "prompt_measurement"},
      {"empty fingerprint list passes the plan check first",
       [](auto&, auto& p) {
         // The plan is resealed, so it passes its own checks. The input's measurement cd('c') is
         // then not listed, and that is reported even though the input's plan_digest is now stale
         // too.
         p.measurement_fingerprints.clear();
         reseal_plan(p);
       },
       mismatch + "prompt_measurement"},
      {"measurement among several",
       [](auto& x, auto& p) {
         // With cd('0') placed ahead of cd('c') and both digests rebound, the input is accepted:
         // the measurement only needs to be listed, at any position.
         p.measurement_fingerprints.insert(p.measurement_fingerprints.begin(), ctxtest::cd('0'));
         reseal_plan(p);
         x.plan_digest = p.plan_id;
         reseal_input(x);
       },
       "ok"},
      {"operation id", [](auto& x, auto&) { x.operation_id = "other"; }, mismatch + "operation_id"},
      {"step id", [](auto& x, auto&) { x.step_id = "other"; }, mismatch + "step_id"},
      {"state digest", [](auto& x, auto&) { x.state_digest = ctxtest::cd('0'); }, mismatch + "state_digest"},
      {"policy digest", [](auto& x, auto&) { x.policy_digest = ctxtest::cd('0'); }, mismatch + "policy_digest"},
      {"cache prefix only on the plan", [](auto& x, auto&) { x.cache_prefix.reset(); }, mismatch + "cache_prefix"},
      {"cache prefix entries differ", [](auto& x, auto&) { x.cache_prefix->entries += 1; }, mismatch + "cache_prefix"},
      {"plan identity", [&](auto& x, auto&) { x.plan_digest = ctxtest::cd('0'); },
       "context input plan digest mismatch: expected " + built.plan.plan_id.text() + ", got " + ctxtest::digest_of('0')},
      {"own digest", [&](auto& x, auto&) { x.input_digest = ctxtest::cd('0'); },
       "context execution input digest mismatch: expected " + built.input.input_digest.text() + ", got " +
           ctxtest::digest_of('0')},
  };
  for (const Case& k : cases) {
    ContextExecutionInput input = built.input;
    ContextPlan plan = built.plan;
    k.change(input, plan);
    EXPECT_EQ(plan_failure(verify_execution_input(input, plan)), k.expected) << k.name;
  }
}

}  // namespace
}  // namespace context_dispatch_plan_test
