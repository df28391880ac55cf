/*
 * Checks how a memory kind is read from parsed JSON content, from a JSON value, and from raw
 * names, and how it is written as a field or into a streaming writer. A kind is either a bare name
 * or an object with exactly one member whose value is null. Results and errors are compared by
 * their text.
 */
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "types/memory_kind.hpp"

namespace tc::memory_kind_test {
namespace {

std::string content_result(std::string_view text) {
  auto r = read_memory_kind(json::parse_content_text(text).value());
  return r ? std::string(memory_kind_name(*r)) : r.error().to_string();
}
// The value reader differs from the content reader in one case below: an object whose one member
// holds an empty map is accepted as content but refused as a value, which wants a unit.
std::string value_result(std::string_view text) {
  auto r = read_memory_kind_value(json::parse_value_text(text).value());
  return r ? std::string(memory_kind_name(*r)) : r.error().to_string();
}

TEST(MemoryKind, ReadsNamesAndOneMemberObjects) {
  struct Case { std::string_view text, content, value; };
  const Case cases[] = {
      {R"("project")", "project", "project"},
      {R"("Project")", "unknown variant `Project`, expected one of `user`, `feedback`, `project`, `reference`",
       "unknown variant `Project`, expected one of `user`, `feedback`, `project`, `reference`"},
      {R"(" user")", "unknown variant ` user`, expected one of `user`, `feedback`, `project`, `reference`",
       "unknown variant ` user`, expected one of `user`, `feedback`, `project`, `reference`"},
      {R"({"reference":null})", "reference", "reference"},
      {R"({"reference":{}})", "reference", "invalid type: map, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
      {R"({"user":null,"feedback":null})", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key"},
      {R"({"user":true})", "invalid type: boolean `true`, expected unit", "invalid type: boolean `true`, expected unit"},
      {R"(3)", "invalid type: integer `3`, expected string or map", "invalid type: integer `3`, expected string or map"},
  };
  // Names match case-sensitively and untrimmed, so Project and a name with a leading space are
  // unknown variants. An empty map and a two-member map both fail the single-key rule.
  for (const auto& c : cases) {
    EXPECT_EQ(content_result(c.text), c.content) << c.text;
    EXPECT_EQ(value_result(c.text), c.value) << c.text;
  }
}

TEST(MemoryKind, ListsKeepOrderAndDuplicates) {
  // The list reader keeps order and repeats, and one bad entry fails the whole list with that
  // entry's own error.
  auto l = read_memory_kind_list(json::parse_content_text(R"(["user","user","project"])").value()).value();
  EXPECT_EQ(l, (std::vector<MemoryKind>{MemoryKind::User, MemoryKind::User, MemoryKind::Project}));
  EXPECT_TRUE(read_memory_kind_list(json::parse_content_text("[]").value()).value().empty());
  EXPECT_EQ(read_memory_kind_list(json::parse_content_text(R"(["user",7])").value()).error().message,
            "invalid type: integer `7`, expected string or map");
  EXPECT_EQ(read_memory_kind_list_value(json::parse_value_text("null").value()).error().message,
            "invalid type: null, expected a sequence");
}

TEST(MemoryKind, IdentifiesBytesShowingMalformedNamesLossily) {
  EXPECT_EQ(identify_memory_kind("feedback").value(), MemoryKind::Feedback);
  EXPECT_EQ(identify_memory_kind_bytes(std::string_view("reference")).value(), MemoryKind::Reference);
  // A malformed byte does not stop the lookup with a different error. The message quotes the name
  // with that byte replaced, so the text stays valid UTF-8.
  EXPECT_EQ(identify_memory_kind_bytes(std::string_view("us\xFF" "er")).error().message,
            "unknown variant `us\xEF\xBF\xBD" "er`, expected one of `user`, `feedback`, `project`, `reference`");
}

TEST(MemoryKind, WritesFieldsAndText) {
  json::Json obj = json::Json::object();
  write_memory_kind_field(obj, MemoryKind::Feedback);
  write_memory_kinds_field(obj, {MemoryKind::Reference, MemoryKind::User, MemoryKind::Reference});
  // The value writers use the keys kind and kinds, and the list keeps its order and its duplicate.
  EXPECT_EQ(json::to_compact_json(obj), R"({"kind":"feedback","kinds":["reference","user","reference"]})");
  json::CompactWriter w;
  w.begin_object();
  w.key("a");
  w.u64(1);
  // The streaming writer uses the key memory_kind rather than kind, and appends after the members
  // already written.
  write_memory_kind_field_json(w, MemoryKind::Project);
  w.end_object();
  EXPECT_EQ(w.take(), R"({"a":1,"memory_kind":"project"})");
}

}  // namespace
}  // namespace tc::memory_kind_test
