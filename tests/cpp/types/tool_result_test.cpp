/*
 * Checks reading a tools-success document, a list of results plus optional measurements, and
 * writing its members back into a JSON object whose printed keys are sorted. Each case gives the
 * input and either the printed members or the exact refusal text.
 */
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "types/tool_result.hpp"

namespace tc::tool_result_test {
namespace {

// The generic content reader does the parsing. The result goes into a fresh object printed
// compactly, so the expected text has keys in alphabetical order.
std::string success(std::string_view text) {
  auto r = json::read_content<ToolsSuccess>(json::parse_content_text(text).value());
  if (!r) return r.error().to_string();
  json::Json obj = json::Json::object();
  write_tools_success_members(obj, *r);
  return json::to_compact_json(obj);
}

// original_size is a decimal string. The cases that use this add the kind tag in front.
constexpr std::string_view kExternal =
    R"("call_id":"c2","payload_ref":"p","digest":"d","original_size":"1024","preview":"pre","disposition":"fatal")";

TEST(ToolsSuccess, ReadsResultsAndWritesTheCanonicalMembers) {
  // kind given as the integer 1 selects external, the second variant, while 2 is refused as
  // outside 0 <= i < 2.
  const std::string ext = "{\"kind\":1," + std::string(kExternal) + "}";
  struct Case { std::string text, expected; };
  // An empty measurements list is left out on write and a non-empty one kept. A measurement may
  // have an empty call_id, but a result may not. disposition may be a name or a one-member object
  // such as {"fatal":null}. A null durable_content is dropped and a true is_error kept. In the
  // array form the one element is results, and a result reads as output, durable_content,
  // is_error, disposition. original_size as a JSON number is refused.
  const Case cases[] = {
      {R"({"results":[]})", R"({"results":[]})"},
      {R"({"results":[],"measurements":[]})", R"({"results":[]})"},
      {R"({"results":[{"kind":"inline","call_id":"c1","result":{"output":"ok","disposition":"recoverable"}}],)"
       R"("measurements":[{"call_id":"","tokens":3}]})",
       R"({"measurements":[{"call_id":"","tokens":3}],"results":[{"call_id":"c1","kind":"inline","result":{"disposition":"recoverable","output":"ok"}}]})"},
      {R"({"results":[{"call_id":"c1","result":{"output":"","disposition":{"fatal":null},"durable_content":null,"is_error":true},"kind":"inline"}]})",
       R"({"results":[{"call_id":"c1","kind":"inline","result":{"disposition":"fatal","is_error":true,"output":""}}]})"},
      {R"({"results":[{"kind":"inline","call_id":"c1","result":{"output":"","disposition":"fatal","durable_content":{"blocks":[{"type":"text","text":"t"}]}}}]})",
       R"({"results":[{"call_id":"c1","kind":"inline","result":{"disposition":"fatal","durable_content":{"blocks":[{"text":"t","type":"text"}]},"output":""}}]})"},
      {R"({"results":[)" + ext + "]}",
       R"({"results":[{"call_id":"c2","digest":"d","disposition":"fatal","kind":"external","original_size":"1024","payload_ref":"p","preview":"pre"}]})"},
      {R"([[["inline","c1",["o",null,false,"fatal"]]]])",
       R"({"results":[{"call_id":"c1","kind":"inline","result":{"disposition":"fatal","output":"o"}}]})"},
      // refusals
      {R"({"measurements":[]})", "missing field `results`"},
      {R"({"results":[],"measurements":null})", "invalid type: null, expected a sequence"},
      {R"({"results":[],"x":1})", "unknown field `x`, expected `results` or `measurements`"},
      {R"({"results":[{"kind":2}]})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"results":[{"kind":"Inline"}]})", "unknown variant `Inline`, expected `inline` or `external`"},
      {R"({"results":[{"kind":null}]})", "invalid type: null, expected variant identifier"},
      {R"({"results":[{"call_id":"c1"}]})", "missing field `kind`"},
      {R"({"results":[{"kind":"inline","kind":"inline"}]})", "duplicate field `kind`"},
      {R"({"results":[7]})", "invalid type: integer `7`, expected internally tagged enum ToolResultPayload"},
      {R"({"results":[{"kind":"inline","call_id":"c1","result":{"output":"o","disposition":"fatal","kind":"x"}}]})",
       "unknown field `kind`, expected one of `output`, `durable_content`, `is_error`, `disposition`"},
      {R"({"results":[{"kind":"inline","call_id":"c1","result":{"output":"o"}}]})", "missing field `disposition`"},
      {R"({"results":[{"kind":"inline","call_id":"c1","result":"o"}]})",
       "invalid type: string \"o\", expected struct ToolResult"},
      {R"({"results":[{"kind":"inline","call_id":"c1","result":{"output":"o","disposition":1}}]})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"results":[{"kind":"inline","call_id":"c1","result":{"output":"o","disposition":"lost"}}]})",
       "unknown variant `lost`, expected `recoverable` or `fatal`"},
      {R"({"results":[{"kind":"inline","call_id":"","result":{"output":"o","disposition":"fatal"}}]})",
       "wire scalar rejected: call id must not be empty"},
      {R"({"results":[{"kind":"inline","call_id":"c","x":1}]})", "unknown field `x`, expected `call_id` or `result`"},
      {R"({"results":[{"kind":"external","call_id":"c2","payload_ref":"p","digest":"d","original_size":1024,"preview":"","disposition":"fatal"}]})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 1024"},
      {R"({"results":[{"kind":"external","call_id":"c2","payload_ref":"p","digest":"d","original_size":"1","preview":""}]})",
       "missing field `disposition`"},
      {R"({"results":[],"measurements":[{"call_id":"c","tokens":-1}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"results":[],"measurements":[{"call_id":"c"}]})", "missing field `tokens`"},
      {R"({"results":[],"measurements":["c"]})", "invalid type: string \"c\", expected struct ToolMeasurement"},
      {R"({"results":[],"measurements":[{"call_id":"c","tokens":1,"x":0}]})",
       "unknown field `x`, expected `call_id` or `tokens`"},
      {R"(["r"])", "invalid type: string \"r\", expected a sequence"},
      {R"([])", "invalid length 0, expected struct ToolsSuccess with 2 elements"},
  };
  // An empty top-level array fails on length, while the one-element array above is accepted.
  for (const auto& c : cases) EXPECT_EQ(success(c.text), c.expected) << c.text;
  // measurements is the second member, so its zero-based index is 1.
  EXPECT_EQ(identify_tools_success_field_bytes("measurements").value(), 1u);
}

}  // namespace
}  // namespace tc::tool_result_test
