/*
 * Checks the kernel observation reader by reading each case's text and then either writing the
 * result back in compact form or keeping only its refusal message, so that one string comparison
 * covers acceptance, filled-in defaults, dropped members and errors. Cases cover the tag and
 * member rules of the object and sequence forms, number and string typing, enumeration spellings
 * and nested records. Later cases check the positions attached to refusals and the standalone
 * readers for rollback reasons, pace actions and decisions, and spawn info lists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"

namespace tc::read_test {
namespace {

// The compact text of what the text reads as, or the refusal's message (position left off).
std::string read(std::string_view text) {
  // Writing the value back gives the canonical text, so equivalent inputs must reach exactly the
  // same string: tag first, members in declared order, absent optionals left out.
  auto r = json::read_text<obs::KernelObservation>(text);
  if (!r) return "error: " + r.error().message;
  std::string out;
  obs::write_kernel_observation_json(*r, out);
  return out;
}

// expected holds either canonical text or "error: " followed by the message.
struct Case {
  const char* text;
  const char* expected;
};

void check(const std::vector<Case>& cases) {
  // EXPECT rather than ASSERT, so every case runs and each failure names its input.
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.expected) << "reading " << c.text;
}

// The one canonical text that every accepted spelling of this observation in the next test must
// reach.
constexpr const char* kPending = R"({"kind":"signals_pending","turn":3,"depth":2})";

TEST(KernelObservationReader, TagAndMembers) {
  // The tag may stand after the members, and unknown members are ignored even when repeated, while
  // a repeated known field or tag is refused. In the sequence form the tag comes first and lengths
  // count the elements after it: ["signals_pending",3] gives 1 of 2, and ["signals_pending",3,2,1]
  // gives 3. An empty array reads as a missing kind.
  check({
      {R"({"turn":3,"depth":2,"kind":"signals_pending"})", kPending},
      {R"({"kind":"signals_pending","turn":3,"depth":2,"note":{"a":[1,2]},"note":0})", kPending},
      {R"(["signals_pending",3,2])", kPending},
      {R"({"kind":"signals_pending","kind":"signals_pending","turn":3,"depth":2})", "error: duplicate field `kind`"},
      {R"({"turn":3})", "error: missing field `kind`"},
      {"[]", "error: missing field `kind`"},
      {R"({"kind":"signals_pending","turn":3})", "error: missing field `depth`"},
      {R"({"kind":"signals_pending","turn":3,"turn":3,"depth":2})", "error: duplicate field `turn`"},
      {R"({"kind":7})", "error: invalid type: integer `7`, expected variant identifier"},
      {R"({"kind":["signals_pending"]})", "error: invalid type: sequence, expected variant identifier"},
      {R"("signals_pending")", "error: invalid type: string \"signals_pending\", expected internally tagged enum KernelObservation"},
      {"null", "error: invalid type: null, expected internally tagged enum KernelObservation"},
      {"3", "error: invalid type: integer `3`, expected internally tagged enum KernelObservation"},
      {R"(["signals_pending",3])",
       "error: invalid length 1, expected struct variant KernelObservation::SignalsPending with 2 elements"},
      {R"(["signals_pending",3,2,1])", "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["compressed"])", "error: invalid length 1, expected struct variant KernelObservation::Compressed with 6 elements"},
      {R"(["renewed"])", "error: invalid length 0, expected struct variant KernelObservation::Renewed with 1 element"},
      {R"(["renewed",1,2])", "error: invalid length 2, expected 1 element in sequence"},
  });
  // The refusal lists every name in kKernelObservationKindNames order, each in backquotes joined
  // by ", ". Matching is case-sensitive, so "Compressed" is refused even though "compressed" is a
  // kind, and the tag is refused before the missing members are noticed.
  std::string all = "error: unknown variant `Compressed`, expected one of ";
  for (std::size_t i = 0; i < obs::kKernelObservationKindNames.size(); ++i)
    all += (i ? ", `" : "`") + std::string(obs::kKernelObservationKindNames[i]) + "`";
  EXPECT_EQ(read(R"({"kind":"Compressed","turn":1})"), all);
}

// 4294967296 is 2^32, one past the u32 maximum. -0 reads as the float -0.0, and an integer-valued
// float such as 3.0 is refused as a type, like a quoted "3"; no coercion is done.
TEST(KernelObservationReader, ValueRules) {
  // In compressed, an absent turn becomes 0 and rho_after 1 prints as 1.0. summary is written as
  // null even when absent, while invalidates_prefix_at is left out when absent or null, and an
  // explicit null turn is refused. The sequence form accepts five members after the tag, leaving
  // off the last. removed_keys may be absent but not null, and a null subject is dropped on
  // output.
  check({
      {R"({"kind":"signals_pending","turn":4294967296,"depth":2})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"signals_pending","turn":-1,"depth":2})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"kind":"signals_pending","turn":3.0,"depth":2})", "error: invalid type: floating point `3.0`, expected u32"},
      {R"({"kind":"signals_pending","turn":-0,"depth":2})", "error: invalid type: floating point `-0.0`, expected u32"},
      {R"({"kind":"signals_pending","turn":"3","depth":2})", "error: invalid type: string \"3\", expected u32"},
      {R"({"kind":"promotion_suggested","turn":1,"record_id":"r","recall_count":-2})",
       "error: invalid value: integer `-2`, expected u64"},
      {R"({"kind":"memory_queried","turn":1,"scope":{"tenant_id":"t","namespace":"n"},"query":"q","requested_k":"5","requires_async_response":false})",
       "error: invalid type: string \"5\", expected usize"},
      {R"({"kind":"memory_queried","turn":1,"scope":{"tenant_id":"t","namespace":"n"},"query":"q","requested_k":5,"requires_async_response":1})",
       "error: invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"compressed","action":"none","rho_after":1,"archived_count":0})",
       R"({"kind":"compressed","turn":0,"action":"none","rho_after":1.0,"summary":null,"archived_count":0})"},
      {R"({"kind":"compressed","action":"none","rho_after":1,"summary":null,"archived_count":0,"invalidates_prefix_at":null})",
       R"({"kind":"compressed","turn":0,"action":"none","rho_after":1.0,"summary":null,"archived_count":0})"},
      {R"({"kind":"compressed","turn":null,"action":"none","rho_after":1,"archived_count":0})",
       "error: invalid type: null, expected u32"},
      {R"({"kind":"compressed","action":"none","rho_after":"1","archived_count":0})",
       "error: invalid type: string \"1\", expected f64"},
      {R"(["compressed",1,"none",0.5])",
       "error: invalid length 3, expected struct variant KernelObservation::Compressed with 6 elements"},
      {R"(["compressed",1,"none",0.5,null,2])",
       R"({"kind":"compressed","turn":1,"action":"none","rho_after":0.5,"summary":null,"archived_count":2})"},
      {R"({"kind":"knowledge_swept","turn":1,"tokens_freed":0})", R"({"kind":"knowledge_swept","turn":1,"tokens_freed":0})"},
      {R"({"kind":"knowledge_swept","turn":1,"removed_keys":null,"tokens_freed":0})",
       "error: invalid type: null, expected a sequence"},
      {R"({"kind":"knowledge_swept","turn":1,"removed_keys":["a",1],"tokens_freed":0})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"kind":"agent_preempted","turn":1,"reason":"r"})", R"({"kind":"agent_preempted","turn":1,"reason":"r"})"},
      {R"({"kind":"agent_preempt_failed","turn":1,"reason":"r","error":"e"})", "error: missing field `agent_ids`"},
      {R"({"kind":"control_request_rejected","turn":1,"operation":"","subject":null,"reason":"r"})",
       R"({"kind":"control_request_rejected","turn":1,"operation":"","reason":"r"})"},
  });
}

TEST(KernelObservationReader, NonFiniteFloatsReadBack) {
  // The writers print a non-finite float as null; the reader takes null back as NaN so that
  // the kernel's own text is never refused.
  auto r = json::read_text<obs::KernelObservation>(R"({"kind":"entropy_alert","turn":1,"score":null,"threshold":0.5})");
  ASSERT_TRUE(r) << r.error().to_string();
  // std::get throws if the reader chose another alternative, which would fail the test.
  const auto& alert = std::get<obs::EntropyAlert>(*r);
  EXPECT_TRUE(std::isnan(alert.score));
  EXPECT_EQ(alert.threshold, 0.5);
}

// memory_kind is read from a plain string, or from a map with exactly one key whose value is null
// or an empty map. An empty or two-key map, a non-unit value or an integer is refused, and names
// are case-sensitive.
TEST(KernelObservationReader, EnumerationWords) {
  const std::string head = R"({"kind":"memory_written","turn":1,"record_id":"r","scope":{"tenant_id":"t","namespace":"n"},"memory_kind":)";
  const std::string tail = R"(,"name":"x","size_bytes":1})";
  const std::string user = head + "\"user\"" + tail;
  // The c_str() pointers refer to temporaries that live until the end of this whole check
  // statement, so the cases must not be stored beyond it.
  check({
      {(head + "\"user\"" + tail).c_str(), user.c_str()},
      {(head + R"({"user":null})" + tail).c_str(), user.c_str()},
      {(head + R"({"user":{}})" + tail).c_str(), user.c_str()},
      {(head + "\"User\"" + tail).c_str(),
       "error: unknown variant `User`, expected one of `user`, `feedback`, `project`, `reference`"},
      {(head + "0" + tail).c_str(), "error: invalid type: integer `0`, expected string or map"},
      {(head + R"({"user":null,"project":null})" + tail).c_str(), "error: invalid value: map, expected map with a single key"},
      {(head + "{}" + tail).c_str(), "error: invalid value: map, expected map with a single key"},
      {(head + R"({"user":1})" + tail).c_str(), "error: invalid type: integer `1`, expected unit"},
      {R"({"kind":"context_budget_exceeded","turn":1,"overflow_kind":"other","required_tokens":1,"max_tokens":1})",
       "error: unknown variant `other`, expected `fixed_context` or `protected_tail`"},
      {R"({"kind":"operation_cancelled","turn":1,"operation_id":"op","reason":{"deadline":null}})",
       R"({"kind":"operation_cancelled","turn":1,"operation_id":"op","reason":"deadline"})"},
  });
}

// Unlike the observation itself, MemoryScope refuses unknown fields and lists the expected ones.
// It still accepts the sequence form.
TEST(KernelObservationReader, NestedRecords) {
  const std::string scope_head = R"({"kind":"memory_query_failed","turn":1,"scope":)";
  const std::string scope_tail = R"(,"query":"q","error":"e"})";
  const std::string effects_head = R"({"kind":"step_published_effects","effects":)";
  // An effect's kind is free text and is not checked against the known effects. A rollback reason
  // may be given by its index, and index 3 reads as timeout with its extra members ignored, while
  // 6 falls outside 0 to 5. A spawned node with no trust becomes "trusted", but an explicit null
  // trust is refused. Null model_hint and extra judge_match members are dropped, and trailing
  // nulls in a node outcome sequence read as absent.
  check({
      {(scope_head + R"({"tenant_id":"t","namespace":"n","x":1})" + scope_tail).c_str(),
       "error: unknown field `x`, expected `tenant_id` or `namespace`"},
      {(scope_head + R"(["t","n"])" + scope_tail).c_str(),
       R"({"kind":"memory_query_failed","turn":1,"scope":{"tenant_id":"t","namespace":"n"},"query":"q","error":"e"})"},
      {(scope_head + R"(["t"])" + scope_tail).c_str(), "error: invalid length 1, expected struct MemoryScope with 2 elements"},
      {(scope_head + R"("t")" + scope_tail).c_str(), "error: invalid type: string \"t\", expected struct MemoryScope"},
      {(effects_head + R"([{"effect_id":"e","kind":"not_an_effect"}]})").c_str(),
       R"({"kind":"step_published_effects","effects":[{"effect_id":"e","kind":"not_an_effect"}]})"},
      {(effects_head + R"({"effect_id":"e","kind":"k"}})").c_str(), "error: invalid type: map, expected a sequence"},
      {(effects_head + R"([{"effect_id":"e","kind":"k","kind":"k"}]})").c_str(), "error: duplicate field `kind`"},
      {R"({"kind":"memory_recalled","turn":1,"scope":{"tenant_id":"t","namespace":"n"},"recalls":[{"record_id":"r","recall_count":1}]})",
       "error: missing field `last_recalled_at`"},
      {R"({"kind":"rollbacked","turn":1,"checkpoint_history_len":2,"reason":null})",
       R"({"kind":"rollbacked","turn":1,"checkpoint_history_len":2})"},
      {R"({"kind":"rollbacked","turn":1,"checkpoint_history_len":2,"reason":{"kind":6}})",
       "error: invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"kind":"rollbacked","turn":1,"checkpoint_history_len":2,"reason":{"kind":3,"error":"x","detail":[1,2]}})",
       R"({"kind":"rollbacked","turn":1,"checkpoint_history_len":2,"reason":{"kind":"timeout"}})"},
      {R"({"kind":"rollbacked","turn":1,"checkpoint_history_len":2,"reason":"timeout"})",
       "error: invalid type: string \"timeout\", expected internally tagged enum RollbackReason"},
      {R"({"kind":"round_paced","turn":1,"round":1,"decision":["stop"]})",
       "error: invalid length 2, expected struct PaceDecision with 4 elements"},
      {R"({"kind":"round_paced","turn":1,"round":1,"decision":{"action":"pause","reason":""}})",
       "error: unknown variant `pause`, expected one of `continue`, `sleep`, `stop`"},
      {R"({"kind":"round_paced","turn":1,"round":1,"decision":{"action":{"sleep":{}},"delay_ms":5,"reason":"","x":0}})",
       R"({"kind":"round_paced","turn":1,"round":1,"decision":{"action":"sleep","delay_ms":5,"reason":""}})"},
      {R"({"kind":"workflow_batch_spawned","turn":1,"nodes":[],"budget":[2]})",
       "error: invalid length 3, expected struct WorkflowBudget with 9 elements"},
      {R"({"kind":"workflow_batch_spawned","turn":1,"nodes":[],"budget":{"nodes_used":-1,"running_subagents":1}})",
       "error: invalid value: integer `-1`, expected usize"},
      {R"({"kind":"workflow_batch_spawned","turn":1,"nodes":[],"budget":{"nodes_used":2,"running_subagents":1,"tokens_used":null}})",
       "error: invalid type: null, expected u64"},
      {R"({"kind":"workflow_batch_spawned","turn":1,"nodes":[{"agent_id":"a","goal":"g","role":"r","isolation":"i","context_inheritance":"c","model_hint":null,"judge_match":{"left":"l","right":"r","extra":1}}]})",
       R"({"kind":"workflow_batch_spawned","turn":1,"nodes":[{"agent_id":"a","goal":"g","role":"r","isolation":"i","context_inheritance":"c","trust":"trusted","judge_match":{"left":"l","right":"r"}}]})"},
      {R"({"kind":"workflow_batch_spawned","turn":1,"nodes":[{"agent_id":"a","goal":"g","role":"r","isolation":"i","context_inheritance":"c","trust":null}]})",
       "error: invalid type: null, expected a string"},
      {R"({"kind":"workflow_completed","turn":1,"node_outcomes":[["a","completed"]]})",
       "error: invalid length 2, expected struct WorkflowNodeOutcome with 4 elements"},
      {R"({"kind":"workflow_completed","turn":1,"node_outcomes":[["a","completed",null,null]]})",
       R"({"kind":"workflow_completed","turn":1,"node_outcomes":[{"node_id":"a","status":"completed"}]})"},
      {R"({"kind":"local_runnable_trace","turn":1,"runnable":[{}]})", "error: missing field `id`"},
      {R"({"kind":"local_runnable_trace","turn":1,"runnable":[{"id":"a","kind":"nested_task","source_rank":3.0}]})",
       "error: invalid type: floating point `3.0`, expected u64"},
      {R"({"kind":"local_runnable_trace","turn":1,"runnable":[{"detail":"x","id":"a","kind":"nested_task","source_rank":3}]})",
       R"({"kind":"local_runnable_trace","turn":1,"runnable":[{"id":"a","kind":"nested_task","source_rank":3}]})"},
      {R"({"kind":"dynamic_workflow_plan_committed","turn":1,"run_id":"r","sequence":0,"node_ids":["a"],"dependencies":[["b"],3],"prompt_fingerprints":[],"replay":[]})",
       "error: invalid type: integer `3`, expected a sequence"},
  });
}

// The kind refusal stops at column 9, just past the 7. The member refusal's column 46 is the full
// length of its 46-byte text, so it points past the closing brace.
TEST(KernelObservationReader, RefusalsArePositioned) {
  // A wrong "kind" is placed where it stands; a member refusal after the whole element.
  auto bad_kind = json::read_text<obs::KernelObservation>("{\"kind\":7,\n\"turn\":1}");
  ASSERT_FALSE(bad_kind);
  EXPECT_EQ(bad_kind.error().to_string(), "invalid type: integer `7`, expected variant identifier at line 1 column 9");
  auto bad_member = json::read_text<obs::KernelObservation>("{\"kind\":\"signals_pending\",\"turn\":-1,\"depth\":2}");
  ASSERT_FALSE(bad_member);
  EXPECT_EQ(bad_member.error().to_string(), "invalid value: integer `-1`, expected u32 at line 1 column 46");

  // read_kernel_observation reads one value from an open reader, here the sequence form, whose
  // single element fills sprint.
  json::TextReader r("  [\"renewed\", 5] ");
  auto one = obs::read_kernel_observation(r);
  ASSERT_TRUE(one) << one.error().to_string();
  EXPECT_EQ(std::get<obs::Renewed>(*one).sprint, 5u);
  // The tag string alone is mapped to the kind's index.
  json::TextReader tag(R"("entropy_alert")");
  EXPECT_EQ(obs::identify_kernel_observation_kind(tag).value(), 15u);
}

// Same shape as read, for any payload reader's result, printed with json::to_compact.
template <class T>
std::string outcome(const json::Read<T>& r) {
  if (!r) return "error: " + r.error().message;
  return json::to_compact(*r);
}

TEST(ObservationPayloadReaders, RollbackReasonsAndPaceActions) {
  auto rollback = [](std::string_view text) { return outcome(obs::read_rollback_reason(json::parse_content_text(text).value())); };
  // Members may come in any order, and the output puts the tag first; the sequence form is
  // positional.
  EXPECT_EQ(rollback(R"({"error":"x","kind":"provider_failure"})"), R"({"kind":"provider_failure","error":"x"})");
  EXPECT_EQ(rollback(R"(["fatal_tool_error","t","x"])"), R"({"kind":"fatal_tool_error","tool_name":"t","error":"x"})");
  EXPECT_EQ(rollback(R"({"kind":"provider_failure"})"), "error: missing field `error`");
  EXPECT_EQ(rollback(R"({"kind":-1})"), "error: invalid type: integer `-1`, expected variant identifier");
  EXPECT_EQ(rollback(R"({"kind":"user_interrupt","kind":"timeout"})"), "error: duplicate field `kind`");
  // timeout has no members, so a second element is one too many.
  EXPECT_EQ(rollback(R"(["timeout","x"])"), "error: invalid length 1, expected 0 elements in sequence");
  EXPECT_EQ(rollback(R"(["malformed_replay"])"),
            "error: invalid length 0, expected struct variant RollbackReason::MalformedReplay with 1 element");
  // The variant list follows the declared order, not alphabetical order.
  EXPECT_EQ(rollback(R"({"kind":"rolled"})"),
            "error: unknown variant `rolled`, expected one of `fatal_tool_error`, `governance_denied`, `provider_failure`, "
            "`timeout`, `user_interrupt`, `malformed_replay`");

  EXPECT_EQ(obs::identify_pace_action("sleep").value(), effect::PaceAction::Sleep);
  // The invalid byte appears in the message as U+FFFD, so the message stays well-formed UTF-8.
  EXPECT_EQ(obs::identify_pace_action("sl\xffp").error().message,
            "unknown variant `sl\xef\xbf\xbdp`, expected one of `continue`, `sleep`, `stop`");

  // A five-element sequence is enough: trust defaults to "trusted", input_agent_ids to empty and
  // max_turns to absent.
  auto node = obs::read_workflow_spawn_info_list(
      json::parse_content_text(R"([["a","g","r","i","c"]])").value());
  ASSERT_TRUE(node) << node.error().message;
  EXPECT_EQ(node->at(0).trust, "trusted");
  EXPECT_TRUE(node->at(0).input_agent_ids.empty());
  EXPECT_FALSE(node->at(0).max_turns.has_value());
  // The fifth element is refused against a four-member decision.
  EXPECT_EQ(outcome(obs::read_pace_decision(json::parse_content_text(R"(["stop",null,"r",null,1])").value())),
            "error: invalid length 5, expected 4 elements in sequence");
}

}  // namespace
}  // namespace tc::read_test
