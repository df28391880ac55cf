// The effect id vocabulary "{operation}:step:{N}:effect:{M}".
#include <gtest/gtest.h>

#include "verifiable/chain.hpp"

namespace tc::verifiable::effect_id_test {
namespace {

// Each case goes through parse_effect_id_vocabulary. In "a:step:1:effect:b:step:2:effect:3" the
// last ":effect:" is found first and then the last ":step:" before it, so the operation keeps
// "a:step:1:effect:b" and the step is 2. The text after ":effect:" is never checked, so "0", ""
// and "x" all pass.
TEST(EffectIdVocabulary, SplitsAtTheLastEffectThenTheLastStep) {
  // The step takes an optional plus and decimal digits up to 2^64-1. One more than that, a minus,
  // a space, an empty or plus-only step, or a missing step or effect part gives nullopt.
  const std::vector<std::pair<std::string_view, std::optional<EffectIdParts>>> cases = {
      {"op:step:7:effect:0", EffectIdParts{"op", 7}},
      {"op:step:+7:effect:", EffectIdParts{"op", 7}},
      {":step:0:effect:x", EffectIdParts{"", 0}},
      {"a:step:1:effect:b:step:2:effect:3", EffectIdParts{"a:step:1:effect:b", 2}},
      {"op:step:18446744073709551615:effect:0", EffectIdParts{"op", 18446744073709551615u}},
      {"op:step:18446744073709551616:effect:0", std::nullopt},
      {"op:step:-1:effect:0", std::nullopt},
      {"op:step::effect:0", std::nullopt},
      {"op:step:+:effect:0", std::nullopt},
      {"op:step:7 :effect:0", std::nullopt},
      {"op:7:effect:0", std::nullopt},
      {"op:step:7", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_effect_id_vocabulary(text), expected) << text;
}

}  // namespace
}  // namespace tc::verifiable::effect_id_test
