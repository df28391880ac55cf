/*
 * Tests tc::Result. TC_TRY_ASSIGN must return the first error from a chain of calls. Copying and
 * moving between the value and error states must destroy each held member exactly once. The type's
 * copy, move and triviality traits must follow its two member types.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace result_test {
namespace {

tc::Result<int, std::string> half(int x) {
  // An odd input becomes an error, so half(3) gives "odd" and half(8) gives 4.
  if (x % 2) return tc::Err{std::string("odd")};
  return x / 2;
}

tc::Result<int, std::string> quarter(int x) {
  // quarter(8) gives half(8) = 4, then half(4) = 2. For quarter(6), half(6) = 3 and then half(3)
  // fails, so the second assignment returns "odd" and q is never set.
  TC_TRY_ASSIGN(int h, half(x));
  TC_TRY_ASSIGN(int q, half(h));
  return q;
}

TEST(Result, PropagatesTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error(), "odd");
  EXPECT_THROW((void)quarter(6).value(), tc::InvariantViolation);
}

// Counts live instances, so that a member destroyed twice or never shows.
struct Tracked {
  // Every constructor raises the count and the destructor lowers it, so it counts objects not yet
  // destroyed, moved-from ones included.
  static inline int live = 0;
  std::string text;
  explicit Tracked(std::string t) : text(std::move(t)) { ++live; }
  Tracked(const Tracked& o) : text(o.text) { ++live; }
  Tracked(Tracked&& o) noexcept : text(std::move(o.text)) { ++live; }
  Tracked& operator=(const Tracked&) = default;
  Tracked& operator=(Tracked&&) = default;
  ~Tracked() { --live; }
};

TEST(Result, CopiesMovesAndAssignsAcrossStates) {
  using R = tc::Result<Tracked, Tracked>;
  {
    R a = Tracked("value");
    R b = tc::Err{Tracked("error")};
    R c = a;
    EXPECT_EQ(c->text, "value");
    c = b;  // value -> error, by copy
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().text, "error");
    c = std::move(a);  // error -> value, by move
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->text, "value");
    b = c;
    ASSERT_TRUE(b.ok());
    c = tc::Err{Tracked("again")};
    EXPECT_EQ(c.error().text, "again");
    R d = std::move(b);
    EXPECT_EQ(d->text, "value");
    EXPECT_EQ(Tracked::live, 4);  // a and b moved from, c, d
  }
  // Leaving the block destroys a, b, c and d, so the count reaches zero only if no member leaked.
  EXPECT_EQ(Tracked::live, 0);
}

// Copyable, movable and trivial exactly as its two members allow.
static_assert(std::is_trivially_copyable_v<tc::Result<int, char>>);
static_assert(!std::is_trivially_copyable_v<tc::Result<int, std::string>>);
static_assert(std::is_nothrow_move_constructible_v<tc::Result<std::string, std::string>>);
static_assert(!std::is_copy_constructible_v<tc::Result<std::unique_ptr<int>, std::string>>);
static_assert(std::is_move_constructible_v<tc::Result<std::unique_ptr<int>, std::string>>);

TEST(Result, HoldsMoveOnlyValues) {
  std::vector<tc::Result<std::unique_ptr<int>, std::string>> v;
  for (int i = 0; i < 20; ++i) v.emplace_back(std::make_unique<int>(i));  // grows by moving
  v.emplace_back(tc::Err{std::string("none")});
  EXPECT_EQ(*v[19].value(), 19);
  EXPECT_EQ(v.back().error(), "none");
}

}  // namespace
}  // namespace result_test
