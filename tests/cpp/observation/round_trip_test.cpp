// Every kind, filled with random values from its own field table, round-trips through the
// compact text and the reader, and its canonical value carries the same members as the
// compact text.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "json/reader.hpp"
#include "observation/random_fill.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"

namespace tc::observation_round_trip_test {
namespace {

using random_fill::Filler;

std::string compact(const obs::KernelObservation& o) {
  std::string out;
  obs::write_kernel_observation_json(o, out);
  return out;
}

TEST(KernelObservationRoundTrip, EveryKindWithRandomValues) {
  constexpr std::size_t kKinds = obs::kKernelObservationKindNames.size();
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    for (std::uint64_t sample = 0; sample < 40; ++sample) {
      const bool finite_only = sample % 2 == 0;
      Filler filler(kind * 1000 + sample, {.finite_only = finite_only});
      obs::KernelObservation original;
      filler.emplace_at(original, kind, std::make_index_sequence<kKinds>{});
      const std::string text = compact(original);
      SCOPED_TRACE(text);
      ASSERT_EQ(original.index(), kind);

      auto back = json::read_text<obs::KernelObservation>(text);
      ASSERT_TRUE(back) << back.error().to_string();
      EXPECT_EQ(compact(*back), text);
      if (finite_only) {
        EXPECT_TRUE(*back == original);
      }

      // Both written forms carry the same members under the same rules.
      auto parsed = json::parse_value_text(text);
      ASSERT_TRUE(parsed) << parsed.error().to_string();
      EXPECT_TRUE(*parsed == obs::write_kernel_observation(original));
    }
  }
}

TEST(KernelObservationAssignment, CopyAndMoveGiveTheSourcesValue) {
  // Onto a value of the same kind, of another kind, and onto itself; the copy's source is
  // left as it was.
  constexpr std::size_t kKinds = obs::kKernelObservationKindNames.size();
  auto filled = [&](std::size_t kind, std::uint64_t seed) {
    Filler filler(seed, {.finite_only = true});
    obs::KernelObservation o;
    filler.emplace_at(o, kind, std::make_index_sequence<kKinds>{});
    return o;
  };
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    const obs::KernelObservation source = filled(kind, kind);
    const std::string want = compact(source);
    SCOPED_TRACE(want);
    for (std::size_t target_kind : {kind, (kind + 1) % kKinds, (kind + 29) % kKinds}) {
      const obs::KernelObservation target = filled(target_kind, 7000 + kind);
      obs::KernelObservation copied = target;
      copied = source;
      EXPECT_EQ(compact(copied), want);
      EXPECT_EQ(compact(source), want);
      EXPECT_TRUE(copied == source);
      obs::KernelObservation moved = target;
      obs::KernelObservation from = source;
      moved = std::move(from);
      EXPECT_EQ(compact(moved), want);
    }
    obs::KernelObservation self = source;
    obs::KernelObservation& same = self;
    self = std::as_const(same);
    EXPECT_EQ(compact(self), want);
    self = std::move(same);
    EXPECT_EQ(compact(self), want);
  }
}

}  // namespace
}  // namespace tc::observation_round_trip_test
