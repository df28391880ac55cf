/*
 * Tests the call-provider effect's JSON forms. Each case writes an effect with
 * write_call_provider_effect_json inside an object the caller opens, then reads the text back
 * through the parse family (parse_cp) and the read family (read_cp). The results must equal the
 * original effect and must write back to the same text. The same fixtures drive checks of the
 * value form, of generated payloads, of the exact messages both families give for bad input, and
 * of the field-name matcher. Over a whole document the parse family also takes a positional array,
 * while the read family over buffered content takes only the object form.
 */
#include <gtest/gtest.h>

#include "context/formats/call_provider.hpp"
#include "context_formats/fixtures.hpp"
#include "context_formats/generate.hpp"
#include "context_formats/helpers.hpp"

namespace call_provider_test {
namespace {

using namespace tc::context;
using ctxtest::candidate_text;
using ctxtest::message_of;
using tc::json::Json;

// Runs the parse family over a whole document, and read_cp runs the read family; most checks below
// require the two to agree.
auto parse_cp(std::string_view t) { return ctxtest::parse_doc(t, parse_call_provider_effect); }
auto read_cp(std::string_view t) { return ctxtest::read_doc(t, read_call_provider_effect); }

// A fixed effect with one user turn and one tool, so a tools member is written; the round-trip
// test clears tools to see the member dropped.
CallProviderEffect sample_effect() {
  CallProviderEffect e;
  e.context_candidate = ctxtest::sample_candidate();
  e.context.system_stable = "You are a careful agent.";
  e.context.turns = {tc::ProviderMessage{tc::MessageRole::User, "hi", {}, std::nullopt, false, 3u}};
  e.context.frozen_prefix_len = 1;
  e.tools = {tc::ToolSchema{"read", "Reads a file.", tc::json::parse_value_text(R"({"type":"object"})").value()}};
  return e;
}

// The effect writer emits members only, so the object is opened and closed here around them; the
// result is the text both readers take.
std::string effect_text(const CallProviderEffect& e) {
  tc::json::CompactWriter w;
  w.begin_object();
  write_call_provider_effect_json(w, e);
  w.end_object();
  return w.take();
}

TEST(CallProviderEffect, WrittenPayloadReadsBack) {
  // Runs once with a tool and once without, because an empty tool list is left out of the text
  // entirely.
  for (bool with_tools : {true, false}) {
    CallProviderEffect e = sample_effect();
    if (!with_tools) e.tools.clear();
    std::string text = effect_text(e);
    EXPECT_EQ(text.find("\"tools\"") != std::string::npos, with_tools) << text;
    auto a = parse_cp(text);
    ASSERT_TRUE(a) << a.error().to_string();
    EXPECT_EQ(*a, e);
    auto b = read_cp(text);
    ASSERT_TRUE(b) << b.error().to_string();
    EXPECT_EQ(*b, e);
    // Writing the parsed effect again must give byte-identical text, which pins the written
    // layout.
    EXPECT_EQ(effect_text(*a), text);
    // The value form carries the same members.
    Json obj = Json::object();
    // call_provider_effect_to_json fills a Json object, which must equal the written text read as
    // a value.
    call_provider_effect_to_json(obj, e);
    EXPECT_EQ(obj, tc::json::parse_value_text(text).value());
  }
}

TEST(CallProviderEffect, GeneratedPayloadsRoundTrip) {
  // Seed 105 fixes the 100 generated effects, so a failure can be reproduced.
  ctxtest::Gen gen(105);
  for (int i = 0; i < 100; ++i) {
    CallProviderEffect e = gen.call_provider();
    std::string text = effect_text(e);
    auto a = parse_cp(text);
    ASSERT_TRUE(a) << text << "\n" << a.error().to_string();
    EXPECT_EQ(*a, e);
    auto b = read_cp(text);
    ASSERT_TRUE(b) << b.error().to_string();
    EXPECT_EQ(*b, e);
    EXPECT_EQ(effect_text(*a), text);
  }
}

TEST(CallProviderEffect, ReadingRules) {
  const std::string cand = candidate_text(ctxtest::sample_candidate());
  // Only context_candidate and context are required: tools defaults to empty, and an empty context
  // object reads as a default RenderedContext.
  auto minimal = parse_cp(R"({"context":{},"context_candidate":)" + cand + "}");
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  EXPECT_EQ(minimal->context, RenderedContext{});
  EXPECT_TRUE(minimal->tools.empty());
  // Positional form: candidate then context, with tools left off, reads the same as the minimal
  // object.
  auto arr = parse_cp("[" + cand + ",{}]");
  ASSERT_TRUE(arr) << arr.error().to_string();
  EXPECT_EQ(*arr, *minimal);
  // An explicit empty tools array is accepted, and writing the effect back omits the member.
  auto no_tools = parse_cp(R"({"context_candidate":)" + cand + R"(,"context":{},"tools":[]})");
  ASSERT_TRUE(no_tools);
  EXPECT_EQ(effect_text(*no_tools).find("tools"), std::string::npos);

  struct Case {
    std::string text;
    std::string message;
  };
  // Each case must give the identical message from both families; the last one shows that an empty
  // tool_call_id in a turn is refused while the context is read.
  const Case both[] = {
      {R"({"tools":[]})", "missing field `context_candidate`"},
      {R"({"context_candidate":)" + cand + "}", "missing field `context`"},
      {R"({"kind":"call_provider","context_candidate":)" + cand + R"(,"context":{}})",
       "unknown field `kind`, expected one of `context_candidate`, `context`, `tools`"},
      {R"({"context_candidate":)" + cand + R"(,"context":{},"tools":null})", "invalid type: null, expected a sequence"},
      {R"({"context_candidate":)" + cand + R"(,"context":{},"context":{}})", "duplicate field `context`"},
      {R"({"context_candidate":)" + cand + R"(,"context":{},"tools":[{"description":"d"}]})", "missing field `name`"},
      {R"({"context_candidate":)" + cand + R"(,"context":{"turns":[{"role":"user","content":"","tool_call_id":""}]}})",
       "wire scalar rejected: call id must not be empty"},
  };
  for (const Case& c : both) {
    EXPECT_EQ(message_of(parse_cp(c.text)), c.message) << c.text;
    EXPECT_EQ(message_of(read_cp(c.text)), c.message) << c.text;
  }
  // Tool-call arguments and schema parameters are held to the payload bounds in both families.
  std::string items;
  // Builds 1025 zeros separated by commas, one entry past the 1024 bound named in the expected
  // message.
  for (int i = 0; i < 1025; ++i) items += (i ? ",0" : "0");
  const std::string bound = "wire scalar rejected: payload container has 1025 entries; the bound is 1024";
  const std::string wide_args = R"({"context_candidate":)" + cand +
                                R"(,"context":{"turns":[{"role":"assistant","content":"","tool_calls":[)"
                                R"({"call_id":"c","name":"n","arguments":[)" + items + "]}]}]}}";
  const std::string wide_params =
      R"({"context_candidate":)" + cand + R"(,"context":{},"tools":[{"name":"t","parameters":[)" + items + "]}]}";
  // The same bound applies to tool-call arguments inside an assistant turn and to tool schema
  // parameters.
  for (const std::string& t : {wide_args, wide_params}) {
    EXPECT_EQ(message_of(parse_cp(t)), bound);
    EXPECT_EQ(message_of(read_cp(t)), bound);
  }
  // A two-element array is accepted, since tools may be omitted, but fewer elements are refused
  // with a message that names three; a fourth element is refused as trailing characters.
  EXPECT_EQ(message_of(parse_cp("[]")), "invalid length 0, expected struct CallProviderEffect with 3 elements");
  EXPECT_EQ(message_of(parse_cp("[" + cand + "]")), "invalid length 1, expected struct CallProviderEffect with 3 elements");
  EXPECT_EQ(message_of(parse_cp("[" + cand + ",{},[],0]")), "trailing characters");
  EXPECT_EQ(message_of(parse_cp("null")), "invalid type: null, expected struct CallProviderEffect");
  // Over buffered content only the object form is taken.
  EXPECT_EQ(message_of(read_cp("[" + cand + ",{}]")), "invalid type: sequence, expected struct CallProviderEffect");
}

TEST(CallProviderEffect, FieldMatcher) {
  // Field indexes follow the declared order 0, 1, 2, and an unknown name gets the same message the
  // readers give.
  EXPECT_EQ(*identify_call_provider_effect_field("context_candidate"), 0u);
  EXPECT_EQ(*identify_call_provider_effect_field("context"), 1u);
  EXPECT_EQ(*identify_call_provider_effect_field("tools"), 2u);
  EXPECT_EQ(message_of(identify_call_provider_effect_field("kind")),
            "unknown field `kind`, expected one of `context_candidate`, `context`, `tools`");
}

}  // namespace
}  // namespace call_provider_test
