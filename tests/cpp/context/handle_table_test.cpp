// The payload handle table's index from a source to its first handle: after every kind of
// change, and in copies, a lookup answers exactly as a scan of the list from the front.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "context/partitions.hpp"

namespace tc::context {
namespace {

PayloadHandle handle(std::uint32_t id, std::optional<std::string> source) {
  return PayloadHandle{id, PayloadHandleKind::ToolResult, ResidentPayload{}, 1, std::move(source)};
}

// The answer of a scan from the front: the first handle carrying `source`.
const PayloadHandle* scanned(const PayloadHandleTable& table, std::string_view source) {
  for (const PayloadHandle& h : table) {
    if (h.source && *h.source == source) return &h;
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
      {"erase all a", [](auto& t) { t.erase_if([](const PayloadHandle& h) { return h.source == "a"; }); }},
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
  table.erase_if([](const PayloadHandle& h) { return h.source == "c"; });
  table.push_back(handle(60, "c"));
  expect_lookups_match_scan(copy, "copy after the original changed");
  expect_lookups_match_scan(table, "original after the copy");
  EXPECT_EQ(find_handle_by_source(copy, "c")->id, 5u);
  EXPECT_EQ(find_handle_by_source(table, "c")->id, 60u);
  copy = table;
  expect_lookups_match_scan(copy, "assigned");
  EXPECT_EQ(find_handle_by_source(copy, "c"), &copy[copy.size() - 1]);
}

}  // namespace
}  // namespace tc::context
