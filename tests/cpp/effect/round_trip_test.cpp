// Every effect kind and every success kind, generated with random member values, written in
// both forms and read back through the readers the host-facing and stored paths use.
#include <gtest/gtest.h>

#include <string>

#include "effect/generate.hpp"
#include "effect/helpers.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/effect/outcome.hpp"

namespace tc::effect::round_trip_test {
namespace {

using effect_test::EffectGen;

TEST(EffectRoundTrip, EveryEffectKindInBothForms) {
  EffectGen gen(11);
  for (int round = 0; round < 40; ++round) {
    for (std::size_t kind = 0; kind < kEffectKindCount; ++kind) {
      const KernelEffect e{gen.id<wire::EffectId>(), gen.id<wire::InputId>(), gen.effect(kind)};
      ASSERT_EQ(effect_kind_of(e.effect), static_cast<HostEffectKind>(kind));
      const std::string canon = effect_test::canonical(write_kernel_effect_value(e));
      json::CompactWriter w;
      write_kernel_effect_json(w, e);
      const std::string compact = w.take();
      for (const std::string& text : {canon, compact}) {
        auto value = json::parse_value_text(text);
        ASSERT_TRUE(value.ok()) << text;
        auto back = read_kernel_effect(*value);
        ASSERT_TRUE(back.ok()) << back.error().to_string() << " in " << text;
        EXPECT_EQ(*back, e) << text;
        auto from_text = json::read_text<KernelEffect>(text);
        ASSERT_TRUE(from_text.ok()) << from_text.error().to_string();
        EXPECT_EQ(*from_text, e) << text;
      }
      // The same members in both forms: the compact text re-read and written canonically
      // gives the canonical text.
      EXPECT_EQ(effect_test::canonical(json::parse_value_text(compact).value()), canon);
    }
  }
}

TEST(EffectRoundTrip, EverySuccessKind) {
  EffectGen gen(12);
  for (int round = 0; round < 40; ++round) {
    for (std::size_t kind = 0; kind < kEffectSuccessNames.size(); ++kind) {
      const EffectOutcome outcome = EffectSucceeded{gen.success(kind)};
      const std::string canon = effect_test::canonical(write_effect_outcome(outcome));
      auto back = read_effect_outcome(json::parse_content_text(canon).value());
      ASSERT_TRUE(back.ok()) << back.error().to_string() << " in " << canon;
      EXPECT_TRUE(*back == outcome) << canon;
      EXPECT_EQ(effect_test::canonical(write_effect_outcome(*back)), canon);
      // Outcomes have no host view, but their record declarations give the compact text too.
      auto from_compact = read_effect_outcome(json::parse_content_text(json::to_compact(outcome)).value());
      ASSERT_TRUE(from_compact.ok()) << from_compact.error().to_string();
      EXPECT_TRUE(*from_compact == outcome);
    }
  }
}

}  // namespace
}  // namespace tc::effect::round_trip_test
