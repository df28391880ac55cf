// The canonical input written from its members (the payload walked from its declaration)
// against the value-tree path (write_normalized_input and the canonical value writer): the
// same bytes or the same refusal, over inputs of every payload kind as read from envelopes,
// random payloads of every kind, large and deeply nested ones.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "observation/random_fill.hpp"
#include "runtime/kernel/wire/journal/canonical_input.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "transaction/fixture.hpp"

namespace tc::transaction::canonical_input_test {
namespace canonical_input_test {

using namespace testing;

// Both writers over one input: the same text, or the same refusal.
void expect_same(const input::NormalizedInput& in) {
  const auto reference = wire::canonical_json_text(input::write_normalized_input(in));
  const auto direct = canonical_input_bytes(in);
  ASSERT_EQ(reference.ok(), direct.ok()) << (reference.ok() ? *reference : reference.error().message);
  if (reference.ok()) EXPECT_EQ(*direct, *reference);
  else EXPECT_EQ(direct.error().debug_string(), reference.error().debug_string());
}

// The normalized input of an envelope; a test failure (and an empty input) when it is refused.
input::NormalizedInput read(std::string_view input_json, std::string_view input_id = "in", std::uint64_t at = 1,
                     std::string_view op = "op") {
  auto env = input::read_wire_envelope(envelope(input_json, input_id, at, op));
  if (!env) {
    ADD_FAILURE() << env.error().to_string();
    return {};
  }
  auto in = normalize_input(std::move(*env), config::default_operation_config(), config::absolute_input_bounds());
  if (!in) {
    ADD_FAILURE() << in.error().message;
    return {};
  }
  return std::move(*in);
}

std::string signal_json(std::string_view payload) {
  return R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":"d","attempt":3,)"
         R"("signal":{"signal_id":"s","payload":)" +
         std::string(payload) + "}}}";
}

TEST(CanonicalInputText, EveryKindAsReadMatchesTheValuePath) {
  const std::string kinds[] = {
      configure_json(kAllSupport),
      configure_json(R"("call_provider")", tail_bounds_json(3, 10, 100000, 200000)),
      std::string(kStartDynamic),
      std::string(kForceCompact),
      cancel_json("deadline"),
      resolve_failed_json("e1", R"(failed: \u0001\t\\)"),
      signal_json(R"({"z":[1,-2,0.5,true,null,"x"],"a":{"c":"\u2028","b":[]},"n":9007199254740991})"),
      signal_json(R"({"n":-9007199254740991,"f":1e300,"g":-0.0,"h":123456789.125})"),
      R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":"t","attempt_id":"a",)"
      R"("result":{"status":"failed","error":"bo\"om \u0001\\ \u00e9","usage":{"input_tokens":"18446744073709551615","turns":2},)"
      R"("score":0.25},"parent_requests":[]}})",
  };
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    // Ids that need escapes, observation times of several widths.
    expect_same(read(kind));
    expect_same(read(kind, R"(in\"id\\\u00e9)", 18446744073709551615ull, "op/\\u00e9"));
    expect_same(read(kind, "i", 0));
  }
  EXPECT_EQ(canonical_input_bytes(read(std::string(kForceCompact), "i", 42)).value(),
            R"({"input":{"command":{"kind":"force_compact"},"kind":"host_control"},"input_id":"i",)"
            R"("observed_at_ms":"42","operation_id":"op"})");
}

TEST(CanonicalInputText, ExactIntegerBoundInASignalPayload) {
  expect_same(read(signal_json(R"({"n":9007199254740991})")));
  for (const char* number : {"9007199254740992", "-9007199254740992", "18446744073709551615"}) {
    const input::NormalizedInput in = read(signal_json(R"({"a":1,"n":[)" + std::string(number) + "]}"));
    SCOPED_TRACE(number);
    expect_same(in);
    ASSERT_FALSE(canonical_input_bytes(in).ok());
  }
  EXPECT_EQ(canonical_input_bytes(read(signal_json(R"({"n":9007199254740992})"))).error().message,
            "integer 9007199254740992 exceeds the cross-language exact-integer range (±9007199254740991); logical "
            "u64 travels as a decimal string");
}

TEST(CanonicalInputText, LargeAndDeepPayloads) {
  // Longer than the writer's 16 KiB block, in one string and across many members.
  std::string many = "{";
  for (int i = 0; i < 1000; ++i)
    many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[" + std::to_string(i) + ",\"value of a member\"]";
  many += "}";
  const std::string big = R"({"s":")" + std::string(70000, 'x') + R"(\"\u0001"})";
  for (const std::string& payload : {many, big}) {
    const input::NormalizedInput in = read(signal_json(payload));
    ASSERT_GT(canonical_input_bytes(in)->size(), 20000u);
    expect_same(in);
  }
  // Nested up to and past the canonical writer's bound, built as a value (the envelope's
  // reader would stop earlier).
  input::NormalizedInput in = read(signal_json("{}"));
  for (int depth : {1, 100, 123, 124, 125, 200}) {
    json::Json deep = json::Json::array();
    for (int i = 0; i < depth; ++i) {
      json::Json outer = json::Json::array();
      outer.push(std::move(deep));
      deep = std::move(outer);
    }
    std::get<input::DeliverSignal>(std::get<input::DeliverExternalEvent>(in.input).event).signal.payload = std::move(deep);
    SCOPED_TRACE(depth);
    expect_same(in);
  }
}

TEST(CanonicalInputText, RandomPayloadsMatchTheValuePath) {
  // Events and host commands filled with random values (the other kinds hold types the
  // filler cannot make; they are read from text above), non-finite floats and integers
  // beyond the exact range included in a third of them.
  std::size_t refused = 0;
  for (std::uint64_t seed = 0; seed < 1000; ++seed) {
    const bool finite = seed % 3 != 0;
    random_fill::Filler f(seed, {.finite_only = finite, .exact_integers = finite, .document_order = true, .json_depth = 3});
    input::NormalizedInput in = read(std::string(kForceCompact), "i", seed);
    if (seed % 2 == 0) f.fill(in.input.emplace<input::DeliverExternalEvent>());
    else f.fill(in.input.emplace<input::HostControl>());
    SCOPED_TRACE(seed);
    expect_same(in);
    if (!canonical_input_bytes(in)) ++refused;
  }
  EXPECT_GT(refused, 10u);
}

// A number in a free JSON member is taken in the form the record's canonical text gives it
// back, so the live step and a replay of the record work from the same value; typed members
// keep their own rules.
TEST(CanonicalInputText, AnInputReadsBackFromItsCanonicalTextAsAccepted) {
  const std::string node =
      R"({"node_id":"n","task":{"goal":"g"},"run_spec":{"goal":"g","metadata":{"max_turns":#,"output_schema":{"maximum":#}}}})";
  const std::string members[] = {
      // A model's tool call (catalog or kernel tool), in an answer and in initial messages.
      R"({"kind":"resolve_effect","effect_id":"e","outcome":{"status":"succeeded","result":{"kind":"provider","outcome":)"
      R"({"kind":"completed","stop_reason":"tool_use","message":{"role":"assistant","content":"x","tool_calls":)"
      R"([{"call_id":"c","name":"update_plan","arguments":{"plan":["a"],"current_step":#,"v":[#,{"w":#}]}}]}}}}})",
      R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":"g"}},"initial_context":{"messages":)"
      R"([{"role":"assistant","content":"x","tool_calls":[{"call_id":"c","name":"t","arguments":#}]}]}})",
      // A signal's payload, whole or inside; a child's result and its score.
      signal_json("#"),
      signal_json(R"({"v":[#,#]})"),
      R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":"t","attempt_id":"a",)"
      R"("result":{"status":"completed","output":"o","score":#},"parent_requests":[]}})",
      // Schemas and metadata: a tool's parameters, a task's and a node's run spec, a host's
      // append, a child's request.
      configure_json(R"("call_provider","execute_tools","load_payload")", R"("tool_catalog":[{"name":"t","description":"d","parameters":{"default":#}}])"),
      R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":"g","metadata":{"n":#}}},"initial_context":{}})",
      R"({"kind":"start_operation","entry":{"kind":"workflow","spec":{"nodes":[)" + node + R"(]}},"initial_context":{}})",
      R"({"kind":"host_control","command":{"kind":"append_workflow_nodes","nodes":[)" + node + "]}}",
      R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":"t","attempt_id":"a",)"
      R"("result":{"status":"completed"},"parent_requests":[{"kind":"submit_workflow","spec":{"nodes":[)" + node + "]}}]}}",
      // A tool result's durable content, carried as given.
      R"({"kind":"resolve_effect","effect_id":"e","outcome":{"status":"succeeded","result":{"kind":"tools","results":)"
      R"([{"kind":"inline","call_id":"c","result":{"output":"o","disposition":"recoverable","durable_content":)"
      R"({"blocks":[{"type":"image","source":{"kind":"url","url":"u"},"provider_options":{"detail":#}}]}}}]}}})",
  };
  // form -> its canonical text
  const std::pair<const char*, const char*> forms[] = {
      {"1.0", "1"},       {"1e0", "1"},          {"10E-1", "1"},     {"0.1e1", "1"},   {"100.0", "100"},
      {"1e2", "100"},     {"-0", "0"},           {"-0.0", "0"},      {"0.0", "0"},     {"1e-400", "0"},
      {"-1e-400", "0"},   {"-2.0", "-2"},        {"9007199254740991.0", "9007199254740991"},
      {"0.5", "0.5"},     {"9007199254740992.0", "9007199254740992.0"},
      {"18446744073709551616", "1.8446744073709552e+19"}, {"1e300", "1e+300"}, {"7", "7"},
  };
  for (std::string text : members) {
    for (const auto& [form, canonical_form] : forms) {
      std::string filled = text;
      for (std::size_t at = filled.find('#'); at != std::string::npos; at = filled.find('#', at))
        filled.replace(at, 1, form);
      SCOPED_TRACE(filled);
      const input::NormalizedInput in = read(filled);
      if (HasFailure()) return;
      const std::string canonical = canonical_input_bytes(in).value();
      EXPECT_NE(canonical.find(canonical_form), std::string::npos) << canonical;
      auto decoded = wire::decode_canonical_input(canonical);
      ASSERT_TRUE(decoded.ok()) << decoded.error().message;
      EXPECT_EQ(*decoded, in);
    }
  }
  // Typed members refuse a float as before, whole or not.
  for (const char* typed : {
           R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":"d","attempt":1.0,"signal":{"signal_id":"s"}}})",
           R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":"t","attempt_id":"a",)"
           R"("result":{"status":"completed","usage":{"turns":2.0}},"parent_requests":[]}})",
       }) {
    auto env = input::read_wire_envelope(envelope(typed));
    ASSERT_FALSE(env.ok()) << typed;
    EXPECT_NE(env.error().to_string().find("invalid type: floating point"), std::string::npos) << env.error().to_string();
  }
  // A float member reads -0.0 as the 0 its canonical text holds.
  const input::NormalizedInput child = read(
      R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":"t","attempt_id":"a",)"
      R"("result":{"status":"completed","score":-0.0},"parent_requests":[]}})");
  const auto& score = std::get<input::ChildCompleted>(std::get<input::DeliverExternalEvent>(child.input).event).result.score;
  ASSERT_TRUE(score.has_value());
  EXPECT_FALSE(std::signbit(*score));
}

}  // namespace canonical_input_test
}  // namespace tc::transaction::canonical_input_test
