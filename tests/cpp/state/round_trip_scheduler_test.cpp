// Generated scheduler records and whole logical states, across seeds that reach every
// variant and both sides of every optional member: written, encoded, parsed, read back equal
// and re-encoded to the same bytes, and read equal from their array forms.
#include <gtest/gtest.h>

#include "state/generate.hpp"
#include "state/helpers.hpp"

namespace tc::state {
namespace {

TEST(GeneratedRoundTrip, SchedulerRecordsAndWholeStates) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    state_test::StateGen gen(seed);
    for (std::size_t k = 0; k < 9; ++k) state_test::expect_round_trip(TaskWaitSetState{"any", {gen.condition(k)}, {}});
    state_test::expect_round_trip(gen.task());
    state_test::expect_round_trip(gen.object());
    state_test::expect_round_trip(gen.channel());
    state_test::expect_round_trip(gen.scheduler());
    state_test::expect_round_trip(gen.state());
  }
}

}  // namespace
}  // namespace tc::state
