// The logical kernel state document: its canonical bytes, its reader's refusals, the
// bounded tail, and generated states of every record and variant that round-trip byte for
// byte.
#include <gtest/gtest.h>

#include <string>

#include "runtime/kernel/wire/state/logical_state.hpp"
#include "state/generate.hpp"
#include "state/helpers.hpp"

namespace tc::state {
namespace {

using state_test::parse;

LogicalKernelState small_state() {
  LogicalKernelState s;
  s.transition.resolved_config = config::default_operation_config();
  return s;
}

TEST(LogicalKernelState, CanonicalBytesAndReaderRefusals) {
  auto bytes = encode_logical_state(small_state());
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(bytes->rfind(R"({"context_vm":)", 0), 0u);
  EXPECT_NE(bytes->find(R"(,"transition":{)"), std::string::npos);
  EXPECT_EQ(*encode_logical_state(small_state()), *bytes);

  json::Json v = parse(*bytes);
  auto back = read_logical_kernel_state(v);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, small_state());

  json::Json array = json::Json::array();
  for (const char* key : {"transition", "syscall", "scheduler", "context_vm"}) array.push(*v.get(key));
  EXPECT_EQ(*read_logical_kernel_state(array), small_state());
  array.as_array().pop_back();
  EXPECT_EQ(read_logical_kernel_state(array).error().to_string(),
            "invalid length 3, expected struct LogicalKernelState with 4 elements");
  json::Json extra = v;
  extra.set("extra", json::Json());
  EXPECT_EQ(read_logical_kernel_state(extra).error().to_string(),
            "unknown field `extra`, expected one of `transition`, `syscall`, `scheduler`, `context_vm`");
  json::Json missing = v;
  missing.as_object().erase(missing.as_object().begin());  // context_vm
  EXPECT_EQ(read_logical_kernel_state(missing).error().to_string(), "missing field `context_vm`");
  EXPECT_EQ(read_logical_kernel_state(json::Json("x")).error().to_string(),
            "invalid type: string \"x\", expected struct LogicalKernelState");

  LogicalKernelState big = small_state();
  big.scheduler.queued_signals.push_back(QueuedSignalState{});
  big.scheduler.queued_signals[0].signal_id = wire::SignalId::parse("s").value();
  big.scheduler.queued_signals[0].payload = json::Json::u64(9007199254740992ull);
  EXPECT_EQ(encode_logical_state(big).error(),
            "integer 9007199254740992 exceeds the cross-language exact-integer range (±9007199254740991); "
            "logical u64 travels as a decimal string");
}

TEST(CanonicalInput, BoundedTail) {
  EXPECT_TRUE(read_canonical_input(parse("[]"))->empty());
  state_test::StateGen gen(3);
  std::vector<CanonicalInput> tail = {gen.canonical_input(), gen.canonical_input()};
  json::Json written = write_canonical_inputs(tail);
  EXPECT_EQ(*read_canonical_input(parse(state_test::canonical(written))), tail);
  json::Json entry = written.as_array()[0];
  entry.as_object().erase(entry.as_object().begin() + 1);  // record_digest
  json::Json one = json::Json::array();
  one.push(entry);
  EXPECT_EQ(read_canonical_input(one).error().to_string(), "missing field `record_digest`");
  EXPECT_EQ(read_canonical_input(parse(R"([["1"]])")).error().to_string(),
            "invalid length 1, expected struct CanonicalInput with 3 elements");
  EXPECT_EQ(read_canonical_input(parse("{}")).error().to_string(), "invalid type: map, expected a sequence");
}

// Generated states: each record type alone and the whole document, across seeds that
// together reach every variant and both sides of every optional member.
TEST(LogicalKernelState, GeneratedRecordsRoundTripByteForByte) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    state_test::StateGen gen(seed);
    for (std::size_t k = 0; k < 4; ++k) state_test::expect_round_trip(TransitionState{[&] {
      TransitionState t = gen.transition();
      t.terminal = gen.terminal(k);
      return t;
    }()});
    for (std::size_t k = 0; k < 9; ++k) state_test::expect_round_trip(TaskWaitSetState{"any", {gen.condition(k)}, {}});
    for (std::size_t k = 0; k < 3; ++k)
      state_test::expect_round_trip(StoredMessageState{StoredMessagePartition::History, "r", gen.body(k), {}, 1});
    state_test::expect_round_trip(gen.syscall());
    state_test::expect_round_trip(gen.task());
    state_test::expect_round_trip(gen.object());
    state_test::expect_round_trip(gen.channel());
    state_test::expect_round_trip(gen.scheduler());
    state_test::expect_round_trip(gen.context_vm());
    state_test::expect_round_trip(gen.canonical_input());
    state_test::expect_round_trip(sched::SubAgentResult{gen.text(), gen.loop_result()});
    state_test::expect_round_trip(gen.state());
  }
}

}  // namespace
}  // namespace tc::state
