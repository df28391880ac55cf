// The context VM member of the logical state: its written form, the task state, payload
// handles and loads, knowledge slots and stored messages with their three body forms, and
// the token measurements with their sources.
#include <gtest/gtest.h>

#include <string>

#include "runtime/kernel/wire/state/context_vm.hpp"
#include "state/helpers.hpp"

namespace tc::state::context_vm_test {
namespace {

using state_test::Case;
using state_test::check_cases;
using state_test::parse;
using state_test::read_shown;

// The minimal object holds five members, with the u64 last_activity_ms written as the decimal
// string "5". It must read back equal to a default state whose last_activity_ms is 5, so every
// other member takes its default.
constexpr const char* kMinimal =
    R"({"next_handle_id":0,"task_state":{},"partition_tokens":{"system":0,"knowledge":0,"history":0},)"
    R"("history_len":0,"last_activity_ms":"5"})";

// Even an empty state writes 18 keys. An unset optional such as last_compact_ms is written as
// null, and the task state is written with all twelve of its members.
TEST(ContextVmState, EmptyContextWritesEighteenKeysAndMinimalObjectReads) {
  ContextVmState empty;
  empty.plain.last_activity_ms = 5;
  json::Json v = write_context_vm_state(empty);
  EXPECT_EQ(v.as_object().size(), 18u);
  EXPECT_TRUE(v.get("last_compact_ms")->is_null());
  EXPECT_EQ(v.get("last_activity_ms")->as_string(), "5");
  EXPECT_EQ(state_test::canonical(*v.get("task_state")),
            R"({"blocked_on":[],"compression_log":[],"compression_log_dropped":"0","criteria":[],"current_step":null,)"
            R"("directives":[],"goal":"","plan":[],"preserved_refs":[],"progress":"","recent_actions":[],"scratchpad":""})");
  auto back = read_context_vm_state(parse(kMinimal));
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, empty);
}

// Each case pairs an input with the expected reader error. last_activity_ms must be a decimal
// string, while state_generation and a handle's handle_id take JSON numbers, and the handle_id of
// a pending load must be a string. The array form needs 21 elements, so lengths of 6 and 22 are
// both refused.
TEST(ContextVmState, RequiredMembersAndScalarForms) {
  check_cases<ContextVmState>({
      {R"({"task_state":{},"partition_tokens":{"system":0,"knowledge":0,"history":0},"history_len":0,"last_activity_ms":"5"})",
       "missing field `next_handle_id`"},
      {R"({"next_handle_id":0,"task_state":{},"partition_tokens":{"system":0,"history":0},"history_len":0,"last_activity_ms":"5"})",
       "missing field `knowledge`"},
      {R"({"next_handle_id":0,"task_state":{},"partition_tokens":[0,0,0],"history_len":0,"last_activity_ms":5})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 5"},
      {R"({"state_generation":"1"})", "invalid type: string \"1\", expected u64"},
      {R"({"handles":[{"handle_id":"1","kind":"tool_result","residency":"resident","tokens":1}]})",
       "invalid type: string \"1\", expected u32"},
      {R"({"pending_payload_loads":[{"effect_id":"e","handle_id":3,"digest":"d"}]})",
       "invalid type: integer `3`, expected a string"},
      {R"({"system_measurements":[{"fingerprint":"f","tokens":1,"source":{"kind":"heuristic"},"confidence":"sure"}]})",
       "unknown variant `sure`, expected one of `exact`, `high_confidence`, `low_confidence`"},
      {"[0,[],[],0,false,[]]", "invalid length 6, expected struct ContextVmState with 21 elements"},
      {"[0,[],[],0,false,[],0,[],[],[],[],[],{},[0,0,0],0,0,\"1\",null,null,0,[],null]",
       "invalid length 22, expected fewer elements in array"},
  });
  // A paged-out handle without its ref passes this reader; the restore refuses it.
  auto r = read_shown<HandleState>(R"({"handle_id":1,"kind":"tool_result","residency":"paged_out","tokens":2})");
  // The optional members of the handle that were left out are written back as null.
  EXPECT_EQ(r, R"({"digest":null,"handle_id":1,"kind":"tool_result","original_size":null,"payload_ref":null,)"
               R"("residency":"paged_out","source":null,"tokens":2})");
}

// current_step is a u32, so 4294967296 (2^32) is one past its range. compression_log_dropped is a
// u64 and must be a decimal string. Plan entries require done and refuse unknown fields. An array
// of 13 elements is one more than the twelve members.
TEST(LogicalTaskState, ScalarForms) {
  check_cases<LogicalTaskState>({
      {R"({"current_step":"3"})", "invalid type: string \"3\", expected u32"},
      {R"({"current_step":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"compression_log_dropped":2})", "wire scalar rejected: u64 must be a decimal string, got the JSON number 2"},
      {R"({"goal":null})", "invalid type: null, expected a string"},
      {R"({"plan":[{"label":"a"}]})", "missing field `done`"},
      {R"({"plan":[{"label":"a","done":true,"x":1}]})", "unknown field `x`, expected `label` or `done`"},
      {R"(["",[],[],null,"","",[],[],[],[],[],"0",1])", "invalid length 13, expected fewer elements in array"},
  });
  // Plan entries may also be given as [label, done] arrays.
  auto t = read_logical_task_state(parse(R"({"current_step":9,"plan":[["a",false]],"compression_log_dropped":"2"})"));
  ASSERT_TRUE(t.ok()) << t.error().to_string();
  EXPECT_EQ(t->current_step, 9u);
  EXPECT_EQ(t->compression_log_dropped, 2u);
  // An empty array reads as the default state, so trailing members may be left out of the array
  // form.
  EXPECT_EQ(*read_logical_task_state(parse("[]")), LogicalTaskState{});
}

// When a case's second string is JSON, the input is read and compared in its canonical written
// form. An inline body gains is_error false and a null tool_call_id, and an empty tool_calls list
// is added. Partition names are lowercase only. The arguments of a tool call must be a string, not
// a map.
TEST(StoredMessages, BodiesSlotsAndToolCalls) {
  check_cases<StoredMessageState>({
      {R"({"partition":"history","role":"tool","body":{"form":"inline","text":"hi"},"tokens":2})",
       R"({"body":{"form":"inline","is_error":false,"text":"hi","tool_call_id":null},"partition":"history",)"
       R"("role":"tool","tokens":2,"tool_calls":[]})"},
      {R"({"partition":"history","role":"tool","body":{"form":"reference","handle_id":"1","digest":"d","preview":"p"},"tokens":2})",
       "invalid type: string \"1\", expected u32"},
      {R"({"partition":"history","role":"user","body":{"form":"structured"},"tokens":2})",
       R"({"body":{"form":"structured"},"partition":"history","role":"user","tokens":2,"tool_calls":[]})"},
      {R"({"partition":"History","role":"user","body":{"form":"structured"},"tokens":2})",
       "unknown variant `History`, expected `system` or `history`"},
      {R"(["history","user",{"form":"structured"}])", "invalid length 4, expected struct StoredMessageState with 5 elements"},
      {R"(["history","user",{"form":"structured"},[]])", "invalid length 4, expected struct StoredMessageState with 5 elements"},
      {R"({"partition":"system","role":"user","body":{"text":"x"},"tokens":1})", "missing field `form`"},
      {R"({"partition":"system","role":"user","body":["inline","x",null,false,1],"tokens":1})",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"partition":"system","role":"user","body":{"form":"inline","text":"x"},"tokens":1,)"
       R"("tool_calls":[{"call_id":"c","name":"n","arguments":{}}]})",
       "invalid type: map, expected a string"},
  });
  // The list reader accepts only a sequence.
  EXPECT_EQ(read_stored_messages(parse("{}")).error().to_string(), "invalid type: map, expected a sequence");

  const std::string body = R"("body":{"form":"inline","text":"k"})";
  // A knowledge slot requires role and evict_at_boundary. Its key and last_used_step default to
  // null and use_count to 0. Unknown fields are refused with the full member list, and the array
  // form needs 10 elements.
  check_cases<KnowledgeSlotState>({
      {R"({"role":"user",)" + body + R"(,"tokens":1,"pinned":false,"evict_at_boundary":true})",
       R"({"body":{"form":"inline","is_error":false,"text":"k","tool_call_id":null},"evict_at_boundary":true,)"
       R"("key":null,"last_used_step":null,"pinned":false,"role":"user","tokens":1,"tool_calls":[],"use_count":0})"},
      {R"({"role":"user",)" + body + R"(,"tokens":1,"pinned":false})", "missing field `evict_at_boundary`"},
      {R"({)" + body + R"(,"tokens":1,"evict_at_boundary":false})", "missing field `role`"},
      {R"({"role":"user",)" + body + R"(,"tokens":1,"pinned":false,"evict_at_boundary":true,"pending":null,"extra":1})",
       "unknown field `extra`, expected one of `key`, `role`, `body`, `tokens`, `pinned`, `evict_at_boundary`, "
       "`tool_calls`, `pending`, `use_count`, `last_used_step`"},
      {R"(["k","user",{"form":"structured"},1,true])",
       "invalid length 5, expected struct KnowledgeSlotState with 10 elements"},
  });
  // A slot with a pending message writes it; null reads as none.
  KnowledgeSlotState slot{{"k", 1, true, false, 2, 7}, "user", InlineMessageBody{"t", {}, false}, {}, {}};
  // With no pending message, the key is left out of the written object entirely rather than
  // written as null.
  json::Json written = json::to_value(slot);
  EXPECT_EQ(written.get("pending"), nullptr);
  // The pending message here uses the structured body with a single durable tool result, and the
  // round trip must keep it.
  slot.pending = StoredMessageState{StoredMessagePartition::System, "system",
                                    StructuredMessageBody{{}, {DurableToolResult{"c", true, {}}}}, {}, 3};
  state_test::expect_round_trip(slot);
  EXPECT_EQ(state_test::canonical(*json::to_value(slot).get("pending")->get("body")),
            R"({"durable_tool_results":[{"blocks":[],"call_id":"c","is_error":true}],"form":"structured"})");
}

// Unknown members inside a source, such as note, are dropped, and a confidence written as
// {"exact":null} is written back as "exact". host_provided takes no fields, local_exact takes one,
// native needs provider, and heuristic confidence variants must be unit.
TEST(TokenMeasurement, SourcesAndConfidences) {
  check_cases<TokenMeasurement>({
      {R"({"fingerprint":"f","tokens":1,"source":{"kind":"native","provider":"p","note":1},"confidence":{"exact":null}})",
       R"({"confidence":"exact","fingerprint":"f","source":{"kind":"native","provider":"p"},"tokens":1})"},
      {R"(["f",1,["host_provided",null],"exact"])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["f",1,["local_exact"],"exact"])",
       "invalid length 0, expected struct variant MeasurementSource::LocalExact with 1 element"},
      {R"(["f",1,{"provider":"p"},"exact"])", "missing field `kind`"},
      {R"(["f",1,{"kind":"native"},{"exact":true}])", "missing field `provider`"},
      {R"(["f",1,{"kind":"heuristic"},{"exact":true}])", "invalid type: boolean `true`, expected unit"},
  });
}

}  // namespace
}  // namespace tc::state::context_vm_test
