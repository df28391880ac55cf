/*
 * Tests of the kernel effect wire format. Most cases go through reread, which parses the text,
 * reads it as an EffectKind, writes the canonical and compact forms, and checks that both read
 * back to the same record. Each case is then compared with either the expected canonical text or
 * the exact refusal message. Further checks cover the KernelEffect envelope writers, the field
 * identifiers, agreement with the context formats' writers for call_provider, and the order of
 * pending effects by the numbers parsed from their effect ids. Each test builds its own values and
 * writers, so no test depends on another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context_formats/fixtures.hpp"
#include "effect/helpers.hpp"
#include "runtime/kernel/wire/effect/effect_id.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/effect/provider_fields.hpp"

namespace tc::effect::kernel_effect_test {
namespace {

using effect_test::canonical;
using effect_test::reread;

// One table row. Because reread answers either the canonical text or an error string, `expected`
// holds whichever outcome the input must produce, compared byte for byte.
struct EffectCase {
  std::string text;
  std::string expected;  // canonical text of the re-written effect, or the refusal
};

// Each case is read as a parsed value (reread's default). The input text is streamed into the
// failure message so a failing row can be found in the table.
void check_cases(const std::vector<EffectCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(reread<EffectKind>(c.text), c.expected) << c.text;
}

// The variant list that an unknown-kind refusal recites, in declaration order. The message is
// compared whole, so any change to the list or its order changes the expected text.
constexpr std::string_view kTenKinds =
    "`call_provider`, `execute_tools`, `request_approval`, `spawn_tasks`, `preempt_tasks`, `persist_memory`, "
    "`query_memory`, `archive_page_out`, `load_payload`, `evaluate_milestone`";

// The tagged union reads from both the object form and a positional array form whose first element
// is the kind. The canonical output sorts keys bytewise at every depth: the arguments
// {"b":1.5,"a":null} come out with "a" first and the null kept. An empty array reports the missing
// kind, and a bare number or string is refused as not an object or sequence.
TEST(KernelEffect, UnionTagAndEnvelope) {
  check_cases({
      {R"({"kind":"execute_tools","calls":[]})", R"({"calls":[],"kind":"execute_tools"})"},
      {R"(["execute_tools",[{"call_id":"c","name":"n","arguments":{"b":1.5,"a":null}}]])",
       R"({"calls":[{"arguments":{"a":null,"b":1.5},"call_id":"c","name":"n"}],"kind":"execute_tools"})"},
      {R"({"calls":[]})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"run"})", "unknown variant `run`, expected one of " + std::string(kTenKinds)},
      {R"({"kind":3,"calls":[]})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":"execute_tools","calls":[],"note":1})", "unknown field `note`, expected `calls`"},
      {R"({"kind":"execute_tools"})", "missing field `calls`"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum EffectKind"},
      {R"("execute_tools")", "invalid type: string \"execute_tools\", expected internally tagged enum EffectKind"},
  });

  // The envelope: canonical keys in byte order, compact in declaration order.
  KernelEffect e{wire::EffectId::parse("op:step:1:effect:0").value(), wire::InputId::parse("in-1").value(),
                 ExecuteToolsEffect{}};
  // Canonical keys follow byte order. "effect" is a prefix of "effect_id", so it sorts before it,
  // giving causation_input_id, effect, effect_id.
  EXPECT_EQ(canonical(write_kernel_effect_value(e)),
            R"({"causation_input_id":"in-1","effect":{"calls":[],"kind":"execute_tools"},"effect_id":"op:step:1:effect:0"})");
  // The compact writer keeps declaration order instead: effect_id, causation_input_id, effect.
  // Inside the effect, kind comes first.
  json::CompactWriter w;
  write_kernel_effect_json(w, e);
  EXPECT_EQ(w.take(),
            R"({"effect_id":"op:step:1:effect:0","causation_input_id":"in-1","effect":{"kind":"execute_tools","calls":[]}})");
  // write_kernel_effect stores the list under the given key of an existing object. Two equal
  // effects stay as two entries, so repeats are not merged.
  json::Json state = json::Json::object();
  write_kernel_effect(state, "pending_effects", {e, e});
  EXPECT_EQ(state.get("pending_effects")->as_array().size(), 2u);

  // Round trip through the canonical text: reading it back must give a record equal to the one
  // written.
  auto back = read_kernel_effect(json::parse_value_text(canonical(write_kernel_effect_value(e))).value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, e);
  // A missing envelope member and an unknown one are refused. The second message recites all three
  // envelope fields in declaration order.
  EXPECT_EQ(read_kernel_effect(json::parse_value_text(R"({"effect_id":"e","causation_input_id":"i"})").value())
                .error().to_string(),
            "missing field `effect`");
  EXPECT_EQ(read_kernel_effect(json::parse_value_text(R"({"effect_id":"e","causation_input_id":"i","x":1})").value())
                .error().to_string(),
            "unknown field `x`, expected one of `effect_id`, `causation_input_id`, `effect`");
}

// After the loop, deep is 64 nested arrays around the 1; two rounds, for example, give "[[1]]".
// Used as tool arguments, it must be refused with the depth message in the last case. Among the
// other cases, a null or absent reason disappears from canonical output, while an empty arguments
// object is kept. The positional form fills call_id, tool_name, arguments and reason in that
// order.
TEST(KernelEffect, ToolsAndApproval) {
  std::string deep = "1";
  for (int i = 0; i < 64; ++i) deep = "[" + deep + "]";
  check_cases({
      {R"({"kind":"request_approval","requests":[{"call_id":"c1","tool_name":"t"}]})",
       R"({"kind":"request_approval","requests":[{"call_id":"c1","tool_name":"t"}]})"},
      {R"({"kind":"request_approval","requests":[{"reason":null,"arguments":{},"tool_name":"","call_id":"c1"}]})",
       R"({"kind":"request_approval","requests":[{"arguments":{},"call_id":"c1","tool_name":""}]})"},
      {R"({"kind":"request_approval","requests":[["c1","t",[1],"why"]]})",
       R"({"kind":"request_approval","requests":[{"arguments":[1],"call_id":"c1","reason":"why","tool_name":"t"}]})"},
      {R"({"kind":"request_approval","requests":[]})", R"({"kind":"request_approval","requests":[]})"},
      {R"({"kind":"request_approval"})", "missing field `requests`"},
      {R"({"kind":"request_approval","requests":[{"call_id":"c","tool":"x"}]})",
       "unknown field `tool`, expected one of `call_id`, `tool_name`, `arguments`, `reason`"},
      {R"({"kind":"request_approval","requests":[{"call_id":"","tool_name":"t"}]})",
       "wire scalar rejected: call id must not be empty"},
      {R"({"kind":"request_approval","requests":[{"call_id":"c"}]})", "missing field `tool_name`"},
      {R"({"kind":"request_approval","requests":[["c"]]})",
       "invalid length 1, expected struct ApprovalRequest with 4 elements"},
      {R"({"kind":"request_approval","requests":[{"call_id":"c","tool_name":"t","arguments":)" + deep + "}]}",
       "wire scalar rejected: payload nests deeper than 64"},
  });

  // The identifiers answer a member's position in declaration order: call_id 0, tool_name 1,
  // arguments 2, reason 3. The _bytes forms answer the same unknown-field refusal that the reader
  // gives.
  EXPECT_EQ(identify_approval_request_field("reason").value(), 3u);
  EXPECT_EQ(identify_approval_request_field_bytes("tool").error().to_string(),
            "unknown field `tool`, expected one of `call_id`, `tool_name`, `arguments`, `reason`");
  EXPECT_EQ(identify_execute_tools_field_bytes("calls").value(), 0u);
  EXPECT_EQ(identify_request_approval_field_bytes("calls").error().to_string(),
            "unknown field `calls`, expected `requests`");
  // For the approval success struct, approved_call_ids is position 0 and denied_call_ids is
  // position 1. A refusal names both as the only choices.
  EXPECT_EQ(identify_approval_success_field_bytes("denied_call_ids").value(), 1u);
  EXPECT_EQ(identify_approval_success_field_bytes("x").error().to_string(),
            "unknown field `x`, expected `approved_call_ids` or `denied_call_ids`");

  // write_approval_requests_json writes the "requests" key and its array into an object the caller
  // has already opened, hence the begin/end around it. A default (null) Json for arguments is left
  // out, while the reason "r" is written.
  json::CompactWriter w;
  w.begin_object();
  write_approval_requests_json(w, {ApprovalRequest{wire::CallId::parse("c").value(), "t", json::Json(), "r"}});
  w.end_object();
  EXPECT_EQ(w.take(), R"({"requests":[{"call_id":"c","tool_name":"t","reason":"r"}]})");
}

// Budget rules shown here: null reads like an absent budget, and a positional [] reads as an empty
// budget written {}. The u32 counters take JSON integers from 0 to 4294967295; anything above,
// negative, fractional or a string is refused. max_total_tokens is a u64 and must be a decimal
// string. In the last case the spec drops the null metadata and the empty allowed_kinds, but keeps
// the empty exposure_baseline and loop_round.
TEST(KernelEffect, SpawnTasks) {
  const std::string launch =
      R"({"task_id":"t","attempt_id":"t:attempt:0","launch_token":"op:step:2:launch:0","node_id":"n","spec":{"goal":"g"}})";
  const std::string spawn = R"({"kind":"spawn_tasks","tasks":[)";
  check_cases({
      {R"({"kind":"spawn_tasks","tasks":[]})", R"({"kind":"spawn_tasks","tasks":[]})"},
      {R"({"kind":"spawn_tasks","tasks":[],"budget":null})", R"({"kind":"spawn_tasks","tasks":[]})"},
      {R"({"kind":"spawn_tasks","tasks":[],"budget":{}})", R"({"budget":{},"kind":"spawn_tasks","tasks":[]})"},
      {R"({"kind":"spawn_tasks","tasks":[],"budget":[]})", R"({"budget":{},"kind":"spawn_tasks","tasks":[]})"},
      {R"({"kind":"spawn_tasks","tasks":[],"budget":{"max_total_tokens":"1000","max_turns":0,"max_concurrency":4294967295}})",
       R"({"budget":{"max_concurrency":4294967295,"max_total_tokens":"1000","max_turns":0},"kind":"spawn_tasks","tasks":[]})"},
      {R"({"kind":"spawn_tasks","tasks":[],"budget":{"max_turns":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"spawn_tasks","tasks":[],"budget":{"max_turns":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"spawn_tasks","tasks":[],"budget":{"max_turns":2.5}})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"kind":"spawn_tasks","tasks":[],"budget":{"max_turns":"3"}})", "invalid type: string \"3\", expected u32"},
      {R"({"kind":"spawn_tasks","tasks":[],"budget":{"max_total_tokens":1000}})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 1000"},
      {R"({"kind":"spawn_tasks","tasks":null})", "invalid type: null, expected a sequence"},
      {spawn + launch + "]}",
       R"({"kind":"spawn_tasks","tasks":[{"attempt_id":"t:attempt:0","launch_token":"op:step:2:launch:0","node_id":"n","spec":{"goal":"g"},"task_id":"t"}]})"},
      {spawn + R"({"task_id":"t","attempt_id":"a","launch_token":")" + std::string(257, 'x') +
           R"(","node_id":"n","spec":{"goal":"g"}}]})",
       "wire scalar rejected: launch token is 257 bytes; the bound is 256"},
      {spawn + R"({"task_id":"t","attempt_id":"a","launch_token":7,"node_id":"n","spec":{"goal":"g"}}]})",
       "wire scalar rejected: launch token must be a branded string, got 7"},
      {spawn + R"({"task_id":"t","attempt_id":"a","launch_token":"","node_id":"n","spec":{"goal":"g"}}]})",
       "wire scalar rejected: launch token must not be empty"},
      {spawn + R"({"task_id":"t","attempt_id":"a","launch_token":"l","spec":{"goal":"g"}}]})", "missing field `node_id`"},
      {spawn + R"({"attempt_id":"a","launch_token":"l","node_id":"n"}]})", "missing field `task_id`"},
      {spawn + R"({"task_id":"t","budget":{}}]})",
       "unknown field `budget`, expected one of `task_id`, `attempt_id`, `launch_token`, `node_id`, `spec`"},
      {spawn + R"(["t","a","l","n"]]})", "invalid length 4, expected struct TaskLaunch with 5 elements"},
      {spawn + R"(["t","a","l","n",{"goal":"g","role":"plan","capability_filter":{"allowed_ids":["x"],"allowed_kinds":[]},)"
               R"("exposure_baseline":[],"loop_round":{},"metadata":null}]]})",
       R"({"kind":"spawn_tasks","tasks":[{"attempt_id":"a","launch_token":"l","node_id":"n","spec":{"capability_filter":)"
       R"({"allowed_ids":["x"]},"exposure_baseline":[],"goal":"g","loop_round":{},"role":"plan"},"task_id":"t"}]})"},
  });
  // Surplus array elements, and a repeated member (buffered content keeps repeats).
  EXPECT_EQ(reread<EffectKind>(R"({"kind":"spawn_tasks","tasks":[],"budget":["1",1,1,1]})", false),
            "invalid length 4, expected 3 elements in sequence");
  // Only the buffered content path (false) keeps repeated members. So only this path can report a
  // duplicate field; the parsed-value path would not see the repeat.
  EXPECT_EQ(reread<EffectKind>(R"({"kind":"spawn_tasks","tasks":[],"tasks":[]})", false), "duplicate field `tasks`");
  EXPECT_EQ(reread<EffectKind>(R"({"kind":"spawn_tasks","kind":"spawn_tasks","tasks":[]})", false),
            "duplicate field `kind`");
  // A 256-byte token is taken.
  EXPECT_TRUE(read_launch_token(json::Json(std::string(256, 'x'))).ok());
}

// Across these effect kinds, an empty preempt reason is kept, but an empty archive preview is
// dropped while a non-empty one is written. original_size is a u64 and therefore must be a decimal
// string. An empty digest is refused by its scalar reader.
TEST(KernelEffect, PreemptPageOutLoadAndMilestone) {
  check_cases({
      {R"({"kind":"preempt_tasks","attempts":[],"reason":""})", R"({"attempts":[],"kind":"preempt_tasks","reason":""})"},
      {R"({"kind":"preempt_tasks","attempts":[{"task_id":"t","attempt_id":"a"}],"reason":"budget"})",
       R"({"attempts":[{"attempt_id":"a","task_id":"t"}],"kind":"preempt_tasks","reason":"budget"})"},
      {R"({"kind":"preempt_tasks","attempts":[]})", "missing field `reason`"},
      {R"({"kind":"preempt_tasks","attempts":[{"task_id":"t","attempt_id":"a","x":1}],"reason":""})",
       "unknown field `x`, expected `task_id` or `attempt_id`"},
      {R"({"kind":"preempt_tasks","attempts":[{"task_id":"t"}],"reason":""})", "missing field `attempt_id`"},
      {R"({"kind":"preempt_tasks","attempts":[{"task_id":5,"attempt_id":"a"}],"reason":""})",
       "wire scalar rejected: task id must be a branded string, got the number integer `5`"},
      {R"({"kind":"archive_page_out","handle_id":"h","payload":{"content":"","digest":"d","original_size":"0","preview":""}})",
       R"({"handle_id":"h","kind":"archive_page_out","payload":{"content":"","digest":"d","original_size":"0"}})"},
      {R"({"kind":"archive_page_out","handle_id":"h","payload":{"content":"abc","digest":"d","original_size":"3","preview":"a"}})",
       R"({"handle_id":"h","kind":"archive_page_out","payload":{"content":"abc","digest":"d","original_size":"3","preview":"a"}})"},
      {R"({"kind":"archive_page_out","handle_id":"h","payload":{"content":"","digest":"d","original_size":0}})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 0"},
      {R"({"kind":"archive_page_out","handle_id":"h","payload":{"content":"","digest":"","original_size":"0"}})",
       "wire scalar rejected: digest must not be empty"},
      {R"({"kind":"load_payload","handle_id":"h","payload_ref":"p"})", R"({"handle_id":"h","kind":"load_payload","payload_ref":"p"})"},
      {R"({"kind":"load_payload","handle_id":"h","payload_ref":"p","x":0})",
       "unknown field `x`, expected `handle_id` or `payload_ref`"},
      {R"({"kind":"evaluate_milestone","request":{"contract_id":"c","phase_id":"p"}})",
       R"({"kind":"evaluate_milestone","request":{"contract_id":"c","phase_id":"p"}})"},
      {R"({"kind":"evaluate_milestone","request":{"phase_id":"p"}})", "missing field `contract_id`"},
      {R"({"kind":"evaluate_milestone","request":{"contract_id":"c","phase_id":"p"},"x":1})",
       "unknown field `x`, expected `request`"},
  });
  // write_milestone_request_json likewise writes its "request" key into an open object supplied by
  // the caller.
  json::CompactWriter w;
  w.begin_object();
  write_milestone_request_json(w, {"c", "p"});
  w.end_object();
  EXPECT_EQ(w.take(), R"({"request":{"contract_id":"c","phase_id":"p"}})");
}

// In these cases, capabilities with both flags false are written as {}, while write true is kept.
// An empty description and empty evidence_refs are dropped from the canonical persist_memory text.
// A duplicated kinds list ["user","user"] keeps both entries in order. request_seq accepts
// 4294967295 and refuses 4294967296, so it is read as a u32. A null description is refused rather
// than read as absent.
TEST(KernelEffect, MemoryEffects) {
  const std::string binding = R"("binding":{"binding_id":"b","capabilities":{"read":false,"write":false}})";
  const std::string causation = R"("causation":{"kind":"provider_tool","provider_effect_id":"e","call_id":"c","task_id":"t"})";
  const std::string child = R"("causation":{"kind":"child_attempt","task_id":"t","attempt_id":"a","request_seq":)";
  check_cases({
      {R"({"kind":"persist_memory",)" + binding + R"(,"memory":{"name":"","kind":"user","content":"","description":"",)"
           R"("evidence_refs":[],"accepted_at_ms":"5",)" + causation + "}}",
       R"({"binding":{"binding_id":"b","capabilities":{}},"kind":"persist_memory","memory":{"accepted_at_ms":"5",)"
       R"("causation":{"call_id":"c","kind":"provider_tool","provider_effect_id":"e","task_id":"t"},"content":"","kind":"user","name":""}})"},
      {R"({"kind":"query_memory","binding":{"binding_id":"b","capabilities":{"write":true}},"query":{"accepted_at_ms":"5",)" +
           child + R"(4294967295}},"requested_k":0})",
       R"({"binding":{"binding_id":"b","capabilities":{"write":true}},"kind":"query_memory","query":{"accepted_at_ms":"5",)"
       R"("causation":{"attempt_id":"a","kind":"child_attempt","request_seq":4294967295,"task_id":"t"}},"requested_k":0})"},
      {R"({"kind":"query_memory",)" + binding + R"(,"query":{"text":"q","kinds":["user","user"],"accepted_at_ms":"5",)" +
           causation + R"(},"requested_k":3})",
       R"({"binding":{"binding_id":"b","capabilities":{}},"kind":"query_memory","query":{"accepted_at_ms":"5",)"
       R"("causation":{"call_id":"c","kind":"provider_tool","provider_effect_id":"e","task_id":"t"},"kinds":["user","user"],"text":"q"},"requested_k":3})"},
      {R"({"kind":"query_memory",)" + binding + R"(,"query":{"accepted_at_ms":"5",)" + child +
           R"(4294967296}},"requested_k":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"query_memory",)" + binding + R"(,"query":{"accepted_at_ms":"5",)" + causation + R"(},"requested_k":"5"})",
       "invalid type: string \"5\", expected u32"},
      {R"({"kind":"query_memory",)" + binding + R"(,"query":{"accepted_at_ms":"5",)" + causation + R"(},"requested_k":5.0})",
       "invalid type: floating point `5.0`, expected u32"},
      {R"({"kind":"query_memory",)" + binding + R"(,"query":{"accepted_at_ms":"5",)" + causation + R"(},"requested_k":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"query_memory",)" + binding + R"(,"query":{"text":""},"requested_k":1})", "missing field `accepted_at_ms`"},
      {R"({"kind":"query_memory",)" + binding + R"(,"query":{"accepted_at_ms":5},"requested_k":1})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 5"},
      {R"({"kind":"persist_memory",)" + binding + R"(,"memory":{"name":"n","kind":"user","content":"c","description":null,)"
           R"("accepted_at_ms":"5",)" + causation + "}}",
       "invalid type: null, expected a string"},
      {R"({"kind":"persist_memory","binding":{"binding_id":"b","capabilities":{},"x":1},"memory":{}})",
       "unknown field `x`, expected `binding_id` or `capabilities`"},
      {R"({"kind":"persist_memory",)" + binding + R"(,"memory":{"name":"n","kind":"user","content":"c","accepted_at_ms":"5",)"
           R"("causation":{"kind":"provider_tool","provider_effect_id":"e","call_id":"c","task_id":"t","x":1}}})",
       "unknown field `x`, expected one of `provider_effect_id`, `call_id`, `task_id`"},
      {R"({"kind":"persist_memory",)" + binding + R"(,"memory":{"name":"n","kind":"user","content":"c","accepted_at_ms":"5",)"
           R"("causation":{"kind":"provider_tool","provider_effect_id":"e","call_id":null,"task_id":"t"}}})",
       "wire scalar rejected: call id must be a branded string, got null"},
      {R"({"kind":"persist_memory",)" + binding + R"(,"memory":{"name":"n","kind":"user","content":"c","accepted_at_ms":"5",)"
           R"("causation":{"kind":"parent"}}})",
       "unknown variant `parent`, expected `provider_tool` or `child_attempt`"},
      {R"({"kind":"persist_memory",)" + binding + R"(,"memory":["n","user","c"]})",
       // the position of the first missing required member (the two defaulted ones take their defaults)
       "invalid length 5, expected struct CanonicalMemoryWrite with 7 elements"},
  });
}

// The fixture's cache_prefix is cleared so the candidate carries an explicit null. The loop checks
// that both written forms keep that null, carry the fixture's numbers, write an empty context
// object, and leave out "tools" while the list is empty. Each form must also read back equal and
// rewrite to the same canonical bytes.
TEST(KernelEffect, CallProvider) {
  context::CallProviderEffect payload;
  payload.context_candidate = ctxtest::sample_candidate();
  payload.context_candidate.cache_prefix.reset();
  KernelEffect e{wire::EffectId::parse("op:step:3:effect:0").value(), wire::InputId::parse("in").value(), payload};

  const std::string canon = canonical(write_kernel_effect_value(e));
  json::CompactWriter w;
  write_kernel_effect_json(w, e);
  const std::string compact = w.take();
  for (const std::string& text : {canon, compact}) {
    EXPECT_NE(text.find(R"("cache_prefix":null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("input_sequence":3,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("generation":7,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("context":{})"), std::string::npos) << text;
    EXPECT_EQ(text.find(R"("tools")"), std::string::npos) << text;
    auto back = read_kernel_effect(json::parse_value_text(text).value());
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, e);
    EXPECT_EQ(canonical(write_kernel_effect_value(*back)), canon);
  }
  // The compact text opens with the envelope in declaration order, then the kind, then
  // context_candidate as the first payload member.
  EXPECT_EQ(compact.find(R"({"effect_id":"op:step:3:effect:0","causation_input_id":"in","effect":{"kind":"call_provider","context_candidate":{)"), 0u);

  // The effect writers agree with the context formats' own writers of the payload.
  json::Json ref = json::Json::object();
  // The reference value is built with the context formats' own writer, with the kind added by
  // hand, so the effect writer must produce the same members.
  ref.set("kind", json::Json("call_provider"));
  context::call_provider_effect_to_json(ref, payload);
  EXPECT_EQ(canonical(ref), canonical(write_effect_kind(payload)));
  json::CompactWriter cw;
  cw.begin_object();
  cw.key("kind");
  cw.string("call_provider");
  context::write_call_provider_effect_json(cw, payload);
  cw.end_object();
  EXPECT_EQ(cw.take(), json::to_compact(EffectKind{payload}));

  // The single-field writers are compared one by one against the matching members of the
  // whole-candidate value. signals and system sit inside "state" there, hence the nested lookups.
  json::Json fields = json::Json::object();
  write_context_state_field(fields, payload.context_candidate.state);
  write_cache_prefix_field(fields, std::nullopt);
  write_context_selections_field(fields, payload.context_candidate.selections);
  write_fingerprint_list_field(fields, "signals", payload.context_candidate.state.signals);
  write_context_entry_refs_field(fields, "system", payload.context_candidate.state.system);
  const json::Json candidate_value = context::context_candidate_to_json(payload.context_candidate);
  for (const char* key : {"state", "cache_prefix", "selections"}) EXPECT_EQ(*fields.get(key), *candidate_value.get(key)) << key;
  EXPECT_EQ(*fields.get("signals"), *candidate_value.get("state")->get("signals"));
  EXPECT_EQ(*fields.get("system"), *candidate_value.get("state")->get("system"));
  // Called directly, these writers emit an empty context and an empty tools array. Within the
  // effect text above, the empty tools list is left out instead.
  json::CompactWriter pw;
  pw.begin_object();
  write_provider_context_json(pw, payload.context);
  write_tool_schemas_json(pw, {});
  pw.end_object();
  EXPECT_EQ(pw.take(), R"({"context":{},"tools":[]})");

  // With tools; without "context".
  payload.tools = {ToolSchema{"search", "", json::Json()}};
  // A schema with an empty description and null parameters is written as just its name.
  EXPECT_NE(canonical(write_effect_kind(payload)).find(R"("tools":[{"name":"search"}])"), std::string::npos);
  json::Json v = write_effect_kind(payload);
  v.as_object().erase(v.as_object().begin());  // "context" sorts first
  // With the context member removed, the effect kind no longer reads and names the missing field.
  EXPECT_EQ(read_effect_kind(v).error().to_string(), "missing field `context`");
}

// write_pending_effects_json orders effects by the numeric step and then the effect number parsed
// from each id. So step 9 comes before 10, although "10" sorts first bytewise. An id whose step
// does not parse, like "x", takes the maximum and goes last.
TEST(KernelEffect, PendingEffectsOrder) {
  auto effect = [](std::string id) {
    return KernelEffect{wire::EffectId::parse(std::move(id)).value(), wire::InputId::parse("i").value(), ExecuteToolsEffect{}};
  };
  std::vector<KernelEffect> pending = {effect("op:step:10:effect:0"), effect("op:step:9:effect:1"), effect("op:step:x:effect:0"),
                                       effect("op:step:9:effect:0")};
  const std::string text = write_pending_effects_json(pending);
  const auto at = [&](std::string_view id) { return text.find(id); };
  EXPECT_LT(at("op:step:9:effect:0"), at("op:step:9:effect:1"));
  EXPECT_LT(at("op:step:9:effect:1"), at("op:step:10:effect:0"));
  EXPECT_LT(at("op:step:10:effect:0"), at("op:step:x:effect:0"));
  // An empty list writes as "[]". A single effect is written in compact envelope order, even when
  // its id has no step to parse.
  EXPECT_EQ(write_pending_effects_json({}), "[]");
  EXPECT_EQ(write_pending_effects_json(std::vector<KernelEffect>{effect("a")}),
            R"([{"effect_id":"a","causation_input_id":"i","effect":{"kind":"execute_tools","calls":[]}}])");

  // Expected parsed pair for each id. The numbers follow the last ":step:" and ":effect:", and a
  // leading '+' is accepted. A missing, non-numeric, negative or overflowing number becomes kMax:
  // 18446744073709551616 is 2^64 and overflows, while 18446744073709551615 is kMax itself.
  struct Key { std::string_view id; std::uint64_t step, effect; };
  constexpr std::uint64_t kMax = 18446744073709551615ull;
  const Key keys[] = {
      {"op:step:7:effect:2", 7, 2},
      {"op:step:+7:effect:+2", 7, 2},
      {"a:step:1:b:step:7:effect:2", 7, 2},  // the last ":step:" counts
      {"op:step:7", 7, kMax},
      {"op:step:7:effect:x", 7, kMax},
      {"op:step::effect:+", kMax, kMax},
      {"op:step:18446744073709551616:effect:18446744073709551615", kMax, kMax},
      {"op:step:-1:effect:0", kMax, 0},
  };
  for (const auto& k : keys) {
    auto key = effect_id_sort_key(k.id);
    EXPECT_EQ(key.step, k.step) << k.id;
    EXPECT_EQ(key.effect, k.effect) << k.id;
  }
  // When the parsed keys tie (both 7 and kMax here), the ids are compared as text, so "x" sorts
  // before "y". "b" and "ba" both parse to (kMax, kMax), and the shorter prefix sorts first.
  EXPECT_TRUE(compare_effect_ids("op:step:7:effect:x", "op:step:7:effect:y") < 0);
  EXPECT_TRUE(compare_effect_ids("b", "ba") < 0);
  // derive_effect_id builds the id as "<operation>:step:<step>:effect:<index>". This is the same
  // shape that effect_id_sort_key parses back to (7, 2).
  EXPECT_EQ(derive_effect_id(wire::OperationId::parse("op").value(), 7, 2)->text(), "op:step:7:effect:2");
}

}  // namespace
}  // namespace tc::effect::kernel_effect_test
