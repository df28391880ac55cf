/*
 * Tests the rendered context format and related readers on both reading paths: parse_rc reads text
 * with a streaming reader and read_rc reads content already parsed into a Json value. Round trips
 * check the compact writer, the Json value form and both readers against each other; empty members
 * are left out on writing and taken as absent on reading. One refusal table expects the same
 * message from both paths, and separate checks pin where they differ: extra array elements and a
 * role given as a map. Bounded payloads, tool schema lists and the field matcher are checked last.
 */
#include <gtest/gtest.h>

#include "context/formats/call_provider.hpp"
#include "context/formats/rendered.hpp"
#include "context_formats/fixtures.hpp"
#include "context_formats/generate.hpp"
#include "context_formats/helpers.hpp"

namespace rendered_test {
namespace {

using namespace tc::context;
using ctxtest::message_of;
using tc::json::Json;

auto parse_rc(std::string_view t) { return ctxtest::parse_doc(t, parse_rendered_context); }
auto read_rc(std::string_view t) { return ctxtest::read_doc(t, read_rendered_context); }

std::string rc_text(const RenderedContext& c) {
  tc::json::CompactWriter w;
  write_rendered_context_json(w, c);
  return w.take();
}

TEST(RenderedContext, GeneratedContextsRoundTripInEveryForm) {
  // Seed 104 fixes the 200 contexts; both readers must give the same value and the writer the same
  // text.
  ctxtest::Gen gen(104);
  for (int i = 0; i < 200; ++i) {
    RenderedContext c = gen.rendered();
    std::string text = rc_text(c);
    auto a = parse_rc(text);
    ASSERT_TRUE(a) << text << "\n" << a.error().to_string();
    EXPECT_EQ(*a, c);
    auto b = read_rc(text);
    ASSERT_TRUE(b) << text << "\n" << b.error().to_string();
    EXPECT_EQ(*b, c);
    EXPECT_EQ(rc_text(*a), text);
    // The value form holds the same members (keys sorted).
    EXPECT_EQ(rendered_context_to_json(c), tc::json::parse_value_text(text).value());
  }
}

TEST(RenderedContext, EmptyMembersAreLeftOut) {
  // An empty object, members that are empty or null, and an empty array all read as the default
  // value and write back as {} in both forms.
  for (const char* text : {"{}", R"({"system_stable":"","turns":[],"state_turn":null,"frozen_prefix_len":null})", "[]"}) {
    auto r = parse_rc(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, RenderedContext{});
    EXPECT_EQ(rc_text(*r), "{}");
    EXPECT_EQ(tc::json::to_compact_json(rendered_context_to_json(*r)), "{}");
  }
  // A short array fills the leading members and leaves the rest at their defaults.
  auto one = parse_rc(R"(["stable"])");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->system_stable, "stable");
  EXPECT_TRUE(one->turns.empty());
  // A null tokens member is dropped on writing; the compact form keeps member order while the
  // value form sorts keys, as the two expected texts show.
  auto full = parse_rc(R"({"frozen_prefix_len":4294967295,"turns":[{"role":"user","content":"hi","tokens":null}]})");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(rc_text(*full), R"({"turns":[{"role":"user","content":"hi"}],"frozen_prefix_len":4294967295})");
  EXPECT_EQ(tc::json::to_compact_json(rendered_context_to_json(*full)),
            R"({"frozen_prefix_len":4294967295,"turns":[{"content":"hi","role":"user"}]})");
}

TEST(RenderedContext, RefusalsOfBothFamilies) {
  // One byte past the 256-byte call id bound.
  const std::string long_id(257, 'x');
  struct Case {
    std::string text;
    std::string message;
  };
  // Both the context's own members and the nested message and tool call members are refused with
  // the same messages on either path.
  const Case cases[] = {
      {R"({"turns":null})", "invalid type: null, expected a sequence"},
      {R"({"system_stable":null})", "invalid type: null, expected a string"},
      {R"({"state_turn":null,"state_turn":null})", "duplicate field `state_turn`"},
      {R"({"frozen_prefix_len":null,"frozen_prefix_len":1})", "duplicate field `frozen_prefix_len`"},
      {R"({"frozen_prefix_len":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"frozen_prefix_len":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"frozen_prefix_len":7.0})", "invalid type: floating point `7.0`, expected u32"},
      {R"({"kind":"x"})",
       "unknown field `kind`, expected one of `system_stable`, `system_knowledge`, `turns`, `state_turn`, "
       "`frozen_prefix_len`"},
      {"\"x\"", "invalid type: string \"x\", expected struct RenderedContext"},
      {R"({"turns":[{"role":"user","tool_calls":[]}]})", "missing field `content`"},
      {R"({"turns":[{"tool_calls":[]}]})", "missing field `role`"},
      {R"({"turns":[["user"]]})", "invalid length 1, expected struct ProviderMessage with 6 elements"},
      {R"({"turns":[{"role":"User","content":""}]})",
       "unknown variant `User`, expected one of `system`, `user`, `assistant`, `tool`"},
      {R"({"turns":[{"role":"user","content":"","tool_calls":null}]})", "invalid type: null, expected a sequence"},
      {R"({"turns":[{"role":"user","content":"","is_error":null}]})", "invalid type: null, expected a boolean"},
      {R"({"turns":[{"role":"user","content":"","x":1}]})",
       "unknown field `x`, expected one of `role`, `content`, `tool_calls`, `tool_call_id`, `is_error`, `tokens`"},
      {R"({"state_turn":{"role":"tool","content":"","tool_call_id":""}})",
       "wire scalar rejected: call id must not be empty"},
      {R"({"state_turn":{"role":"tool","content":"","tool_call_id":")" + long_id + R"("}})",
       "wire scalar rejected: call id is 257 bytes; the bound is 256"},
      {R"({"state_turn":{"role":"tool","content":"","tool_call_id":42}})",
       "wire scalar rejected: call id must be a branded string, got the number integer `42`"},
      {"{\"state_turn\":{\"role\":\"tool\",\"content\":\"\",\"tool_call_id\":\"a\xc2\x85\"}}",
       "wire scalar rejected: call id must not contain control characters"},
      {R"({"state_turn":{"role":"tool","content":"","tool_call_id":1.5}})",
       "invalid type: floating point `1.5`, expected a non-empty call id string"},
      {R"({"turns":[{"role":"assistant","content":"","tool_calls":[{"name":"n"}]}]})", "missing field `call_id`"},
      {R"({"turns":[{"role":"assistant","content":"","tool_calls":[["c"]]}]})",
       "invalid length 1, expected struct ToolCall with 3 elements"},
      {R"({"turns":[{"role":"assistant","content":"","tool_calls":[{"call_id":"c","name":"n","x":0}]}]})",
       "unknown field `x`, expected one of `call_id`, `name`, `arguments`"},
  };
  // Each case runs through both paths and must give the same message.
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(parse_rc(c.text)), c.message) << c.text;
    EXPECT_EQ(message_of(read_rc(c.text)), c.message) << c.text;
  }
  // With one element too many, the text reader reports trailing characters while the buffered
  // reader names the length.
  EXPECT_EQ(message_of(parse_rc(R"(["","",[],null,null,1])")), "trailing characters");
  EXPECT_EQ(message_of(read_rc(R"(["","",[],null,null,1])")), "invalid length 6, expected 5 elements in sequence");
  // 256 bytes is within the bound; a call without arguments has null arguments.
  auto ok = parse_rc(R"({"turns":[{"role":"assistant","content":"","tool_calls":[{"call_id":")" + std::string(256, 'y') +
                     R"(","name":"n"}]}]})");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_TRUE(ok->turns[0].tool_calls[0].arguments.is_null());
}

TEST(RenderedContext, RoleAsOneMemberObject) {
  // Text takes {"role": null} only; buffered content also takes {"role": {}}.
  auto null_role = parse_rc(R"({"turns":[{"role":{"tool":null},"content":""}]})");
  ASSERT_TRUE(null_role) << null_role.error().to_string();
  EXPECT_EQ(null_role->turns[0].role, tc::MessageRole::Tool);
  const char* empty_map = R"({"turns":[{"role":{"user":{}},"content":""}]})";
  // error_of keeps the position, showing the text reader fails at the role's inner map.
  EXPECT_EQ(ctxtest::error_of(parse_rc(empty_map)), "invalid type: map, expected unit at line 1 column 29");
  auto buffered = read_rc(empty_map);
  ASSERT_TRUE(buffered) << buffered.error().to_string();
  EXPECT_EQ(buffered->turns[0].role, tc::MessageRole::User);
  // The role reader also works on a bare TextReader and gives the same refusal.
  tc::json::TextReader r(R"({"assistant":{}})");
  EXPECT_EQ(message_of(read_message_role_json(r)), "invalid type: map, expected unit");
  tc::json::TextReader ok(R"({"assistant":null})");
  EXPECT_EQ(read_message_role_json(ok).value(), tc::MessageRole::Assistant);
}

TEST(RenderedContext, FieldMatcher) {
  // Field indices follow the declared order from zero, so state_turn is 3; matching is
  // case-sensitive.
  EXPECT_EQ(*identify_rendered_context_field("state_turn"), 3u);
  EXPECT_EQ(message_of(identify_rendered_context_field("Turns")),
            "unknown field `Turns`, expected one of `system_stable`, `system_knowledge`, `turns`, `state_turn`, "
            "`frozen_prefix_len`");
}

TEST(BoundedPayload, TextReader) {
  auto parse = [](std::string_view t) { return ctxtest::parse_doc(t, read_bounded_payload_json); };
  std::string items;
  // Builds 1025 comma-separated zeros; dropping the first two characters leaves exactly 1024, the
  // bound.
  for (int i = 0; i < 1025; ++i) items += (i ? ",0" : "0");
  EXPECT_EQ(message_of(parse("[" + items + "]")), "wire scalar rejected: payload container has 1025 entries; the bound is 1024");
  EXPECT_TRUE(parse("[" + items.substr(2) + "]"));
  // 64 nested arrays around a scalar are already refused.
  EXPECT_EQ(message_of(parse(std::string(64, '[') + "1" + std::string(64, ']'))),
            "wire scalar rejected: payload nests deeper than 64");
  // Object keys come back sorted when the payload is written.
  auto v = parse(R"({"b":null,"a":[true]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(tc::json::to_compact_json(*v), R"({"a":[true],"b":null})");
}

TEST(ToolSchemas, TextReader) {
  // Object and array forms mix in one list; a missing description reads as empty and missing
  // parameters as null.
  auto one = ctxtest::parse_doc(R"([{"name":"t"},["u","d",{"type":"object"}]])", parse_tool_schemas);
  ASSERT_TRUE(one) << one.error().to_string();
  ASSERT_EQ(one->size(), 2u);
  EXPECT_EQ((*one)[0].description, "");
  EXPECT_TRUE((*one)[0].parameters.is_null());
  EXPECT_EQ((*one)[1].description, "d");
  EXPECT_EQ(message_of(ctxtest::parse_doc(R"([{"description":"d"}])", parse_tool_schemas)), "missing field `name`");
  EXPECT_EQ(message_of(ctxtest::parse_doc(R"([[]])", parse_tool_schemas)),
            "invalid length 0, expected struct ToolSchema with 3 elements");
  EXPECT_EQ(message_of(ctxtest::parse_doc(R"([{"name":"t","x":1}])", parse_tool_schemas)),
            "unknown field `x`, expected one of `name`, `description`, `parameters`");
  EXPECT_EQ(message_of(ctxtest::parse_doc("[1]", parse_tool_schemas)),
            "invalid type: integer `1`, expected struct ToolSchema");
}

}  // namespace
}  // namespace rendered_test
