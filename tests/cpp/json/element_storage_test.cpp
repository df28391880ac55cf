// Arrays and member lists take their storage from per-thread free lists: blocks handed out
// again must never be shared by two live containers, whatever their size class, and the
// lists must keep working past the bytes a thread may hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/block_pool.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tc::json::element_storage_test {
namespace {

// An array of n strings and an object of n members, each naming its own index and tag.
Json array_of(std::size_t n, const std::string& tag) {
  Json a = Json::array();
  for (std::size_t i = 0; i < n; ++i) a.push(Json(tag + "-" + std::to_string(i)));
  return a;
}
Json object_of(std::size_t n, const std::string& tag) {
  Json o = Json::object();
  for (std::size_t i = 0; i < n; ++i) o.set("k" + std::to_string(i), Json(tag + std::to_string(i)));
  return o;
}
bool holds(const Json& a, std::size_t n, const std::string& tag) {
  if (a.as_array().size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (a.as_array()[i].as_string() != tag + "-" + std::to_string(i)) return false;
  return true;
}

TEST(JsonElementStorage, ReusedBlocksOfEverySizeStayApart) {
  // Element counts around the class edges: 16-byte classes up to 512 bytes, powers of two
  // up to 8 KiB, the heap beyond.
  const std::vector<std::size_t> counts = {1, 2, 3, 12, 13, 25, 26, 51, 52, 102, 103, 204, 205, 1000};
  for (int round = 0; round < 3; ++round) {
    std::vector<Json> arrays, objects;
    for (std::size_t n : counts) {
      arrays.push_back(array_of(n, "a" + std::to_string(round)));
      objects.push_back(object_of(n, "o"));
    }
    // Let every other one go, then take blocks again while the rest are alive.
    for (std::size_t i = 0; i < counts.size(); i += 2) arrays[i] = Json(), objects[i] = Json();
    for (std::size_t i = 0; i < counts.size(); i += 2) {
      arrays[i] = array_of(counts[i], "b");
      objects[i] = object_of(counts[i], "p");
    }
    for (std::size_t i = 0; i < counts.size(); ++i) {
      EXPECT_TRUE(holds(arrays[i], counts[i], i % 2 ? "a" + std::to_string(round) : "b")) << counts[i];
      EXPECT_EQ(objects[i], object_of(counts[i], i % 2 ? "o" : "p")) << counts[i];
    }
  }
}

TEST(JsonElementStorage, MoreThanTheListsKeepIsGivenBackAndTakenAgain) {
  // About 20 MiB of two-element arrays: past what a thread keeps on its lists, so some
  // blocks go back to the heap when the trees are let go.
  const std::size_t count = 260000;
  for (int round = 0; round < 2; ++round) {
    std::vector<Json> many;
    many.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      Json a = Json::array();
      a.push(Json::u64(i));
      a.push(Json::u64(i + round));
      many.push_back(std::move(a));
    }
    for (std::size_t i = 0; i < count; i += 9973) {
      ASSERT_EQ(many[i].as_array()[0].as_u64(), i);
      ASSERT_EQ(many[i].as_array()[1].as_u64(), i + round);
    }
  }
  const Json after = parse_value_text(R"({"a":[1,2,{"b":"ccccccccccccccccccccccc"}],"d":[]})").value();
  EXPECT_EQ(to_compact_json(after), R"({"a":[1,2,{"b":"ccccccccccccccccccccccc"}],"d":[]})");
}

TEST(JsonElementStorage, ALargeTreeLetGoLeavesRoomForSmallBlocks) {
  // Blocks of the largest classes, more of each than one class may keep, given back at
  // once: each class keeps its share at most and the lists end full. Small blocks given
  // back afterwards are still kept, in place of blocks of the fullest class.
  using detail::kept_block_bytes;
  for (std::size_t size : {1024, 2048, 4096, 8192}) {
    std::vector<void*> blocks(detail::kClassKeepBytes / size + 16);
    for (void*& b : blocks) b = detail::take_block(size);
    for (void* b : blocks) detail::give_block(b, size);
    EXPECT_LE(kept_block_bytes(size), detail::kClassKeepBytes) << size;
    EXPECT_LE(kept_block_bytes(), detail::kBlockPoolBytes) << size;
  }
  const std::size_t small_before = kept_block_bytes(80);
  std::vector<void*> small(2000);
  for (void*& b : small) b = detail::take_block(80);
  for (void* b : small) detail::give_block(b, 80);
  EXPECT_GE(kept_block_bytes(80), std::max<std::size_t>(small_before, 2000 * 80));
  EXPECT_LE(kept_block_bytes(), detail::kBlockPoolBytes);
}

TEST(JsonElementStorage, AnArrayTakesTheElementsOfAPlainVector) {
  std::vector<Json> plain = {Json::u64(1), Json("two"), Json::object()};
  const Json a(std::move(plain));
  EXPECT_EQ(to_compact_json(a), R"([1,"two",{}])");
}

#if defined(__SANITIZE_ADDRESS__)
TEST(JsonElementStorageDeathTest, ABlockGivenBackIsPoisoned) {
  // A block on a free list, or past the bytes a container asked for, is reported when read.
  EXPECT_DEATH(
      {
        Json a = array_of(3, "x");
        const volatile char* stale = reinterpret_cast<const volatile char*>(a.as_array().data());
        a = Json();
        (void)stale[0];
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        Array a;
        a.reserve(3);  // a block of 128 bytes for 120
        a.resize(3);
        const volatile char* end = reinterpret_cast<const volatile char*>(a.data() + 3);
        (void)end[0];
      },
      "use-after-poison");
}
#endif

}  // namespace
}  // namespace tc::json::element_storage_test
