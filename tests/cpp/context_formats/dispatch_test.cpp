/*
 * Tests the dispatch preparation, the dispatch request and the verify request documents. A
 * preparation built from generator seed 109 is written, read back, written again and digested, and
 * its six members are also read in positional form; generated preparations must round trip too.
 * The request tests feed whole argument texts to read_context_dispatch_request_text and
 * read_context_verify_request_text. They pin whitespace handling, digest case folding, repeated
 * route keys, exact refusal messages and the nesting limit. with_top_member edits one top-level
 * member, so each refusal differs from a valid text in one place.
 */
#include <gtest/gtest.h>

#include "context/dispatch_request.hpp"
#include "context/formats/digests.hpp"
#include "context_formats/fixtures.hpp"
#include "context_formats/generate.hpp"
#include "context_formats/helpers.hpp"

namespace context_formats_dispatch_test {
namespace {

using namespace tc::context;
using ctxtest::candidate_text;
using ctxtest::digest_of;
using ctxtest::message_of;
using tc::json::Json;

// The binding is digested from execution_input after its sequence and cache prefix are fixed, so
// it matches the final input.
ContextDispatchPreparation sample_preparation() {
  ctxtest::Gen g(109);
  ContextDispatchPreparation p;
  p.execution_input = g.execution_input();
  p.execution_input.cache_prefix.reset();
  p.execution_input.input_sequence = 3;
  p.plan = g.plan();
  p.plan.state_generation = 7;
  p.binding = tc::evolution::digest_context_input_projection(p.execution_input);
  p.state = ctxtest::sample_state();
  // The route's keys are given unsorted; when written they come out sorted as model, n, provider,
  // as the next test checks.
  p.provider_route = tc::json::parse_value_text(R"({"provider":"openai","model":"m","n":[1,2.5]})").value();
  p.prompt_measurement = {ctxtest::cd('f'), 120, LocalExactMeasurement{"cl100k_base"}, MeasurementConfidence::Exact};
  return p;
}

// No object is opened here, because write_context_dispatch_preparation_json writes the whole
// object, unlike the effect and candidate writers.
std::string prep_text(const ContextDispatchPreparation& p) {
  tc::json::CompactWriter w;
  write_context_dispatch_preparation_json(w, p);
  return w.take();
}

auto parse_prep(std::string_view t) { return ctxtest::parse_doc(t, parse_context_dispatch_preparation); }

// Replaces (or, with an empty value, removes; or appends) a top-level member of a JSON object text.
std::string with_top_member(const std::string& text, const std::string& name, const std::string& value) {
  Json doc = tc::json::parse_content_text(text).value();
  Json out = Json::object();
  bool found = false;
  for (auto& m : doc.as_object()) {
    if (m.key != name) {
      out.push_member(m.key, m.value);
      continue;
    }
    found = true;
    // An empty value removes the member, and a name not found is appended at the end.
    if (!value.empty()) out.push_member(m.key, tc::json::parse_content_text(value).value());
  }
  if (!found) out.push_member(name, tc::json::parse_content_text(value).value());
  return tc::json::to_compact_json(out);
}

// The smallest valid effect: the sample candidate plus an empty context, with tools omitted.
std::string dispatch_effect_text() {
  return R"({"context_candidate":)" + candidate_text(ctxtest::sample_candidate()) + R"(,"context":{}})";
}

// prompt_measurement uses camelCase member names and a host_provided source, unlike the snake_case
// members around it.
std::string request_text() {
  return R"({"effect":)" + dispatch_effect_text() + R"(,"request_fingerprint":")" + digest_of('f') +
         R"(","provider_route":{"provider":"p"},"prompt_measurement":{"requestFingerprint":")" + digest_of('f') +
         R"(","inputTokens":10,"source":{"kind":"host_provided"},"confidence":"exact"}})";
}

TEST(ContextDispatchPreparation, WrittenPreparationReadsBack) {
  ContextDispatchPreparation p = sample_preparation();
  std::string text = prep_text(p);
  // The text starts with execution_input, the first of the six members.
  EXPECT_EQ(text.rfind(R"({"execution_input":{"schema":)", 0), 0u);
  EXPECT_NE(text.find(R"(,"provider_route":{"model":"m","n":[1,2.5],"provider":"openai"},"prompt_measurement":{)"),
            std::string::npos)
      << text;
  auto r = parse_prep(text);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, p);
  EXPECT_EQ(prep_text(*r), text);
  // Reading must leave everything the preparation digest covers unchanged.
  EXPECT_EQ(digest_context_dispatch_preparation(*r).value(), digest_context_dispatch_preparation(p).value());

  // Array form of the six members reads the same; five do not.
  Json doc = tc::json::parse_content_text(text).value();
  Json arr = Json::array();
  for (auto& m : doc.as_object()) arr.push(m.value);
  std::string six = tc::json::to_compact_json(arr);
  auto a = parse_prep(six);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(*a, p);
  // Cutting at the last member, prompt_measurement, leaves five elements.
  std::string five = six.substr(0, six.rfind(",{\"requestFingerprint\"")) + "]";
  EXPECT_EQ(message_of(parse_prep(five)), "invalid length 5, expected struct ContextDispatchPreparation with 6 elements");
  // Replacing the closing bracket with ,0] adds a seventh element, which is refused as trailing
  // characters.
  EXPECT_EQ(message_of(parse_prep(six.substr(0, six.size() - 1) + ",0]")), "trailing characters");
}

TEST(ContextDispatchPreparation, GeneratedPreparationsRoundTrip) {
  // Seed 1090 fixes the 100 generated preparations.
  ctxtest::Gen gen(1090);
  for (int i = 0; i < 100; ++i) {
    ContextDispatchPreparation p = gen.preparation();
    std::string text = prep_text(p);
    auto r = parse_prep(text);
    ASSERT_TRUE(r) << text << "\n" << r.error().to_string();
    EXPECT_EQ(*r, p);
    EXPECT_EQ(prep_text(*r), text);
  }
}

TEST(ContextDispatchPreparation, MembersKeepTheirOwnRules) {
  std::string text = prep_text(sample_preparation());
  // An unknown top-level member of a preparation is skipped, however deeply it nests, unlike the
  // effect and candidate, which refuse unknown members.
  auto noted = parse_prep(with_top_member(text, "note", R"({"deep":[[[{}]]]})"));
  ASSERT_TRUE(noted) << noted.error().to_string();
  EXPECT_EQ(*noted, sample_preparation());
  // A null route is kept as a JSON null rather than refused.
  auto null_route = parse_prep(with_top_member(text, "provider_route", "null"));
  ASSERT_TRUE(null_route);
  EXPECT_TRUE(null_route->provider_route.is_null());

  // Element 0 of find_first is the prompt_measurement object; it refuses an unknown member even
  // though its parent skips them.
  Json measurement = tc::json::parse_content_text(text).value().find_first("prompt_measurement")[0];
  measurement.push_member("note", Json(1.0));
  EXPECT_EQ(message_of(parse_prep(with_top_member(text, "prompt_measurement", tc::json::to_compact_json(measurement)))),
            "unknown field `note`, expected one of `requestFingerprint`, `inputTokens`, `source`, `confidence`");
  EXPECT_EQ(message_of(parse_prep(with_top_member(text, "plan", ""))), "missing field `plan`");
  // The binding's digest must be valid content-digest text.
  EXPECT_EQ(message_of(parse_prep(with_top_member(text, "binding", R"({"digest":"x"})"))), "invalid content digest: x");
  EXPECT_EQ(message_of(parse_prep("7")), "invalid type: integer `7`, expected struct ContextDispatchPreparation");

  // Changing the binding's digest changes the preparation's digest.
  ContextDispatchPreparation changed = sample_preparation();
  // Only the binding's digest changes, and that alone must change the preparation digest.
  changed.binding.digest = ctxtest::cd('0');
  EXPECT_NE(digest_context_dispatch_preparation(changed).value(),
            digest_context_dispatch_preparation(sample_preparation()).value());
}

TEST(ContextDispatchRequest, ReadsTheWholeArgument) {
  // Whitespace before and after the document is allowed.
  auto r = read_context_dispatch_request_text(" \n" + request_text() + "\t\r\n");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->request_fingerprint.text(), digest_of('f'));
  EXPECT_EQ(r->prompt_measurement.source, MeasurementSource{HostProvidedMeasurement{}});
  auto upper = read_context_dispatch_request_text(
      with_top_member(request_text(), "request_fingerprint", "\"sha256:" + std::string(64, 'F') + "\""));
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->request_fingerprint.text(), digest_of('f'));
  // With a repeated key the later value wins, so b is 3, and the route is written sorted as
  // {"a":2,"b":3}.
  auto route = read_context_dispatch_request_text(with_top_member(request_text(), "provider_route", R"({"b":1,"a":2,"b":3})"));
  ASSERT_TRUE(route);
  EXPECT_EQ(tc::json::to_compact_json(route->provider_route), R"({"a":2,"b":3})");

  struct Case {
    std::string text;
    std::string message;
  };
  // [1,2] is read as a positional request, so its first element is refused as the effect; an empty
  // or blank text ends before any value.
  const Case cases[] = {
      {with_top_member(request_text(), "x", "1"),
       "unknown field `x`, expected one of `effect`, `request_fingerprint`, `provider_route`, `prompt_measurement`"},
      {with_top_member(request_text(), "request_fingerprint", R"("SHA256:0")"), "invalid content digest: SHA256:0"},
      {with_top_member(request_text(), "effect", with_top_member(dispatch_effect_text(), "kind", R"("call_provider")")),
       "unknown field `kind`, expected one of `context_candidate`, `context`, `tools`"},
      {with_top_member(request_text(), "prompt_measurement", ""), "missing field `prompt_measurement`"},
      {"", "EOF while parsing a value"},
      {"  ", "EOF while parsing a value"},
      {"[1,2]", "invalid type: integer `1`, expected struct CallProviderEffect"},
      {request_text() + " {}", "trailing characters"},
      {"true", "invalid type: boolean `true`, expected struct ContextDispatchRequest"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(read_context_dispatch_request_text(c.text)), c.message) << c.text;
  EXPECT_EQ(ctxtest::error_of(read_context_dispatch_request_text("\n  x")), "expected value at line 2 column 3");
}

TEST(ContextVerifyRequest, ReadsEffectAndPreparation) {
  std::string prep = prep_text(sample_preparation());
  std::string text = R"({"preparation":)" + prep + R"(,"effect":)" + dispatch_effect_text() + "}";
  auto r = read_context_verify_request_text(text);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->preparation, sample_preparation());
  // The positional form puts the effect first and then the preparation, though the object above
  // lists preparation first.
  auto arr = read_context_verify_request_text("[" + dispatch_effect_text() + "," + prep + "]");
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, *r);

  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {with_top_member(text, "x", "1"), "unknown field `x`, expected `effect` or `preparation`"},
      {"{}", "missing field `effect`"},
      {"[" + dispatch_effect_text() + "]", "invalid length 1, expected struct Request with 2 elements"},
      {text + text, "trailing characters"},
      {"null", "invalid type: null, expected struct Request"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(read_context_verify_request_text(c.text)), c.message) << c.text;
}

TEST(ContextVerifyRequest, NestingIsBounded) {
  // The nest sits in an unknown preparation member, which is skipped.
  auto nested = [](int levels) {
    return R"({"effect":)" + dispatch_effect_text() + R"(,"preparation":{"note":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}}";
  };
  // Skipped members are not counted; the route of a request is read, so its nesting counts.
  auto route = [](int levels) {
    return with_top_member(request_text(), "provider_route", std::string(levels, '[') + std::string(levels, ']'));
  };
  // message_of gives an empty string here, so 126 levels of route arrays read; 127 levels exceed
  // the recursion limit, and that error carries a position.
  EXPECT_EQ(message_of(read_context_dispatch_request_text(route(126))), "");
  auto deep = read_context_dispatch_request_text(route(127));
  EXPECT_EQ(message_of(deep), "recursion limit exceeded");
  EXPECT_TRUE(deep.error().has_position());
  // 200 levels inside a skipped member do not trip the limit; reading goes on and stops at the
  // missing execution_input.
  EXPECT_EQ(message_of(read_context_verify_request_text(nested(200))), "missing field `execution_input`");
}

}  // namespace
}  // namespace context_formats_dispatch_test
