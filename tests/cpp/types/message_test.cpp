/*
 * Checks reading and writing of provider messages, the tool calls inside them, and the logical
 * message form holding the same members. Reads take parsed JSON content to a typed message. Writes
 * go either through a compact streaming writer or into a JSON value, whose printed keys come out
 * sorted. The fingerprint encoder and the field lookup by name are checked too.
 */
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "types/message.hpp"

namespace tc::message_test {
namespace {

// Reads and then writes back, so each case states both what is accepted and which members survive
// the trip. A read error is returned as its text.
std::string provider(std::string_view text) {
  auto r = read_provider_message(json::parse_content_text(text).value());
  if (!r) return r.error().to_string();
  json::CompactWriter w;
  write_provider_message_json(w, *r);
  return w.take();
}

TEST(ProviderMessage, ReadsAndWritesBackLeavingDefaultsOut) {
  struct Case { std::string_view text, expected; };
  // Written members follow the order role, content, tool_calls, tool_call_id, is_error, tokens,
  // whatever the input order. Defaults are left out: empty tool_calls, null tool_call_id and
  // tokens, false is_error, and null or missing arguments, while [] arguments stay. Members may be
  // absent, but an explicit null is refused for tool_calls, is_error and content. The array form
  // has six positional members, so 12 in third place fails as tool_calls, and one or seven entries
  // fail on length.
  const Case cases[] = {
      {R"({"role":"assistant","content":"hi"})", R"({"role":"assistant","content":"hi"})"},
      {R"({"role":"assistant","content":"","tool_calls":[],"tool_call_id":null,"tokens":null,"is_error":false})",
       R"({"role":"assistant","content":""})"},
      {R"({"tokens":0,"is_error":true,"content":"x","role":{"tool":{}},"tool_call_id":"c1"})",
       R"({"role":"tool","content":"x","tool_call_id":"c1","is_error":true,"tokens":0})"},
      {R"({"role":"assistant","content":"","tool_calls":[{"call_id":"c1","name":"search","arguments":{"q":"x"}},)"
       R"({"call_id":"c\"2","name":"n","arguments":null},{"call_id":"c3","name":"n"},{"call_id":"c4","name":"n","arguments":[]}]})",
       R"({"role":"assistant","content":"","tool_calls":[{"call_id":"c1","name":"search","arguments":{"q":"x"}},)"
       R"({"call_id":"c\"2","name":"n"},{"call_id":"c3","name":"n"},{"call_id":"c4","name":"n","arguments":[]}]})"},
      {R"({"role":{"tool":null},"content":"x"})", R"({"role":"tool","content":"x"})"},
      // refusals
      {R"({"role":"assistant","content":"hi","tool_calls":null})", "invalid type: null, expected a sequence"},
      {R"({"role":"assistant","content":"hi","is_error":null})", "invalid type: null, expected a boolean"},
      {R"({"role":"assistant","content":null})", "invalid type: null, expected a string"},
      {R"({"role":"Assistant","content":""})",
       "unknown variant `Assistant`, expected one of `system`, `user`, `assistant`, `tool`"},
      {R"({"role":{},"content":""})", "invalid value: map, expected map with a single key"},
      {R"({"role":{"tool":1},"content":""})", "invalid type: integer `1`, expected unit"},
      {R"({"role":"user","content":"","name":"bob"})",
       "unknown field `name`, expected one of `role`, `content`, `tool_calls`, `tool_call_id`, `is_error`, `tokens`"},
      {R"({"content":""})", "missing field `role`"},
      {R"({"role":"user"})", "missing field `content`"},
      {R"({"role":"user","content":"","role":"user"})", "duplicate field `role`"},
      {R"({"role":"user","content":"","tokens":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"role":"user","content":"","tokens":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"role":"user","content":"","tool_call_id":""})", "wire scalar rejected: call id must not be empty"},
      {R"({"role":"user","content":"","tool_calls":[{"name":"n"}]})", "missing field `call_id`"},
      {R"({"role":"user","content":"","tool_calls":[{"call_id":"c"}]})", "missing field `name`"},
      {R"({"role":"user","content":"","tool_calls":[{"call_id":"c","name":"n","x":1}]})",
       "unknown field `x`, expected one of `call_id`, `name`, `arguments`"},
      {R"(["user","hi",12])", "invalid type: integer `12`, expected a sequence"},
      {R"(["user"])", "invalid length 1, expected struct ProviderMessage with 6 elements"},
      {R"(["user","hi",[],null,false,1,2])", "invalid length 7, expected 6 elements in sequence"},
      {R"(7)", "invalid type: integer `7`, expected struct ProviderMessage"},
  };
  for (const auto& c : cases) EXPECT_EQ(provider(c.text), c.expected) << c.text;
}

TEST(ToolCall, ArgumentsAreHeldToThePayloadBounds) {
  // Builds depth levels of nested empty arrays; for example, a depth of 2 gives [[]].
  auto nested = [](int depth) {
    std::string v;
    for (int i = 0; i < depth; ++i) v += "[";
    for (int i = 0; i < depth; ++i) v += "]";
    return v;
  };
  // One array of 1025 zeros, one entry past the bound per container.
  std::string wide = "[";
  for (int i = 0; i < 1025; ++i) wide += i ? ",0" : "0";
  wide += "]";
  // Wraps the arguments in a one-element tool call list and reports ok or the error text.
  auto calls = [](const std::string& args) {
    auto r = read_tool_call(json::parse_content_text(R"([{"call_id":"c","name":"n","arguments":)" + args + "}]").value());
    return r ? std::string("ok") : r.error().to_string();
  };
  // The arguments value counts as depth 1 of its own.
  EXPECT_EQ(calls(nested(64)), "ok");
  EXPECT_EQ(calls(nested(65)), "wire scalar rejected: payload nests deeper than 64");
  EXPECT_EQ(calls(wide), "wire scalar rejected: payload container has 1025 entries; the bound is 1024");
  // An empty object as arguments is within both bounds.
  EXPECT_EQ(calls("{}"), "ok");
}

TEST(LogicalMessage, SameMembersInAnotherOrder) {
  // The logical array order is role, content, tokens, so ["user","hi",12] sets tokens to 12. The
  // object that follows yields the same provider part.
  auto l = read_logical_message(json::parse_content_text(R"([["user","hi",12],{"role":"user","content":"hi","tokens":12}])").value())
               .value();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].tokens, 12u);
  EXPECT_EQ(static_cast<const ProviderMessage&>(l[0]), static_cast<const ProviderMessage&>(l[1]));
  auto p = read_provider_message(json::parse_content_text(R"({"role":"user","content":"hi","tokens":12})").value()).value();
  EXPECT_EQ(p, static_cast<const ProviderMessage&>(l[1]));
  // The unknown-field message lists members in the logical order, not the provider order.
  EXPECT_EQ(read_logical_message(json::parse_content_text(R"([{"role":"user","content":"","x":1}])").value()).error().message,
            "unknown field `x`, expected one of `role`, `content`, `tokens`, `tool_call_id`, `is_error`, `tool_calls`");
  // The value writer prints keys sorted and leaves out the defaults.
  EXPECT_EQ(json::to_compact_json(write_logical_message(l[0])), R"({"content":"hi","role":"user","tokens":12})");
}

TEST(ProviderMessage, ValueWritersAndFingerprintInput) {
  auto m = read_provider_message(json::parse_content_text(
                                     R"({"role":"assistant","content":"é","tool_calls":[{"call_id":"c","name":"n","arguments":{"b":1,"a":null}}]})")
                                     .value())
               .value();
  json::Json obj = json::Json::object();
  // The optional field writers write null for an absent value rather than leaving the key out.
  // Keys are sorted at every level, so argument a prints before b.
  write_optional_provider_message_field(obj, "final_message", m);
  write_optional_provider_message_field(obj, "state_turn", std::nullopt);
  write_optional_u32_field(obj, "n", std::nullopt);
  write_tool_call_id_field(obj, std::nullopt);
  EXPECT_EQ(json::to_compact_json(obj),
            R"({"final_message":{"content":"é","role":"assistant","tool_calls":[{"arguments":{"a":null,"b":1},"call_id":"c","name":"n"}]},)"
            R"("n":null,"state_turn":null,"tool_call_id":null})");
  // The fingerprint input is an array of the two strings followed by the messages, in the same
  // sorted form without defaults.
  EXPECT_EQ(encode_provider_fingerprint_input("s", "k", {}).value(), R"(["s","k",[]])");
  EXPECT_EQ(encode_provider_fingerprint_input("s\n", "k", {m}).value(),
            R"(["s\n","k",[{"content":"é","role":"assistant","tool_calls":[{"arguments":{"a":null,"b":1},"call_id":"c","name":"n"}]}]])");
  // An integer beyond the canonical range is read but refused in a canonical document.
  auto big = read_provider_message(json::parse_content_text(
                                       R"({"role":"assistant","content":"","tool_calls":[{"call_id":"c","name":"n","arguments":9007199254740992}]})")
                                       .value())
                 .value();
  // Encoding reports failure through its result instead of printing the number.
  EXPECT_FALSE(encode_provider_fingerprint_input("s", "k", {big}).ok());
  // The lookup returns the zero-based position in the provider member order, so tokens, the sixth
  // member, is 5.
  EXPECT_EQ(identify_provider_message_field("tokens").value(), 5u);
  EXPECT_EQ(identify_provider_message_field("name").error().message,
            "unknown field `name`, expected one of `role`, `content`, `tool_calls`, `tool_call_id`, `is_error`, `tokens`");
}

}  // namespace
}  // namespace tc::message_test
