#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "util/saturating.hpp"

namespace saturating_test {
namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// The edges where a hand-written bound is most often off by one: the largest exact result,
// one past it, and the zero operands.
TEST(Saturating, StopsAtTheEdgesInsteadOfWrapping) {
  struct Case {
    std::uint64_t a, b, sum, difference, product;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {kMax64 - 1, 1, kMax64, kMax64 - 2, kMax64 - 1},
      {kMax64, 1, kMax64, kMax64 - 1, kMax64},
      {kMax64, kMax64, kMax64, 0, kMax64},
      {1, 2, 3, 0, 2},
      {kMax64 / 3, 3, kMax64 / 3 + 3, kMax64 / 3 - 3, kMax64},  // the largest exact triple
      {kMax64 / 3 + 1, 3, kMax64 / 3 + 4, kMax64 / 3 - 2, kMax64},
      {kMax64, 0, kMax64, kMax64, 0},
      {0, kMax64, kMax64, 0, 0},
      {std::uint64_t{1} << 32, std::uint64_t{1} << 32, std::uint64_t{1} << 33, 0, kMax64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " and " << c.b);
    EXPECT_EQ(tc::saturating_add(c.a, c.b), c.sum);
    EXPECT_EQ(tc::saturating_sub(c.a, c.b), c.difference);
    EXPECT_EQ(tc::saturating_mul(c.a, c.b), c.product);
  }
  // A narrower type stops at its own largest value; a wider operand is converted first.
  EXPECT_EQ(tc::saturating_add(kMax32 - 1, 1), kMax32);
  EXPECT_EQ(tc::saturating_add(std::uint32_t{7}, kMax32), kMax32);
  EXPECT_EQ(tc::saturating_mul(std::uint32_t{65536}, 65536), kMax32);
  EXPECT_EQ(tc::saturating_mul(std::uint32_t{65535}, 65537), kMax32);  // exactly the largest
}

TEST(Saturating, IncrementsAndNarrowsUpToTheLargestValue) {
  std::uint32_t n = kMax32 - 1;
  tc::saturating_increment(n);
  EXPECT_EQ(n, kMax32);
  tc::saturating_increment(n);
  EXPECT_EQ(n, kMax32);

  EXPECT_EQ(tc::saturating_cast<std::uint32_t>(std::uint64_t{kMax32}), kMax32);
  EXPECT_EQ(tc::saturating_cast<std::uint32_t>(std::uint64_t{kMax32} + 1), kMax32);
  EXPECT_EQ(tc::saturating_cast<std::uint32_t>(std::uint64_t{12}), 12u);

  EXPECT_EQ(tc::saturating_u32(-1.0), 0u);
  EXPECT_EQ(tc::saturating_u32(std::nan("")), 0u);
  EXPECT_EQ(tc::saturating_u32(2.9), 2u);
  EXPECT_EQ(tc::saturating_u32(4294967294.5), kMax32 - 1);
  EXPECT_EQ(tc::saturating_u32(1e300), kMax32);
}

}  // namespace
}  // namespace saturating_test
