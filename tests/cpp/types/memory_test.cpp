/*
 * Checks the recall lifecycle rule and write admission directly, without the JSON request layer,
 * plus the streaming writers for scope and recalls.
 */
#include <gtest/gtest.h>

#include <limits>

#include "runtime/kernel/wire/config/memory_authority.hpp"
#include "types/memory.hpp"

namespace tc::memory_test {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(RecallLifecycle, FirstOccurrenceCountsAndCrossingPromotes) {
  const std::vector<MemoryRecallPrior> priors{
      {"a", 2, false}, {"b", 2, true}, {"a", 9, false}, {"c", 3, false}, {"d", kMax, false}};
  // Trace with threshold 3. a goes from 2 to 3 and crosses it, so it is promoted. b crosses but is
  // pinned. c starts at 3, so reaching 4 is no crossing. The later a at 9 is ignored, and d at
  // kMax stays at kMax because the add saturates.
  auto d = derive_recall_lifecycle(priors, 50, 3);
  EXPECT_EQ(d.recalls, (std::vector<MemoryRecallLifecycle>{{"a", 3, 50}, {"b", 3, 50}, {"c", 4, 50}, {"d", kMax, 50}}));
  EXPECT_EQ(d.promotions, (std::vector<MemoryPromotion>{{"a", 3}}));
  EXPECT_TRUE(derive_recall_lifecycle(priors, 50, std::nullopt).promotions.empty());
  // A threshold at the largest count is never reached by a saturated count that started there.
  auto top = derive_recall_lifecycle({{"x", kMax - 1, false}, {"y", kMax, false}}, 0, kMax);
  EXPECT_EQ(top.promotions, (std::vector<MemoryPromotion>{{"x", kMax}}));
}

TEST(MemoryAdmission, RefusesInOrderAndCountsScalarValues) {
  const config::ResolvedMemoryPolicy defaults{2, 5, true, 10000, 100, std::nullopt};
  std::string e100, e101 = " ";
  // e100 is 100 two-byte sequences, 200 bytes but 100 characters, and is admitted. e101 adds a
  // leading space for 101 and is refused. So length counts characters, not bytes, and counts
  // spaces at the edges.
  for (int i = 0; i < 100; ++i) e100 += "\xC3\xA9";
  e101 += e100;
  struct Case { std::string name; std::uint64_t bytes; std::optional<std::string> expected; };
  const Case cases[] = {
      {"notes", 12, std::nullopt},
      {"notes", 10000, std::nullopt},
      {"notes", 10001, "memory content exceeds 10000 bytes"},
      {"   ", 12, "memory name must not be empty"},
      {"   ", 10001, "memory name must not be empty"},
      {"", 0, "memory name must not be empty"},
      {"\xE3\x80\x80", 1, "memory name must not be empty"},      // U+3000 ideographic space
      {"\xC2\x85\t\n", 1, "memory name must not be empty"},      // U+0085 next line
      {"\xE2\x80\x8B", 1, std::nullopt},                         // U+200B is not White_Space
      {e100, 1, std::nullopt},
      {e101, 1, "memory name exceeds 100 characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(config::admit_memory_write(defaults, c.name, c.bytes), c.expected) << c.name;
  const config::ResolvedMemoryPolicy off{2, 5, false, 1, 1, std::nullopt};
  // With validation off, limits of 1 do not refuse an empty name at 4294967295 bytes.
  EXPECT_EQ(config::admit_memory_write(off, "", 4294967295u), std::nullopt);
}

TEST(MemoryWriters, ScopeAndRecallsText) {
  json::CompactWriter w;
  w.begin_object();
  write_memory_scope_field_json(w, {"", "team"});
  // Quotes and newlines in the record id are escaped in the text, and an empty tenant_id is still
  // written rather than left out.
  write_memory_recalls_field_json(w, {{"r\"1\n", kMax, 0}});
  w.end_object();
  EXPECT_EQ(w.take(),
            R"({"scope":{"tenant_id":"","namespace":"team"},"recalls":[{"record_id":"r\"1\n","recall_count":18446744073709551615,"last_recalled_at":0}]})");
  json::CompactWriter e;
  e.begin_object();
  // An empty recall list is still written, as [].
  write_memory_recalls_field_json(e, {});
  e.end_object();
  EXPECT_EQ(e.take(), R"({"recalls":[]})");
}

}  // namespace
}  // namespace tc::memory_test
