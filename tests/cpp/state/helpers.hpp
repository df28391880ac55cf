// Shared helpers of the logical-state format tests: read a record from JSON text as a
// parsed value and show what was read (its canonical text) or the refusal.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"

namespace tc::state_test {

inline std::string canonical(const json::Json& v) {
  auto text = wire::canonical_json_text(v);
  return text ? *text : "not canonical: " + text.error().message;
}

inline json::Json parse(std::string_view text) {
  auto v = json::parse_value_text(text);
  EXPECT_TRUE(v.ok()) << text;
  return v ? *v : json::Json();
}

// What reading `text` as a parsed value gives: the canonical text of the record written
// back, or the refusal.
template <class T>
std::string read_shown(std::string_view text) {
  auto r = json::read_value<T>(parse(text));
  if (!r) return r.error().to_string();
  return canonical(json::to_value(*r));
}

struct Case {
  std::string text;
  std::string expected;
};

template <class T>
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(read_shown<T>(c.text), c.expected) << c.text;
}

// Writes, encodes, parses, reads back and re-encodes; the record must come back equal and
// the bytes identical. Its array form (every member by position) must read equal too.
template <class T>
void expect_round_trip(const T& record) {
  const json::Json written = json::to_value(record);
  auto bytes = wire::canonical_json_text(written);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  auto parsed = json::parse_value_text(*bytes);
  ASSERT_TRUE(parsed.ok()) << *bytes;
  auto back = json::read_value<T>(*parsed);
  ASSERT_TRUE(back.ok()) << back.error().to_string() << " in " << *bytes;
  EXPECT_TRUE(*back == record) << *bytes;
  auto again = wire::canonical_json_text(json::to_value(*back));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *bytes);
  // Array form: every member's value in declaration order.
  const json::RecordInfo& info = json::record_info_of<T>();
  json::Json array = json::Json::array();
  for (std::size_t i = 0; i < info.count; ++i) array.push(info.members[i].value(&record));
  auto from_array = json::read_value<T>(array);
  ASSERT_TRUE(from_array.ok()) << from_array.error().to_string();
  EXPECT_TRUE(*from_array == record) << canonical(array);
}

}  // namespace tc::state_test
