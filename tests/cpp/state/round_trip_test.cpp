// Generated records of the transition, syscall and context members and the loop round's
// join result, across seeds that reach every variant and both sides of every optional
// member: written, encoded, parsed, read back equal and re-encoded to the same bytes, and
// read equal from their array forms.
#include <gtest/gtest.h>

#include "state/generate.hpp"
#include "state/helpers.hpp"

namespace tc::state::round_trip_test {
namespace {

TEST(GeneratedRoundTrip, TransitionSyscallAndContextRecords) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    state_test::StateGen gen(seed);
    for (std::size_t k = 0; k < 4; ++k) {
      TransitionState t = gen.transition();
      t.terminal = gen.terminal(k);
      state_test::expect_round_trip(t);
    }
    for (std::size_t k = 0; k < 3; ++k)
      state_test::expect_round_trip(StoredMessageState{StoredMessagePartition::History, "r", gen.body(k), {}, 1});
    state_test::expect_round_trip(gen.syscall());
    state_test::expect_round_trip(gen.context_vm());
    state_test::expect_round_trip(gen.canonical_input());
    state_test::expect_round_trip(sched::SubAgentResult{gen.text(), gen.loop_result()});
  }
}

}  // namespace
}  // namespace tc::state::round_trip_test
