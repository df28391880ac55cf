/*
 * Tests the context plan format: compact writing, reading from text, and the plan identity, which
 * is the digest of the canonical plan without plan_id. sample_plan copies most members from the
 * fixture candidate and stores its own digest as plan_id, so it is self-consistent; plan_with
 * rewrites one member of its written text to build refusal cases. Checks cover seeded round trips,
 * which members the identity covers, a table of refusal messages, what the reader lets through,
 * and the positional array form.
 */
#include <gtest/gtest.h>

#include "context/formats/digests.hpp"
#include "context/formats/plan.hpp"
#include "context_formats/fixtures.hpp"
#include "context_formats/generate.hpp"
#include "context_formats/helpers.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace context_formats_plan_test {
namespace {

using namespace tc::context;
using ctxtest::digest_of;
using ctxtest::message_of;
using tc::json::Json;

auto parse_plan(std::string_view t) { return ctxtest::parse_doc(t, parse_context_plan); }

std::string plan_text(const ContextPlan& p) {
  tc::json::CompactWriter w;
  write_context_plan_json(w, p);
  return w.take();
}

// plan_id is computed last because the digest covers every other member; changing a member
// afterwards leaves a stale id.
ContextPlan sample_plan() {
  ContextCandidate c = ctxtest::sample_candidate();
  ContextPlan p;
  p.schema = "context/v1";
  p.operation_id = c.operation_id;
  p.step_id = c.step_id;
  p.state_digest = c.state.digest;
  p.state_generation = c.state.generation;
  p.runtime_inputs = c.runtime_inputs;
  p.policy_digest = c.policy_digest;
  p.provider_profile_digest = ctxtest::cd('c');
  p.measurement_fingerprints = {ctxtest::cd('d')};
  p.selections = c.selections;
  p.input_budget_tokens = c.input_budget_tokens;
  p.projected_tokens = c.projected_tokens;
  p.pressure_ppm = c.pressure_ppm;
  // The prefix is absent here and is written as null.
  p.cache_prefix.reset();
  // The digest comes back as text and is parsed into a content digest value.
  p.plan_id = tc::wire::parse_content_digest(digest_context_plan(p).value()).value();
  return p;
}

// The written plan as content, with `name` replaced by `value` (removed when empty) or added.
std::string plan_with(const std::string& name, const std::string& value) {
  return ctxtest::with_member(plan_text(sample_plan()), name, value);
}

TEST(ContextPlan, GeneratedPlansRoundTrip) {
  // Seed 106 fixes the 200 plans; each must read back equal and rewrite to the same text.
  ctxtest::Gen gen(106);
  for (int i = 0; i < 200; ++i) {
    ContextPlan p = gen.plan();
    std::string text = plan_text(p);
    auto r = parse_plan(text);
    ASSERT_TRUE(r) << text << "\n" << r.error().to_string();
    EXPECT_EQ(*r, p);
    EXPECT_EQ(plan_text(*r), text);
  }
}

TEST(ContextPlan, IdentityIsTheDigestOfTheRestOfTheWrittenPlan) {
  for (bool with_prefix : {false, true}) {
    ContextPlan p = sample_plan();
    if (with_prefix) {
      p.cache_prefix = CachePrefixBoundary{ctxtest::cd('e'), 3};
      // Adding a prefix changes the digest, so plan_id is recomputed to keep the plan consistent.
      p.plan_id = tc::wire::parse_content_digest(digest_context_plan(p).value()).value();
    }
    Json doc = tc::json::parse_value_text(plan_text(p)).value();
    std::string stored = doc.get("plan_id")->as_string();
    auto& members = doc.as_object();
    // Removing plan_id from the written plan and canonicalising the rest must reproduce the stored
    // identity.
    std::erase_if(members, [](const tc::json::Member& m) { return m.key == "plan_id"; });
    // cache_prefix is written even when absent (as null), so it takes part in the digest in both
    // loop passes.
    ASSERT_NE(doc.get("cache_prefix"), nullptr);
    std::string canonical = tc::wire::canonical_json_text(doc).value();
    EXPECT_EQ(tc::wire::format_sha256_tag(canonical), stored);
    EXPECT_EQ(stored, p.plan_id.text());
  }
  // Every other member takes part, the order of a list included; plan_id does not.
  ContextPlan p = sample_plan();
  ContextPlan q = p;
  // Swapping the first two selections changes the digest, since list order counts.
  std::swap(q.selections[0], q.selections[1]);
  EXPECT_NE(digest_context_plan(q).value(), digest_context_plan(p).value());
  q = p;
  // plan_id is outside its own digest, so replacing it leaves the digest unchanged.
  q.plan_id = ctxtest::cd('0');
  EXPECT_EQ(digest_context_plan(q).value(), digest_context_plan(p).value());
  q = p;
  q.cache_prefix = CachePrefixBoundary{ctxtest::cd('0'), 0};
  EXPECT_NE(digest_context_plan(q).value(), digest_context_plan(p).value());
  q = p;
  // 2^53 is one past the exact range ±9007199254740991, so the canonical encoder refuses it and
  // the error carries the whole chain of messages.
  q.state_generation = 9007199254740992u;
  EXPECT_EQ(digest_context_plan(q).error().to_string(),
            "context canonical value could not be serialized: kernel record rejected: integer 9007199254740992 "
            "exceeds the cross-language exact-integer range (±9007199254740991); logical u64 travels as a decimal "
            "string");
}

TEST(ContextPlan, Refusals) {
  // With both plan_id and pressure_ppm missing, the message names plan_id, which comes earlier in
  // the field order.
  Json without_two = tc::json::parse_content_text(plan_with("plan_id", "")).value();
  std::erase_if(without_two.as_object(), [](const tc::json::Member& m) { return m.key == "pressure_ppm"; });
  std::string dup_prefix = plan_with("cache_prefix", "null");
  // Inserting before the closing brace appends a second cache_prefix after the first.
  dup_prefix.insert(dup_prefix.size() - 1, R"(,"cache_prefix":null)");
  struct Case {
    std::string text;
    std::string message;
  };
  // Keys are case-sensitive, integers refuse sign, fraction and quotes, u32 stops at 4294967295,
  // lists refuse null and bad digests, and non-objects name the struct.
  const Case cases[] = {
      {plan_with("selections", ""), "missing field `selections`"},
      {tc::json::to_compact_json(without_two), "missing field `plan_id`"},
      {dup_prefix, "duplicate field `cache_prefix`"},
      {plan_with("Schema", R"("context/v1")"),
       "unknown field `Schema`, expected one of `schema`, `plan_id`, `operation_id`, `step_id`, `state_digest`, "
       "`state_generation`, `runtime_inputs`, `policy_digest`, `provider_profile_digest`, "
       "`measurement_fingerprints`, `selections`, `input_budget_tokens`, `projected_tokens`, `pressure_ppm`, "
       "`cache_prefix`"},
      {plan_with("state_generation", "-1"), "invalid value: integer `-1`, expected u64"},
      {plan_with("state_generation", "1.0"), "invalid type: floating point `1.0`, expected u64"},
      {plan_with("state_generation", R"("1")"), "invalid type: string \"1\", expected u64"},
      {plan_with("pressure_ppm", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {plan_with("pressure_ppm", R"("500000")"), "invalid type: string \"500000\", expected u32"},
      {plan_with("measurement_fingerprints", "null"), "invalid type: null, expected a sequence"},
      {plan_with("measurement_fingerprints", R"(["sha256:12"])"), "invalid content digest: sha256:12"},
      {plan_with("plan_id", R"("SHA256:)" + std::string(64, 'a') + "\""),
       "invalid content digest: SHA256:" + std::string(64, 'a')},
      {"\"plan\"", "invalid type: string \"plan\", expected struct ContextPlan"},
      {"null", "invalid type: null, expected struct ContextPlan"},
      {"12", "invalid type: integer `12`, expected struct ContextPlan"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(parse_plan(c.text)), c.message) << c.text;

  // What the engine judges reads without error here.
  auto loose = parse_plan(plan_with("pressure_ppm", "4294967295"));
  ASSERT_TRUE(loose);
  EXPECT_TRUE(parse_plan(plan_with("measurement_fingerprints", "[]")));
  EXPECT_TRUE(parse_plan(plan_with("selections", R"([["x","omit",""],["x","omit",""]])")));
  EXPECT_TRUE(parse_plan(plan_with("state_generation", "18446744073709551615")));
  // Upper-case digests read back lower-cased: same values, same identity.
  auto up = parse_plan(plan_with("provider_profile_digest", "\"sha256:" + std::string(64, 'C') + "\""));
  ASSERT_TRUE(up);
  EXPECT_EQ(*up, sample_plan());
}

TEST(ContextPlan, PositionalForm) {
  Json obj = tc::json::parse_content_text(plan_text(sample_plan())).value();
  Json arr = Json::array();
  // The array takes member values in written order, so the positional form needs the same order as
  // the object form.
  for (auto& m : obj.as_object()) arr.push(m.value);
  auto r = parse_plan(tc::json::to_compact_json(arr));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, sample_plan());
  const std::string fifteen = tc::json::to_compact_json(arr);
  // Fifteen elements, the last the absent cache_prefix written as null.
  ASSERT_EQ(fifteen.substr(fifteen.size() - 6), ",null]");
  // Dropping that null leaves 14 and is refused: the array form has no optional tail.
  EXPECT_EQ(message_of(parse_plan(fifteen.substr(0, fifteen.size() - 6) + "]")),
            "invalid length 14, expected struct ContextPlan with 15 elements");
  // A sixteenth element is reported as trailing characters.
  EXPECT_EQ(message_of(parse_plan(fifteen.substr(0, fifteen.size() - 1) + ",null]")), "trailing characters");
}

}  // namespace
}  // namespace context_formats_plan_test
