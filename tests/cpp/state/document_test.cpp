// The logical kernel state document: its canonical bytes, its reader's refusals and the
// bounded tail.
#include <gtest/gtest.h>

#include <string>

#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/state/logical_state.hpp"
#include "state/helpers.hpp"

namespace tc::state::document_test {
namespace {

using state_test::parse;

// Returns a default state except for resolved_config, which is filled from the default operation
// config. Building it the same way each time is what makes the equality checks below hold.
LogicalKernelState small_state() {
  LogicalKernelState s;
  s.transition.resolved_config = config::default_operation_config();
  return s;
}

TEST(LogicalKernelState, CanonicalBytesAndReaderRefusals) {
  auto bytes = encode_logical_state(small_state());
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  // The object opens with context_vm, and transition follows later. Because context_vm comes
  // first, erasing begin() further down removes that member.
  EXPECT_EQ(bytes->rfind(R"({"context_vm":)", 0), 0u);
  EXPECT_NE(bytes->find(R"(,"transition":{)"), std::string::npos);
  // A second encoding of an equal state must give identical bytes.
  EXPECT_EQ(*encode_logical_state(small_state()), *bytes);

  json::Json v = parse(*bytes);
  auto back = read_logical_kernel_state(v);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, small_state());

  json::Json array = json::Json::array();
  // The array form takes the members in the order transition, syscall, scheduler, context_vm.
  // Dropping the last one leaves 3 of the 4 required.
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

  // The payload is 2^53 = 9007199254740992, one past the exact range of ±9007199254740991, so
  // encoding the whole state fails.
  LogicalKernelState big = small_state();
  big.scheduler.queued_signals.push_back(sched::QueuedSignalState{});
  big.scheduler.queued_signals[0].signal_id = wire::SignalId::parse("s").value();
  big.scheduler.queued_signals[0].signal_plain.payload = json::Json::u64(9007199254740992ull);
  EXPECT_EQ(encode_logical_state(big).error(),
            "integer 9007199254740992 exceeds the cross-language exact-integer range (±9007199254740991); "
            "logical u64 travels as a decimal string");
}

// An empty tail reads as empty. The two entries use indices 0 and the u64 maximum
// 18446744073709551615, and both must survive a canonical round trip.
TEST(CanonicalInput, BoundedTail) {
  EXPECT_TRUE(read_canonical_input(parse("[]"))->empty());
  auto input = input::read_normalized_input_text(
      R"({"operation_id":"op","input_id":"in","observed_at_ms":"5","input":{"kind":"host_control","command":{"kind":"force_compact"}}})");
  ASSERT_TRUE(input.ok()) << input.error().to_string();
  std::vector<CanonicalInput> tail = {{0, wire::Digest::parse("sha256:" + std::string(64, 'a')).value(), *input},
                                      {18446744073709551615u, wire::Digest::parse("sha256:" + std::string(64, 'b')).value(), *input}};
  json::Json written = write_canonical_inputs(tail);
  EXPECT_EQ(*read_canonical_input(parse(state_test::canonical(written))), tail);
  json::Json entry = written.as_array()[0];
  // The entry's second member is record_digest, and removing it must be reported by that name.
  entry.as_object().erase(entry.as_object().begin() + 1);  // record_digest
  json::Json one = json::Json::array();
  one.push(entry);
  EXPECT_EQ(read_canonical_input(one).error().to_string(), "missing field `record_digest`");
  EXPECT_EQ(read_canonical_input(parse(R"([["1"]])")).error().to_string(),
            "invalid length 1, expected struct CanonicalInput with 3 elements");
  EXPECT_EQ(read_canonical_input(parse("{}")).error().to_string(), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace tc::state::document_test
