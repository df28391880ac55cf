#include <gtest/gtest.h>

#include <string>

#include "util/result.hpp"

namespace result_test {
namespace {

tc::Result<int, std::string> half(int x) {
  if (x % 2) return tc::Err{std::string("odd")};
  return x / 2;
}

tc::Result<int, std::string> quarter(int x) {
  TC_TRY_ASSIGN(int h, half(x));
  TC_TRY_ASSIGN(int q, half(h));
  return q;
}

TEST(Result, PropagatesTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error(), "odd");
  EXPECT_THROW((void)quarter(6).value(), tc::InvariantViolation);
}

}  // namespace
}  // namespace result_test
