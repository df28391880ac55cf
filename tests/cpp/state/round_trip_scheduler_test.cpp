// Generated scheduler records and whole logical states, across seeds that reach every
// variant and both sides of every optional member: written, encoded, parsed, read back equal
// and re-encoded to the same bytes, and read equal from their array forms; and copied and
// moved onto other generated values.
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "state/generate.hpp"
#include "state/helpers.hpp"

namespace tc::state::round_trip_scheduler_test {
namespace {

TEST(GeneratedRoundTrip, SchedulerRecordsAndWholeStates) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    state_test::StateGen gen(seed);
    for (std::size_t k = 0; k < 9; ++k) state_test::expect_round_trip(sched::TaskWaitSetState{"any", {{gen.condition(k)}}, {}});
    state_test::expect_round_trip(gen.task());
    state_test::expect_round_trip(gen.object());
    state_test::expect_round_trip(gen.channel());
    state_test::expect_round_trip(gen.scheduler());
    state_test::expect_round_trip(gen.state());
  }
}

TEST(GeneratedAssignment, CopyAndMoveGiveTheSourcesValue) {
  // Onto another generated value and onto itself; the copy's source is left as it was.
  auto check = [](const auto& source, const auto& target) {
    using T = std::remove_cvref_t<decltype(source)>;
    T copied = target;
    copied = source;
    EXPECT_TRUE(copied == source);
    T moved = target;
    T from = source;
    moved = std::move(from);
    EXPECT_TRUE(moved == source);
    T self = source;
    T& same = self;
    self = std::as_const(same);
    EXPECT_TRUE(self == source);
    self = std::move(same);
    EXPECT_TRUE(self == source);
  };
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    state_test::StateGen gen(seed);
    check(gen.scheduler(), gen.scheduler());
    check(gen.task(), gen.task());
    for (std::size_t form = 0; form < 3; ++form) check(gen.body(form), gen.body((form + seed) % 3));
  }
}

}  // namespace
}  // namespace tc::state::round_trip_scheduler_test
