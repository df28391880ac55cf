#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "util/cow_vector.hpp"

namespace cow_vector_test {
namespace {

using Strings = tc::CowVector<std::string>;
using Plain = std::vector<std::string>;

// Every change, made to one of two copies (either one), leaves the other as it was; the
// changed one ends as the same change makes a plain vector.
TEST(CowVector, ACopyNeverSeesTheOthersChanges) {
  const Plain start = {std::string(40, 'a'), std::string(40, 'b'), std::string(40, 'c'), std::string(40, 'd')};
  using Change = std::function<void(Strings&)>;
  using PlainChange = std::function<void(Plain&)>;
  const std::vector<std::tuple<std::string, Change, PlainChange>> changes = {
      {"mut", [](Strings& v) { v.mut(1) += "!"; }, [](Plain& v) { v[1] += "!"; }},
      {"mut_back", [](Strings& v) { v.mut_back() = "z"; }, [](Plain& v) { v.back() = "z"; }},
      {"take, then mut of the taken place",
       [](Strings& v) {
         std::string t = v.take(2);
         v.mut(2) = t + "?";
       },
       [](Plain& v) { v[2] += "?"; }},
      {"push_back", [](Strings& v) { v.push_back("e"); }, [](Plain& v) { v.push_back("e"); }},
      {"pop_back", [](Strings& v) { v.pop_back(); }, [](Plain& v) { v.pop_back(); }},
      {"erase", [](Strings& v) { v.erase(1, 3); }, [](Plain& v) { v.erase(v.begin() + 1, v.begin() + 3); }},
      {"erase_if_at", [](Strings& v) { v.erase_if_at([](std::size_t i) { return i != 2; }); },
       [](Plain& v) { v = {v[2]}; }},
      {"truncate", [](Strings& v) { v.truncate(1); }, [](Plain& v) { v.resize(1); }},
      {"assign", [](Strings& v) { v = Plain{"x"}; }, [](Plain& v) { v = {"x"}; }},
      {"clear", [](Strings& v) { v.clear(); }, [](Plain& v) { v.clear(); }},
  };
  // Equal stamps are the same element unchanged: every stamp met, in any vector before or
  // after any change, always shows the same value.
  std::map<std::uint64_t, std::string> stamped;
  auto check_stamps = [&](const Strings& v, const std::string& name) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      const auto [it, fresh] = stamped.emplace(v.stamp(i), v[i]);
      EXPECT_TRUE(fresh || it->second == v[i]) << name << " at " << i;
    }
  };
  for (const auto& [name, change, plain_change] : changes) {
    for (const bool change_the_copy : {true, false}) {
      Strings original = start;
      Strings copy = original;
      Strings& changed = change_the_copy ? copy : original;
      const Strings& kept = change_the_copy ? original : copy;
      check_stamps(original, name);
      change(changed);
      check_stamps(changed, name);
      check_stamps(kept, name);
      Plain expected = start;
      plain_change(expected);
      EXPECT_EQ(kept.to_vector(), start) << name;
      EXPECT_EQ(changed.to_vector(), expected) << name;
      EXPECT_EQ(changed == kept, expected == start) << name;
    }
  }
}

// An element one vector alone holds is changed and taken in place; a shared one is copied
// first, and only that one.
TEST(CowVector, OnlyASharedElementIsCopied) {
  Strings v = Plain{"a", "b", "c"};
  const std::string* b = &v[1];
  v.mut(1) = "B";
  EXPECT_EQ(&v[1], b);
  const Strings copy = v;
  v.mut(1) = "b2";
  EXPECT_NE(&v[1], b);
  EXPECT_EQ(copy[1], "B");
  EXPECT_TRUE(v.shares(copy, 0));
  EXPECT_TRUE(v.shares(copy, 2));
  EXPECT_FALSE(v.shares(copy, 1));
  // A change in place, or one that copied, gives the element a new stamp; a copy of the
  // vector keeps the stamps.
  const std::uint64_t before = v.stamp(1);
  v.mut(1);
  EXPECT_NE(v.stamp(1), before);
  EXPECT_EQ(v.stamp(0), copy.stamp(0));
  EXPECT_EQ(v.take(1), "b2");  // v's own: moved out
  EXPECT_EQ(v.take(0), "a");   // shared: copied
  EXPECT_EQ(copy[0], "a");
}

}  // namespace
}  // namespace cow_vector_test
