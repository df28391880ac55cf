/*
 * Checks how a ToolSchema is written to JSON and read back. The writer drops an empty description
 * and a null parameters value. The reader accepts either an object or a positional array, and each
 * rejected input is checked by its exact error message.
 */
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "types/tool_schema.hpp"

namespace tc::tool_schema_test {
namespace {

TEST(ToolSchema, WriterLeavesOutEmptyDescriptionAndNullParameters) {
  std::vector<ToolSchema> tools{
      {"search", "", json::Json()},
      {"fetch", "get a page", json::parse_value_text(R"({"type":"object","a":[1,2.5]})").value()},
      {"noop", "", json::Json::object()},
  };
  // In the array writer's output the keys come out sorted, so description precedes name. An empty
  // parameters object is kept, while a null one is left out.
  EXPECT_EQ(json::to_compact_json(write_tool_schema(tools)),
            R"([{"name":"search"},{"description":"get a page","name":"fetch","parameters":{"a":[1,2.5],"type":"object"}},)"
            R"({"name":"noop","parameters":{}}])");
  EXPECT_EQ(json::to_compact_json(write_tool_schema({})), "[]");
  json::CompactWriter w;
  // The single-schema writer keeps declaration order instead: name, description, parameters.
  write_tool_schema_json(w, tools[1]);
  EXPECT_EQ(w.take(), R"({"name":"fetch","description":"get a page","parameters":{"a":[1,2.5],"type":"object"}})");
}

TEST(ToolSchema, ReadsObjectAndPositionalForms) {
  auto a = json::read_content<ToolSchema>(json::parse_content_text(R"({"name":"x","parameters":null})").value()).value();
  EXPECT_EQ(a, (ToolSchema{"x", "", json::Json()}));
  // In the positional form the array elements fill name, description and parameters in that order.
  auto b = json::read_content<ToolSchema>(json::parse_content_text(R"(["x","d",{"k":1}])").value()).value();
  EXPECT_EQ(b.description, "d");
  // A null description is rejected as a wrong type rather than read as empty, although a null
  // parameters value is accepted.
  EXPECT_EQ(json::read_content<ToolSchema>(json::parse_content_text(R"({"name":"x","description":null})").value())
                .error().message,
            "invalid type: null, expected a string");
  EXPECT_EQ(json::read_content<ToolSchema>(json::parse_content_text(R"({"name":"x","extra":1})").value())
                .error().message,
            "unknown field `extra`, expected one of `name`, `description`, `parameters`");
  EXPECT_EQ(json::read_content<ToolSchema>(json::parse_content_text(R"({})").value()).error().message,
            "missing field `name`");
  // 65 nested arrays inside parameters go past the depth of 64 that the expected message names, so
  // the nested value itself is rejected.
  std::string deep(65, '[');
  deep += std::string(65, ']');
  EXPECT_EQ(json::read_content<ToolSchema>(json::parse_content_text(R"({"name":"x","parameters":)" + deep + "}").value())
                .error().message,
            "wire scalar rejected: payload nests deeper than 64");
}

}  // namespace
}  // namespace tc::tool_schema_test
