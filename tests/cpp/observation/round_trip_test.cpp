// Every kind, filled with random values from its own field table, round-trips through the
// compact text and the reader, and its canonical value carries the same members as the
// compact text.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"
#include "observation/random_fill.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"

namespace tc {
namespace {

using random_fill::Filler;

std::string compact(const KernelObservation& o) {
  std::string out;
  write_kernel_observation_json(o, out);
  return out;
}

TEST(KernelObservationRoundTrip, EveryKindWithRandomValues) {
  constexpr std::size_t kKinds = kKernelObservationKindNames.size();
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    for (std::uint64_t sample = 0; sample < 40; ++sample) {
      const bool finite_only = sample % 2 == 0;
      Filler filler(kind * 1000 + sample, {.finite_only = finite_only});
      KernelObservation original;
      filler.emplace_at(original, kind, std::make_index_sequence<kKinds>{});
      const std::string text = compact(original);
      SCOPED_TRACE(text);
      ASSERT_EQ(original.index(), kind);

      auto back = json::read_text<KernelObservation>(text);
      ASSERT_TRUE(back) << back.error().to_string();
      EXPECT_EQ(compact(*back), text);
      if (finite_only) {
        EXPECT_TRUE(*back == original);
      }

      // Both written forms carry the same members under the same rules.
      auto parsed = json::parse_value_text(text);
      ASSERT_TRUE(parsed) << parsed.error().to_string();
      EXPECT_TRUE(*parsed == write_kernel_observation(original));
    }
  }
}

}  // namespace
}  // namespace tc
