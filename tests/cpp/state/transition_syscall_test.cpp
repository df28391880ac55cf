// The transition and syscall members of the logical state: their written forms, the
// members every reader requires or defaults, and the refusals of their element records.
#include <gtest/gtest.h>

#include <string>

#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/state/syscall.hpp"
#include "runtime/kernel/wire/state/transition.hpp"
#include "state/helpers.hpp"

namespace tc::state::transition_syscall_test {
namespace {

using state_test::Case;
using state_test::check_cases;
using state_test::parse;
using state_test::read_shown;

TEST(TransitionElements, RecordsAndLaunchTokens) {
  // d is a digest made of "sha256:" followed by 64 hex digits.
  const std::string d = "sha256:" + std::string(64, 'a');
  // The array form needs all four elements, and a fifth element is refused. In the object form,
  // step_seq must be a decimal string.
  check_cases<ResolvedEffectState>({
      {R"(["e1",")" + d + R"(","i1","3"])",
       R"({"effect_id":"e1","input_id":"i1","outcome_digest":")" + d + R"(","step_seq":"3"})"},
      {R"(["e1",")" + d + R"(","i1"])", "invalid length 3, expected struct ResolvedEffectState with 4 elements"},
      {R"(["e1",")" + d + R"(","i1","3","x"])", "invalid length 5, expected fewer elements in array"},
      {R"({"effect_id":"e1","outcome_digest":")" + d + R"(","input_id":"i1","step_seq":3})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 3"},
  });
  // A numeric token fails the branded-string check, while a boolean fails the type check, which
  // gives a different message. An empty token is refused. Unknown members are refused, and
  // step_seq is required.
  check_cases<LaunchTokenState>({
      {R"({"launch_token":7,"step_seq":"1"})", "wire scalar rejected: launch token must be a branded string, got 7"},
      {R"({"launch_token":true,"step_seq":"1"})",
       "invalid type: boolean `true`, expected a non-empty launch token string"},
      {R"({"launch_token":"","step_seq":"1"})", "wire scalar rejected: launch token must not be empty"},
      {R"({"launch_token":"t","step_seq":"1","extra":0})", "unknown field `extra`, expected `launch_token` or `step_seq`"},
      {R"({"launch_token":"t"})", "missing field `step_seq`"},
  });
  // The bound on a token is 256 bytes. A 257-byte token is refused, while exactly 256 bytes is
  // accepted on the next line.
  EXPECT_EQ(read_shown<LaunchTokenState>(R"({"launch_token":")" + std::string(257, 'x') + R"(","step_seq":"1"})"),
            "wire scalar rejected: launch token is 257 bytes; the bound is 256");
  EXPECT_TRUE(make_launch_token(std::string(256, 'x')).ok());
  // A tab is a control character, so a token containing one is refused even though it is short and
  // not empty.
  EXPECT_EQ(make_launch_token("a\tb").error().message, "launch token must not contain control characters");
}

// Builds the smallest transition the tests use: lifecycle Configured, the default configuration
// and an observation time of 1000. Every other member keeps its default.
TransitionState fresh_transition() {
  TransitionState t;
  t.lifecycle = effect::OperationLifecycle::Configured;
  t.resolved_config = config::default_operation_config();
  t.last_observed_at_ms = 1000;
  return t;
}

TEST(TransitionState, WritesEveryKeyAndReadsListsAsDefaults) {
  // Writing emits all eleven keys, in alphabetical order, even when root_kind and terminal are
  // null and pending_effects is empty.
  json::Json v = write_transition_state(fresh_transition());
  std::string keys;
  for (const auto& m : v.as_object()) keys += m.key + ",";
  EXPECT_EQ(keys,
            "accepted_cancellation,accepted_inputs,focus,last_observed_at_ms,launch_tokens,lifecycle,pending_effects,"
            "resolved_config,resolved_effects,root_kind,terminal,");
  EXPECT_TRUE(v.get("root_kind")->is_null());
  EXPECT_TRUE(v.get("terminal")->is_null());
  EXPECT_EQ(state_test::canonical(*v.get("pending_effects")), "[]");

  // Only lifecycle, resolved_config and last_observed_at_ms are required. The time is given as the
  // string "1000", and the lists default to empty, so the result equals fresh_transition().
  json::Json minimal = json::Json::object();
  minimal.set("lifecycle", "configured");
  minimal.set("resolved_config", *v.get("resolved_config"));
  minimal.set("last_observed_at_ms", "1000");
  auto back = read_transition_state(minimal);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, fresh_transition());

  // An explicit null root_kind is accepted like an absent one.
  minimal.set("root_kind", json::Json());
  EXPECT_TRUE(read_transition_state(minimal).ok());
  json::Json no_time = minimal;
  // The object keeps its keys in sorted order, so its first entry is the time member, which sorts
  // before lifecycle, resolved_config and root_kind.
  no_time.as_object().erase(no_time.as_object().begin());  // last_observed_at_ms
  EXPECT_EQ(read_transition_state(no_time).error().to_string(), "missing field `last_observed_at_ms`");
  json::Json plural = minimal;
  plural.set("accepted_cancellations", json::Json());
  // The refusal goes on to list every accepted name, so only its opening is compared.
  EXPECT_EQ(read_transition_state(plural).error().to_string().substr(0, 48),
            "unknown field `accepted_cancellations`, expected");
  json::Json effects_map = minimal;
  effects_map.set("pending_effects", json::Json::object());
  // pending_effects must be a sequence, so a map is refused.
  EXPECT_EQ(read_transition_state(effects_map).error().to_string(), "invalid type: map, expected a sequence");
  EXPECT_EQ(read_transition_state(parse(R"(["configured"])")).error().to_string(),
            "invalid length 1, expected struct TransitionState with 12 elements");
}

TEST(SyscallState, EmptyStateWritesAllSevenKeys) {
  // The empty state writes seven keys, and governance is left out. Both {} and [] read as the
  // default, so every member is optional in both forms. Nine array elements are refused because
  // the full array form has eight, ending with governance.
  EXPECT_EQ(state_test::canonical(write_syscall_state(SyscallState{})),
            R"({"authored_memory_queries":[],"authored_memory_writes":[],"consumed_call_ids":[],"live_config":null,)"
            R"("memory_write_window_ms":[],"policy_revision":null,"provider_calls":[]})");
  EXPECT_EQ(*read_syscall_state(parse("{}")), SyscallState{});
  EXPECT_EQ(*read_syscall_state(parse("[]")), SyscallState{});
  EXPECT_EQ(read_syscall_state(parse("[null,null,[],[],[],[],[],{\"clock_ms\":\"0\",\"windows\":[]},0]"))
                .error()
                .to_string(),
            "invalid length 9, expected fewer elements in array");
}

// The governance member is written only when the pipeline's state differs from a new one's:
// a clock of 0 with no window reads back as the default and is left out again.
TEST(SyscallState, GovernanceIsWrittenOnlyPastGenesis) {
  // rest holds every written key that sorts after governance. Prefixed with "{", it is the full
  // written form of a state with no governance.
  const std::string rest =
      R"("authored_memory_queries":[],"authored_memory_writes":[],"consumed_call_ids":[],"live_config":null,)"
      R"("memory_write_window_ms":[],"policy_revision":null,"provider_calls":[]})";
  // A clock of "0" with no windows reads as the default and is left out. Once a window exists,
  // governance is written. In the array form, windows keep their given order, b before a. A null
  // governance is refused, and so is a numeric clock. windows and calls_ms are required, each call
  // time must be a string, and unknown members are refused.
  check_cases<SyscallState>({
      {R"({"governance":{"clock_ms":"0","windows":[]}})", "{" + rest},
      {R"({"governance":{"windows":[{"calls_ms":[],"tool":"t"}],"clock_ms":"0"}})",
       R"({"authored_memory_queries":[],"authored_memory_writes":[],"consumed_call_ids":[],)"
       R"("governance":{"clock_ms":"0","windows":[{"calls_ms":[],"tool":"t"}]},"live_config":null,)"
       R"("memory_write_window_ms":[],"policy_revision":null,"provider_calls":[]})"},
      {R"({"governance":["1500",[["b",["900","1000"]],["a",["1400"]]]]})",
       R"({"authored_memory_queries":[],"authored_memory_writes":[],"consumed_call_ids":[],)"
       R"("governance":{"clock_ms":"1500","windows":[{"calls_ms":["900","1000"],"tool":"b"},)"
       R"({"calls_ms":["1400"],"tool":"a"}]},"live_config":null,)"
       R"("memory_write_window_ms":[],"policy_revision":null,"provider_calls":[]})"},
      {R"({"governance":null})", "invalid type: null, expected struct GovernanceState"},
      {R"({"governance":{"clock_ms":1500,"windows":[]}})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 1500"},
      {R"({"governance":{"clock_ms":"1500"}})", "missing field `windows`"},
      {R"({"governance":{"clock_ms":"1","windows":[{"tool":"t","calls_ms":["1",2]}]}})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 2"},
      {R"({"governance":{"clock_ms":"1","windows":[{"tool":"t"}]}})", "missing field `calls_ms`"},
      {R"({"governance":{"clock_ms":"1","windows":[],"rate_limits":[]}})",
       "unknown field `rate_limits`, expected `clock_ms` or `windows`"},
  });
}

TEST(SyscallState, MembersAndElementRefusals) {
  // policy_revision and the window times must be decimal strings, and the window itself must be a
  // sequence. Provider calls refuse unknown members and need three array elements. Memory writes
  // need size_bytes, which must fit u32. A null effect id is refused. An unknown top-level member
  // is refused with all eight names listed. The memory kind {"project":null} reads and is written
  // back as "project".
  check_cases<SyscallState>({
      {R"({"policy_revision":3})", "wire scalar rejected: u64 must be a decimal string, got the JSON number 3"},
      {R"({"memory_write_window_ms":["1000",2500]})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 2500"},
      {R"({"memory_write_window_ms":"1000"})", "invalid type: string \"1000\", expected a sequence"},
      {R"({"provider_calls":[{"effect_id":"e1","task_id":"root","exposed_tools":[],"model":1}]})",
       "unknown field `model`, expected one of `effect_id`, `task_id`, `exposed_tools`"},
      {R"({"provider_calls":[["e1","root"]]})",
       "invalid length 2, expected struct PendingProviderCallState with 3 elements"},
      {R"({"authored_memory_writes":[{"effect_id":"e","binding_id":"b","name":"n","kind":"user"}]})",
       "missing field `size_bytes`"},
      {R"({"authored_memory_writes":[["e","b","n","user",4294967296]]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"authored_memory_queries":[{"effect_id":null,"binding_id":"b","text":"q","requested_k":1}]})",
       "wire scalar rejected: effect id must be a branded string, got null"},
      {R"({"something":1})",
       "unknown field `something`, expected one of `policy_revision`, `live_config`, `provider_calls`, "
       "`consumed_call_ids`, `authored_memory_writes`, `authored_memory_queries`, `memory_write_window_ms`, "
       "`governance`"},
      {R"({"policy_revision":"7","memory_write_window_ms":["1000","2500"],)"
       R"("authored_memory_writes":[{"effect_id":"e","binding_id":"b","name":"n","kind":{"project":null},"size_bytes":4}]})",
       R"({"authored_memory_queries":[],"authored_memory_writes":[{"binding_id":"b","effect_id":"e","kind":"project",)"
       R"("name":"n","size_bytes":4}],"consumed_call_ids":[],"live_config":null,"memory_write_window_ms":["1000","2500"],)"
       R"("policy_revision":"7","provider_calls":[]})"},
  });
  // A state with a live configuration and a policy revision of 2 must read back equal after being
  // written.
  SyscallState s;
  s.live_config = config::default_operation_config();
  s.policy_revision = 2;
  auto back = read_syscall_state(parse(state_test::canonical(write_syscall_state(s))));
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, s);
}

}  // namespace
}  // namespace tc::state::transition_syscall_test
