/*
 * Compares two reading paths for a chat message: read_core_message over parsed content text, and
 * read_optional_core_message_value over a parsed value. Both are written back with
 * write_core_message_json so the outcomes compare as text. One table gives the expected answer for
 * each path, and the two columns agree except for a repeated key, a non-null map given for the
 * tool role, and an over-long positional array. The later tests cover the value writer's sorted
 * order, history writing, and loop-termination name lookups and refusals.
 */
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "types/core_message.hpp"

namespace tc::core_message_test {
namespace {

// Answers the compact JSON written from the message read off parsed content text, or the read
// error's text.
std::string from_content(std::string_view text) {
  auto r = read_core_message(json::parse_content_text(text).value());
  if (!r) return r.error().to_string();
  json::CompactWriter w;
  write_core_message_json(w, *r);
  return w.take();
}
// Works like from_content but through the value parse. A JSON null reads as an absent message, so
// it is answered as none rather than as an error.
std::string from_value(std::string_view text) {
  auto r = read_optional_core_message_value(json::parse_value_text(text).value());
  if (!r) return r.error().to_string();
  if (!*r) return "none";
  json::CompactWriter w;
  write_core_message_json(w, **r);
  return w.take();
}

// This is the expected text for any content that is neither a string nor a list of valid parts:
// null, a lone part object, a number, or a list holding an unknown part type.
constexpr std::string_view kUntagged = "data did not match any variant of untagged enum Content";

TEST(CoreMessage, BothFamiliesReadAlikeExceptWhereTheyMayDiffer) {
  struct Case { std::string_view text, content, value; };
  // The content path refuses a repeated role, while the value path keeps the last one (tool). The
  // role form {"tool":{}} passes the content path, but the value path wants unit. Both paths
  // refuse a four-element array, with different wording. An empty tool_calls list is dropped on
  // write, but a null one is refused. Tool-call arguments come back with sorted keys
  // ({"b":1,"a":2} becomes a then b). An extra member on a call or on the message, such as name,
  // is dropped.
  const Case cases[] = {
      {R"({"role":"assistant","content":"done"})", R"({"role":"assistant","content":"done"})",
       R"({"role":"assistant","content":"done"})"},
      {R"({"role":"user","content":[]})", R"({"role":"user","content":[]})", R"({"role":"user","content":[]})"},
      {R"({"role":"user","content":"x","name":"bob"})", R"({"role":"user","content":"x"})",
       R"({"role":"user","content":"x"})"},
      {R"({"content":"x"})", "missing field `role`", "missing field `role`"},
      {R"({})", "missing field `role`", "missing field `role`"},
      {R"({"role":"user"})", "missing field `content`", "missing field `content`"},
      {R"({"role":"user","content":"x","role":"tool"})", "duplicate field `role`", R"({"role":"tool","content":"x"})"},
      {R"({"role":"user","content":null})", kUntagged, kUntagged},
      {R"({"role":"user","content":{"type":"text","text":"x"}})", kUntagged, kUntagged},
      {R"({"role":"user","content":7})", kUntagged, kUntagged},
      {R"({"role":"user","content":[{"type":"video"}]})", kUntagged, kUntagged},
      {R"({"role":"user","content":[{"type":"text","text":"a"}]})",
       R"({"role":"user","content":[{"type":"text","text":"a"}]})",
       R"({"role":"user","content":[{"type":"text","text":"a"}]})"},
      {R"({"role":"user","content":"x","tool_calls":null})", "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence"},
      {R"({"role":"user","content":"x","tool_calls":[]})", R"({"role":"user","content":"x"})",
       R"({"role":"user","content":"x"})"},
      {R"({"role":"tool","content":"x","tool_calls":[{"id":"c1","name":"search"}]})", "missing field `arguments`",
       "missing field `arguments`"},
      {R"({"role":"tool","content":"x","tool_calls":[{"id":"c1","name":"s","arguments":null,"x":1}]})",
       R"({"role":"tool","content":"x","tool_calls":[{"id":"c1","name":"s","arguments":null}]})",
       R"({"role":"tool","content":"x","tool_calls":[{"id":"c1","name":"s","arguments":null}]})"},
      {R"({"role":"tool","content":"x","tool_calls":[{"id":"","name":"","arguments":{"b":1,"a":2}}]})",
       R"({"role":"tool","content":"x","tool_calls":[{"id":"","name":"","arguments":{"a":2,"b":1}}]})",
       R"({"role":"tool","content":"x","tool_calls":[{"id":"","name":"","arguments":{"a":2,"b":1}}]})"},
      {R"({"role":"tool","content":"x","tool_calls":[7]})", "invalid type: integer `7`, expected struct ToolCall",
       "invalid type: integer `7`, expected struct ToolCall"},
      {R"({"role":"tool","content":"x","tool_calls":[["c","n"]]})",
       "invalid length 2, expected struct ToolCall with 3 elements",
       "invalid length 2, expected struct ToolCall with 3 elements"},
      {R"({"role":"tool","content":"x","tool_calls":[{"id":1,"name":"n","arguments":1}]})",
       "invalid type: integer `1`, expected a string", "invalid type: integer `1`, expected a string"},
      {R"(["assistant","hi"])", R"({"role":"assistant","content":"hi"})", R"({"role":"assistant","content":"hi"})"},
      {R"(["assistant"])", "invalid length 1, expected struct CoreMessage with 3 elements",
       "invalid length 1, expected struct CoreMessage with 3 elements"},
      {R"(["assistant","hi",[],1])", "invalid length 4, expected 3 elements in sequence",
       "invalid length 4, expected fewer elements in array"},
      {R"({"role":{"tool":null},"content":""})", R"({"role":"tool","content":""})", R"({"role":"tool","content":""})"},
      {R"({"role":{"tool":{}},"content":""})", R"({"role":"tool","content":""})", "invalid type: map, expected unit"},
      {R"({"role":{},"content":""})", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key"},
      {R"({"role":{"user":null,"tool":null},"content":""})", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key"},
      {R"({"role":"Assistant","content":""})",
       "unknown variant `Assistant`, expected one of `system`, `user`, `assistant`, `tool`",
       "unknown variant `Assistant`, expected one of `system`, `user`, `assistant`, `tool`"},
      {R"(5)", "invalid type: integer `5`, expected struct CoreMessage",
       "invalid type: integer `5`, expected struct CoreMessage"},
  };
  // Every case runs through both paths, so a change to either reader fails in its own column.
  for (const auto& c : cases) {
    EXPECT_EQ(from_content(c.text), c.content) << c.text;
    EXPECT_EQ(from_value(c.text), c.value) << c.text;
  }
  // A default json::Json is read as null here. The plain reader refuses it, whereas the optional
  // value reader answers none.
  EXPECT_EQ(read_core_message(json::Json()).error().message, "invalid type: null, expected struct CoreMessage");
  EXPECT_EQ(from_value("null"), "none");
}

TEST(CoreMessage, ValueFormAndArchivedHistory) {
  auto m = read_core_message(json::parse_content_text(
                                 R"({"role":"assistant","content":[{"type":"tool_result","call_id":"c","output":"o","is_error":false}],)"
                                 R"("tool_calls":[{"id":"1","name":"n","arguments":null}]})")
                                 .value())
               .value();
  // The value writer lists members alphabetically (content, role, tool_calls) and sorts the keys
  // inside parts and calls too. This differs from the fixed role, content, tool_calls order of the
  // JSON writer used for history below.
  EXPECT_EQ(json::to_compact_json(write_core_message_value(m)),
            R"({"content":[{"call_id":"c","is_error":false,"output":"o","type":"tool_result"}],"role":"assistant",)"
            R"("tool_calls":[{"arguments":null,"id":"1","name":"n"}]})");
  // An absent message is written as JSON null.
  EXPECT_EQ(json::to_compact_json(write_optional_core_message_value(std::nullopt)), "null");
  std::string history;
  // The history writer keeps message order and omits tool_calls when the list is empty, as with
  // the user message q.
  write_core_messages_json({m, CoreMessage{MessageRole::User, Content{std::string("q")}, {}}}, history);
  EXPECT_EQ(history,
            R"([{"role":"assistant","content":[{"type":"tool_result","call_id":"c","output":"o","is_error":false}],)"
            R"("tool_calls":[{"id":"1","name":"n","arguments":null}]},{"role":"user","content":"q"}])");
  // For part-list content, content_as_text answers the parts' JSON in fixed member order.
  EXPECT_EQ(content_as_text(m.content), R"([{"type":"tool_result","call_id":"c","output":"o","is_error":false}])");
}

TEST(LoopTermination, NamesAndRefusals) {
  // The reader takes the snake_case name, and loop_termination_name maps the variant back to the
  // same string.
  EXPECT_EQ(read_loop_termination(json::Json("no_progress")).value(), LoopTermination::NoProgress);
  EXPECT_EQ(loop_termination_name(LoopTermination::NoProgress), "no_progress");
  // All three lookups refuse an unknown name with one message listing the nine accepted names in
  // the same order.
  const std::string unknown =
      "unknown variant `deadline`, expected one of `completed`, `max_turns`, `token_budget`, `timeout`, `user_abort`, "
      "`error`, `milestone_exceeded`, `context_overflow`, `no_progress`";
  EXPECT_EQ(read_loop_termination_value(json::Json("deadline")).error().message, unknown);
  EXPECT_EQ(identify_loop_termination_bytes("deadline").error().message, unknown);
  EXPECT_EQ(identify_loop_termination("timeout").value(), LoopTermination::Timeout);
  // A number is refused because the value reader accepts only a string or a map.
  EXPECT_EQ(read_loop_termination_value(json::Json::u64(1)).error().message,
            "invalid type: integer `1`, expected string or map");
}

}  // namespace
}  // namespace tc::core_message_test
