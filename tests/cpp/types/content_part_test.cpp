/*
 * Checks that content-part lists read from JSON text and written back come out in a fixed member
 * order, and that malformed input yields the exact refusal message. round_trip answers either the
 * written text or the reader's error text, so one table holds both accepted and refused inputs.
 * The field-lookup helpers are checked directly for the indexes they assign.
 */
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "types/content_part.hpp"

namespace tc::content_part_test {
namespace {

// Each case must parse as JSON, since value() is taken unchecked. Only the typed read may fail,
// and its error text becomes the answer compared against the expected column.
std::string round_trip(std::string_view text) {
  auto r = read_content_parts(json::parse_content_text(text).value());
  if (!r) return r.error().to_string();
  std::string out;
  write_content_parts_json(*r, out);
  return out;
}

TEST(ContentParts, ReadAndWriteBack) {
  struct Case { std::string_view text, expected; };
  // Accepted rows show that the writer puts type first and then the variant's own members. A null
  // media_type or detail is omitted rather than written. An unknown member such as lang is ignored
  // on a part but refused inside a source. A numeric type or a positional array maps to the named
  // variant: type 1 reads as image. Audio needs media_type present and non-null, while image does
  // not. Type 4 falls outside the four variants, so it is refused with the range 0 <= i < 4.
  const Case cases[] = {
      {"[]", "[]"},
      {R"([{"text":"hi","type":"text","lang":"en"}])", R"([{"type":"text","text":"hi"}])"},
      {R"([{"type":"text","text":"q\"\n"}])", R"([{"type":"text","text":"q\"\n"}])"},
      {R"([{"type":"image","source":{"kind":"url","url":"u"},"media_type":null,"detail":null}])",
       R"([{"type":"image","source":{"kind":"url","url":"u"}}])"},
      {R"([{"type":"image","source":{"kind":"url","url":"u"},"detail":"low"}])",
       R"([{"type":"image","source":{"kind":"url","url":"u"},"detail":"low"}])"},
      {R"([{"type":"image","source":{"kind":"url","url":""}}])", R"([{"type":"image","source":{"kind":"url","url":""}}])"},
      {R"([{"type":1,"source":{"kind":"url","url":"u"}}])", R"([{"type":"image","source":{"kind":"url","url":"u"}}])"},
      {R"([{"type":"audio","media_type":"a/b","source":{"kind":"url","url":"u"}}])",
       R"([{"type":"audio","source":{"kind":"url","url":"u"},"media_type":"a/b"}])"},
      {R"([{"type":"tool_result","call_id":"c1","output":"ok","is_error":false}])",
       R"([{"type":"tool_result","call_id":"c1","output":"ok","is_error":false}])"},
      {R"([{"type":"tool_result","call_id":"c1","output":"ok","is_error":true,"durable_content":null}])",
       R"([{"type":"tool_result","call_id":"c1","output":"ok","is_error":true}])"},
      {R"([{"type":"tool_result","call_id":"c1","output":"ok","is_error":true,"durable_content":{"blocks":[]}}])",
       R"([{"type":"tool_result","call_id":"c1","output":"ok","is_error":true,"durable_content":{"blocks":[]}}])"},
      {R"([["text","hi"],["image",{"kind":"url","url":"u"}]])",
       R"([{"type":"text","text":"hi"},{"type":"image","source":{"kind":"url","url":"u"}}])"},
      // refusals
      {R"([{"type":"text"}])", "missing field `text`"},
      {R"([{"text":"hi"}])", "missing field `type`"},
      {R"([{"type":"audio","source":{"kind":"url","url":"u"}}])", "missing field `media_type`"},
      {R"([{"type":"audio","source":{"kind":"url","url":"u"},"media_type":null}])",
       "invalid type: null, expected a string"},
      {R"([{"type":"tool_result","call_id":"c1","output":"ok"}])", "missing field `is_error`"},
      {R"([{"type":"tool_result","call_id":"c1","output":"ok","is_error":"false"}])",
       "invalid type: string \"false\", expected a boolean"},
      {R"([{"type":4}])", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"([{"type":"video"}])", "unknown variant `video`, expected one of `text`, `image`, `audio`, `tool_result`"},
      {R"([{"type":null}])", "invalid type: null, expected variant identifier"},
      {R"([{"type":"image","source":{"kind":"url","url":"u","x":1}}])", "unknown field `x`, expected `url`"},
      {R"([["audio",{"kind":"url","url":"u"}]])",
       "invalid length 1, expected struct variant ContentPart::Audio with 2 elements"},
      {R"([["text","a","b"]])", "invalid length 2, expected 1 element in sequence"},
      {R"(["hi"])", "invalid type: string \"hi\", expected internally tagged enum ContentPart"},
      {R"({"type":"text","text":"x"})", "invalid type: map, expected a sequence"},
      {R"([{"type":"text","text":"a","text":"b"}])", "duplicate field `text`"},
  };
  // Streaming the case text on failure makes a mismatch name the input that caused it.
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.text), c.expected) << c.text;
  // Image parts place detail at index 2 and tool_result parts place durable_content at 3. The
  // tool_result lookup does not know type as a member, so it answers nullopt.
  EXPECT_EQ(identify_image_part_field("detail"), 2u);
  EXPECT_EQ(identify_tool_result_part_field("durable_content"), 3u);
  EXPECT_EQ(identify_tool_result_part_field("type"), std::nullopt);
}

}  // namespace
}  // namespace tc::content_part_test
