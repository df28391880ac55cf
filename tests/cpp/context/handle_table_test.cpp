// The payload handle table's index from a source to its first handle: after every kind of
// change, and in copies, a lookup answers exactly as a scan of the list from the front.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "context/partitions.hpp"

namespace tc::context::handle_table_test {
namespace {

PayloadHandle handle(std::uint32_t id, std::optional<std::string> source) {
  return PayloadHandle{id, PayloadHandleKind::ToolResult, ResidentPayload{}, {1, std::move(source)}};
}

// The answer of a scan from the front: the first handle carrying `source`.
const PayloadHandle* scanned(const PayloadHandleTable& table, std::string_view source) {
  for (const PayloadHandle& h : table) {
    if (h.plain.source && *h.plain.source == source) return &h;
  }
  return nullptr;
}

void expect_lookups_match_scan(const PayloadHandleTable& table, const std::string& step) {
  for (std::string_view source : {"a", "b", "c", "d", ""}) {
    EXPECT_EQ(find_handle_by_source(table, source), scanned(table, source)) << step << ", source \"" << source << '"';
  }
}

TEST(PayloadHandleTable, FirstHandleOfASourceWinsThroughEveryChange) {
  PayloadHandleTable table;
  const struct {
    std::string step;
    std::function<void(PayloadHandleTable&)> change;
  } steps[] = {
      {"push a", [](auto& t) { t.push_back(handle(0, "a")); }},
      {"push a again", [](auto& t) { t.push_back(handle(1, "a")); }},
      {"push no source", [](auto& t) { t.push_back(handle(2, std::nullopt)); }},
      {"push b", [](auto& t) { t.push_back(handle(3, "b")); }},
      {"push empty source", [](auto& t) { t.push_back(handle(4, "")); }},
      {"grow past capacity", [](auto& t) { for (std::uint32_t i = 5; i < 40; ++i) t.push_back(handle(i, "c")); }},
      {"replace first a by b", [](auto& t) { t.replace(0, handle(0, "b")); }},
      {"replace keeping source", [](auto& t) { t.replace(1, handle(9, "a")); }},
      {"replace sourceless by d", [](auto& t) { t.replace(2, handle(2, "d")); }},
      {"residency and tokens", [](auto& t) { t.set_residency(1, CollapsedPayload{}); t.set_tokens(1, 7); }},
      {"erase first b", [](auto& t) { t.erase_if([](const PayloadHandle& h) { return h.id == 0; }); }},
      {"erase all a", [](auto& t) { t.erase_if([](const PayloadHandle& h) { return h.plain.source == "a"; }); }},
      {"erase nothing", [](auto& t) { t.erase_if([](const PayloadHandle&) { return false; }); }},
      {"push a after erasures", [](auto& t) { t.push_back(handle(50, "a")); }},
  };
  for (const auto& s : steps) {
    s.change(table);
    expect_lookups_match_scan(table, s.step);
  }
  EXPECT_EQ(find_handle_by_source(table, "c")->id, 5u);
  EXPECT_EQ(table.position_of_source("a"), table.size() - 1);
  EXPECT_EQ(table.position_of_source("x"), std::nullopt);

  // A table built from a list, and copies, answer from their own handles.
  PayloadHandleTable built(std::vector<PayloadHandle>(table.begin(), table.end()));
  EXPECT_EQ(built, table);
  expect_lookups_match_scan(built, "built from a list");
  PayloadHandleTable copy = table;
  table.erase_if([](const PayloadHandle& h) { return h.plain.source == "c"; });
  table.push_back(handle(60, "c"));
  expect_lookups_match_scan(copy, "copy after the original changed");
  expect_lookups_match_scan(table, "original after the copy");
  EXPECT_EQ(find_handle_by_source(copy, "c")->id, 5u);
  EXPECT_EQ(find_handle_by_source(table, "c")->id, 60u);
  copy = table;
  expect_lookups_match_scan(copy, "assigned");
  EXPECT_EQ(find_handle_by_source(copy, "c"), &copy[copy.size() - 1]);
}

// Past one chunk: copies share chunks, and a change to either side copies the chunk it
// touches, never the other side's handles; erasures rewrite from the first removed handle on.
TEST(PayloadHandleTable, CopiesShareChunksAndChangeApart) {
  PayloadHandleTable table;
  for (std::uint32_t i = 0; i < 200; ++i) table.push_back(handle(i, "s" + std::to_string(i % 150)));
  ASSERT_EQ(table.chunk_count(), 4u);
  const PayloadHandleTable before = table;
  const std::uint64_t stamp0 = table.chunk_stamp(0);
  const std::uint64_t stamp1 = table.chunk_stamp(1);

  table.set_residency(70, PagedOutPayload{"ref", "dig", std::nullopt});
  EXPECT_EQ(table.chunk_stamp(0), stamp0);
  EXPECT_NE(table.chunk_stamp(1), stamp1);
  EXPECT_EQ(before.chunk_stamp(1), stamp1);
  EXPECT_TRUE(is_resident(before[70].residency));
  EXPECT_TRUE(is_paged_out(table[70].residency));
  EXPECT_NE(table, before);

  PayloadHandleTable copy = table;
  copy.set_tokens(130, 99);
  copy.push_back(handle(500, "new"));
  EXPECT_EQ(table[130].plain.tokens, 1u);
  EXPECT_EQ(table.size(), 200u);
  EXPECT_EQ(copy.size(), 201u);
  EXPECT_EQ(table.find_by_source("new"), nullptr);
  EXPECT_EQ(copy.find_by_source("new")->id, 500u);

  // Lookups on a table that built its index, then erasures in a later chunk.
  EXPECT_EQ(table.position_of_source("s10"), 10u);
  table.erase_if([](const PayloadHandle& h) { return h.id == 10 || (h.id >= 100 && h.id < 170); });
  EXPECT_EQ(table.size(), 129u);
  EXPECT_EQ(table.position_of_source("s10"), std::nullopt);  // ids 10 and 160 are gone
  EXPECT_EQ(table.position_of_source("s20"), 19u);
  EXPECT_EQ(table.position_of_source("s120"), std::nullopt);
  for (std::string_view source : {"s0", "s9", "s11", "s49", "s99", "s149"}) {
    EXPECT_EQ(table.find_by_source(source), scanned(table, source)) << source;
    EXPECT_EQ(copy.find_by_source(source), scanned(copy, source)) << source;
  }
  EXPECT_EQ(std::vector<PayloadHandle>(table.begin(), table.end()), table.items());
  EXPECT_EQ(PayloadHandleTable(table.items()), table);
  EXPECT_EQ(before[10].id, 10u);
  EXPECT_EQ(before.size(), 200u);
}

// Ids handed out in ascending order are found or not without a scan going wrong, also after
// erasures and replacements.
TEST(PayloadHandleTable, PositionOfId) {
  PayloadHandleTable table;
  EXPECT_EQ(table.position_of_id(0), std::nullopt);
  for (std::uint32_t i = 0; i < 100; ++i) table.push_back(handle(i * 2, "x"));
  EXPECT_EQ(table.position_of_id(0), 0u);
  EXPECT_EQ(table.position_of_id(198), 99u);
  EXPECT_EQ(table.position_of_id(199), std::nullopt);
  EXPECT_EQ(table.position_of_id(200), std::nullopt);
  table.erase_if([](const PayloadHandle& h) { return h.id < 100; });
  EXPECT_EQ(table.position_of_id(100), 0u);
  EXPECT_EQ(table.position_of_id(50), std::nullopt);
  table.replace(3, handle(7, "x"));
  EXPECT_EQ(table.position_of_id(7), 3u);
  table.replace(4, handle(1000, "x"));
  EXPECT_EQ(table.position_of_id(1000), 4u);
}

}  // namespace
}  // namespace tc::context::handle_table_test
