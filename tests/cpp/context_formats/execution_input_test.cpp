/*
 * Tests the execution input document. Generated inputs must round trip through write and parse.
 * The stored input_digest must equal the SHA-256 tag of the canonical JSON of the rest of the
 * written input. A table of malformed members pins each refusal message. sample_input fixes the
 * sequence, clears the cache prefix and stores the digest computed over the result, so its text
 * parses back equal. The positional form is checked at and around twelve elements.
 */
#include <gtest/gtest.h>

#include "context/formats/digests.hpp"
#include "context/formats/execution_input.hpp"
#include "context_formats/fixtures.hpp"
#include "context_formats/generate.hpp"
#include "context_formats/helpers.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace execution_input_test {
namespace {

using namespace tc::context;
using ctxtest::message_of;
using tc::json::Json;

auto parse_input(std::string_view t) { return ctxtest::parse_doc(t, parse_context_execution_input); }

std::string input_text(const ContextExecutionInput& x) {
  tc::json::CompactWriter w;
  write_context_execution_input_json(w, x);
  return w.take();
}

// input_digest is set last, so it covers the final values of every other field.
ContextExecutionInput sample_input() {
  ContextExecutionInput x = ctxtest::Gen(7).execution_input();
  x.cache_prefix.reset();
  x.input_sequence = 12;
  x.input_digest = tc::wire::parse_content_digest(digest_context_execution_input(x).value()).value();
  return x;
}

// Edits one member of the sample input's written text by way of ctxtest::with_member.
std::string input_with(const std::string& name, const std::string& value) {
  return ctxtest::with_member(input_text(sample_input()), name, value);
}

TEST(ContextExecutionInput, GeneratedInputsRoundTrip) {
  ctxtest::Gen gen(107);
  for (int i = 0; i < 200; ++i) {
    ContextExecutionInput x = gen.execution_input();
    std::string text = input_text(x);
    auto r = parse_input(text);
    ASSERT_TRUE(r) << text << "\n" << r.error().to_string();
    EXPECT_EQ(*r, x);
    EXPECT_EQ(input_text(*r), text);
  }
}

TEST(ContextExecutionInput, IdentityIsTheDigestOfTheRestOfTheWrittenInput) {
  ContextExecutionInput x = sample_input();
  Json doc = tc::json::parse_value_text(input_text(x)).value();
  // The canonical JSON of the input minus input_digest must hash to the stored value; a cleared
  // cache_prefix stays in that text as null.
  std::string stored = doc.get("input_digest")->as_string();
  std::erase_if(doc.as_object(), [](const tc::json::Member& m) { return m.key == "input_digest"; });
  ASSERT_TRUE(doc.get("cache_prefix") && doc.get("cache_prefix")->is_null());
  EXPECT_EQ(tc::wire::format_sha256_tag(tc::wire::canonical_json_text(doc).value()), stored);
  ContextExecutionInput y = x;
  y.plan_digest = ctxtest::cd('0');
  EXPECT_NE(digest_context_execution_input(y).value(), stored);
  y = x;
  // 9007199254740992 is 2 to the 53rd power; digesting fails for it, while parsing the full u64
  // range succeeds further down.
  y.input_sequence = 9007199254740992u;
  EXPECT_FALSE(digest_context_execution_input(y));
}

TEST(ContextExecutionInput, Refusals) {
  // Removes input_digest and plan_digest; only input_digest, which is earlier in the field order,
  // is reported.
  Json without_two = tc::json::parse_content_text(input_with("input_digest", "")).value();
  std::erase_if(without_two.as_object(), [](const tc::json::Member& m) { return m.key == "plan_digest"; });
  // The sample already writes cache_prefix as null, so a second copy is inserted before the
  // closing brace.
  std::string dup_prefix = input_with("cache_prefix", "null");
  dup_prefix.insert(dup_prefix.size() - 1, R"(,"cache_prefix":null)");
  struct Case {
    std::string text;
    std::string message;
  };
  // Within the input, provider_route and prompt_measurement are read as strings, so an object or
  // an array there is a type error.
  const Case cases[] = {
      {input_with("provider_route", ""), "missing field `provider_route`"},
      {tc::json::to_compact_json(without_two), "missing field `input_digest`"},
      {dup_prefix, "duplicate field `cache_prefix`"},
      {input_with("extra", "0"),
       "unknown field `extra`, expected one of `schema`, `input_digest`, `operation_id`, `step_id`, "
       "`input_sequence`, `state_digest`, `policy_digest`, `plan_digest`, `rendered_snapshot`, "
       "`prompt_measurement`, `provider_route`, `cache_prefix`"},
      {input_with("provider_route", R"({"provider":"x"})"), "invalid type: map, expected a string"},
      {input_with("prompt_measurement", "[1]"), "invalid type: sequence, expected a string"},
      {input_with("input_sequence", "-1"), "invalid value: integer `-1`, expected u64"},
      {input_with("input_sequence", "1.5"), "invalid type: floating point `1.5`, expected u64"},
      {input_with("input_sequence", R"("7")"), "invalid type: string \"7\", expected u64"},
      {input_with("state_digest", R"("sha256:)" + std::string(65, '0') + "\""),
       "invalid content digest: sha256:" + std::string(65, '0')},
      {"null", "invalid type: null, expected struct ContextExecutionInput"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(parse_input(c.text)), c.message) << c.text;
  // An absent cache_prefix reads the same as the null the sample writes.
  auto absent = parse_input(input_with("cache_prefix", ""));
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, sample_input());
  // The largest u64 parses, although it cannot be digested.
  EXPECT_TRUE(parse_input(input_with("input_sequence", "18446744073709551615")));
  // A plan digest that matches no plan is the engine's to find.
  EXPECT_TRUE(parse_input(input_with("plan_digest", "\"sha256:" + std::string(64, 'E') + "\"")));
}

TEST(ContextExecutionInput, PositionalForm) {
  Json obj = tc::json::parse_content_text(input_text(sample_input())).value();
  Json arr = Json::array();
  for (auto& m : obj.as_object()) arr.push(m.value);
  auto r = parse_input(tc::json::to_compact_json(arr));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, sample_input());
  const std::string twelve = tc::json::to_compact_json(arr);
  // The last element is the null cache_prefix; removing it leaves eleven.
  ASSERT_EQ(twelve.substr(twelve.size() - 6), ",null]");
  EXPECT_EQ(message_of(parse_input(twelve.substr(0, twelve.size() - 6) + "]")),
            "invalid length 11, expected struct ContextExecutionInput with 12 elements");
  // A thirteenth element is refused as trailing characters.
  EXPECT_EQ(message_of(parse_input(twelve.substr(0, twelve.size() - 1) + ",null]")), "trailing characters");
}

}  // namespace
}  // namespace execution_input_test
