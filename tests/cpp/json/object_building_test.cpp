// Building a value object: Json::set in any order, ObjectBuilder, a record's members and
// the members of parsed content must all give one object, keys ascending by their bytes,
// the last value given for a repeated key kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/record_impl.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tc::json::object_building_test {

// Declared out of key order, with an optional member that is left out when empty.
struct Shuffled {
  std::string zeta;
  std::uint64_t alpha = 0;
  std::optional<std::string> mu;
  std::string beta;
};

}  // namespace tc::json::object_building_test

template <>
struct tc::json::RecordSpec<tc::json::object_building_test::Shuffled> {
  using S = tc::json::object_building_test::Shuffled;
  static constexpr std::string_view name = "Shuffled";
  static constexpr auto fields =
      Fields{req("zeta", &S::zeta), req("alpha", &S::alpha), opt("mu", &S::mu), req("beta", &S::beta)};
};
TC_JSON_RECORD_CODEC(tc::json::object_building_test::Shuffled)

namespace tc::json::object_building_test {
namespace {

using Given = std::vector<std::pair<std::string, std::uint64_t>>;

// The object the given members make, key by key with set, and with a builder.
Json by_set(const Given& given) {
  Json o = Json::object();
  for (const auto& [key, value] : given) o.set(key, Json::u64(value));
  return o;
}
Json by_builder(const Given& given) {
  ObjectBuilder b(given.size());
  for (const auto& [key, value] : given) b.add(key, Json::u64(value));
  return std::move(b).finish();
}
// The same members as document content, made into a value as a parse does.
Json by_content(const Given& given) {
  Json o = Json::object();
  for (const auto& [key, value] : given) o.push_member(key, Json::u64(value));
  content_to_value(o);
  return o;
}
// The text the members must give: each key's last value, keys in byte order.
std::string expected_text(const Given& given) {
  std::map<std::string, std::uint64_t> last;  // std::string orders by unsigned bytes
  for (const auto& [key, value] : given) last[key] = value;
  std::string text = "{";
  for (const auto& [key, value] : last) {
    if (text.size() > 1) text += ',';
    text += '"' + key + "\":" + std::to_string(value);
  }
  return text + "}";
}

Given numbered(std::size_t n, bool reversed) {
  Given g;
  for (std::size_t i = 0; i < n; ++i) g.emplace_back("k" + std::to_string(reversed ? n - 1 - i : i), i);
  return g;
}

TEST(JsonObjectBuilding, EveryWayGivesTheSameObject) {
  Given interleaved;
  for (std::size_t i = 0; i < 300; ++i) interleaved.emplace_back("m" + std::to_string((i * 7919) % 300), i);
  const std::vector<std::pair<const char*, Given>> cases = {
      {"empty", {}},
      {"one", {{"a", 1}}},
      {"ascending", numbered(40, false)},
      {"reversed, past the small sort", numbered(1000, true)},
      {"repeated key, last wins", {{"b", 1}, {"a", 2}, {"b", 3}, {"a", 4}, {"c", 5}}},
      {"repeated key given ascending", {{"a", 1}, {"b", 2}, {"b", 3}}},
      {"all one key", {{"k", 1}, {"k", 2}, {"k", 3}}},
      // A prefix sorts first; bytes compare unsigned (é after z); keys that share their
      // first eight bytes.
      {"prefixes and high bytes", {{"\xc3\xa9", 1}, {"z", 2}, {"ab", 3}, {"a", 4}, {"", 5}, {"abcdefgh2", 6}, {"abcdefgh1", 7}}},
      {"interleaved, past the small sort", interleaved},
      {"repeated keys past the small sort", [] {
         Given g = numbered(50, true);
         for (std::size_t i = 0; i < 50; i += 3) g.emplace_back("k" + std::to_string(i), 1000 + i);
         return g;
       }()},
  };
  for (const auto& [name, given] : cases) {
    SCOPED_TRACE(name);
    const std::string want = expected_text(given);
    const Json set = by_set(given);
    EXPECT_EQ(to_compact_json(set), want);
    EXPECT_EQ(by_builder(given), set);
    EXPECT_EQ(by_content(given), set);
    // Lookups find every key's last value.
    for (const auto& member : given) {
      const Json* found = set.get(member.first);
      ASSERT_NE(found, nullptr) << member.first;
      const auto last =
          std::find_if(given.rbegin(), given.rend(), [&member](const auto& m) { return m.first == member.first; });
      EXPECT_EQ(found->as_u64(), last->second) << member.first;
    }
    EXPECT_EQ(set.get("absent"), nullptr);
  }
}

TEST(JsonObjectBuilding, SetAfterAnOutOfOrderBuildKeepsTheOrder) {
  // set keeps working on an object whose members a builder put in order, before and after
  // its last key.
  Json o = by_builder(numbered(100, true));
  o.set("k5", Json::u64(7));
  o.set("a", Json::u64(8));
  o.set("zz", Json::u64(9));
  const Object& m = o.as_object();
  EXPECT_TRUE(members_sorted_unique(m.data(), m.size()));
  EXPECT_EQ(m.size(), 102u);
  EXPECT_EQ(o.get("k5")->as_u64(), 7u);
  EXPECT_EQ(m.front().key, "a");
  EXPECT_EQ(m.back().key, "zz");
}

TEST(JsonObjectBuilding, RecordMembersComeOutInKeyOrder) {
  // Into an object that already holds members: a record's member replaces one of the
  // same name, as set would.
  Json start = Json::object();
  start.set("beta", Json("old"));
  start.set("kind", Json("tag"));
  const Json with_mu = record_to_value(Shuffled{"z", 3, "m", "b"}, start);
  EXPECT_EQ(to_compact_json(with_mu), R"({"alpha":3,"beta":"b","kind":"tag","mu":"m","zeta":"z"})");
  EXPECT_EQ(to_compact_json(to_value(Shuffled{"z", 3, std::nullopt, "b"})), R"({"alpha":3,"beta":"b","zeta":"z"})");
}

}  // namespace
}  // namespace tc::json::object_building_test
