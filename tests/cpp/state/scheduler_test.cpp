// The scheduler member of the logical state: its written form, the task control block
// with its members' defaults and refusals, channels, mailboxes and objects, queued signals,
// the milestone and the entropy watch.
#include <gtest/gtest.h>

#include <string>

#include "runtime/kernel/wire/state/scheduler_state.hpp"
#include "state/helpers.hpp"

namespace tc::state::scheduler_test {
namespace {

using state_test::Case;
using state_test::check_cases;
using state_test::parse;
using state_test::read_shown;

// A default state writes every member that is always present, with empty lists, null optionals and
// zero counters. The expected text lists its keys in alphabetical order. No channels or objects
// key appears, and total_tokens, a u64, is written as the decimal string "0".
TEST(SchedulerState, EmptyListsAndLeftOutChannelsAndObjects) {
  SchedulerState s;
  const std::string written = state_test::canonical(write_scheduler_state(s));
  EXPECT_EQ(written,
            R"({"advertised_tool_ids":null,"attempts":[],"entropy":{"disarmed":false,"last_alert_turn":null,)"
            R"("rollbacks_pending":0,"window":[]},"milestone":null,"queued_signals":[],"rounds_completed":0,)"
            R"("run_spec":null,"signal_dedupe_keys":[],"started_at_ms":null,"subagents_spawned":0,"tasks":[],)"
            R"("total_tokens":"0","turn":0,"wall_budget_ms":null,"workflow":null})");
  // Reading the written text back must give a state equal to the default, so the written form
  // loses nothing that the default state holds.
  EXPECT_EQ(*read_scheduler_state(parse(written)), s);
  // Each case pairs an input with either its expected written form after reading or its expected
  // refusal text. Explicit empty channels and objects are accepted and left out again.
  // rounds_completed is required. turn, a u32, must be a JSON number, while total_tokens, a u64,
  // must be a decimal string. A list may be absent but not null. A 5-element array is refused, and
  // the refusal names the full array form of 42 elements.
  check_cases<SchedulerState>({
      {R"({"turn":1,"total_tokens":"2","rounds_completed":3,"subagents_spawned":4,"channels":[],"objects":[]})",
       R"({"advertised_tool_ids":null,"attempts":[],"entropy":{"disarmed":false,"last_alert_turn":null,)"
       R"("rollbacks_pending":0,"window":[]},"milestone":null,"queued_signals":[],"rounds_completed":3,)"
       R"("run_spec":null,"signal_dedupe_keys":[],"started_at_ms":null,"subagents_spawned":4,"tasks":[],)"
       R"("total_tokens":"2","turn":1,"wall_budget_ms":null,"workflow":null})"},
      {R"({"turn":1,"total_tokens":"2","subagents_spawned":4})", "missing field `rounds_completed`"},
      {R"({"turn":"1","total_tokens":"2","rounds_completed":3,"subagents_spawned":4})", "invalid type: string \"1\", expected u32"},
      {R"({"turn":1,"total_tokens":2,"rounds_completed":3,"subagents_spawned":4})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 2"},
      {R"({"turn":1,"total_tokens":"2","rounds_completed":3,"subagents_spawned":4,"tasks":null})",
       "invalid type: null, expected a sequence"},
      {R"([null,null,1,"2",3])", "invalid length 5, expected struct SchedulerState with 42 elements"},
  });
}

// The transition's counters and hand-offs are written only when they left their defaults.
TEST(SchedulerState, TransitionMembersAreWrittenOnlyWhenSet) {
  // Every member set here leaves its default, so each must show up in the written text. The
  // pending call c1 is also the call that the pending approval gates.
  SchedulerState s;
  s.plain.prompts_rendered = 2;
  s.plain.output_resumes = 1;
  s.plain.criteria_gate_spent = true;
  s.plain.repeat_signature = "search";
  s.plain.repeat_count = 3;
  s.plain.pending_tool_calls = std::vector<ToolCall>{ToolCall{wire::CallId::parse("c1").value(), "search", json::Json::object()}};
  s.plain.pending_approval = PendingApprovalState{*s.plain.pending_tool_calls, {GatedCallState{"c1", "risky"}}};
  // The first value of the checkpoint, 4, is the one that shows up as history_len in the written
  // text.
  s.rollback_checkpoint = RollbackCheckpointState{4, 5, {}};
  s.held_tool_results = {HeldToolResultState{wire::CallId::parse("c2").value(), "permission denied: no", true, "denied"}};
  s.plain.pending_pace_decision = effect::PaceDecision{effect::PaceAction::Sleep, 500, "later", std::nullopt};
  const std::string written = state_test::canonical(write_scheduler_state(s));
  // prompts_rendered is written as the string "2" and delay_ms as "500", which matches the u64
  // decimal-string rule. output_resumes and repeat_count are written as plain numbers. The pace
  // decision's empty fourth member is left out, so the reason key closes that object.
  for (const char* key : {R"("prompts_rendered":"2")", R"("output_resumes":1)", R"("criteria_gate_spent":true)",
                          R"("repeat_count":3)", R"("gated":[{"call_id":"c1","reason":"risky"}])",
                          R"("history_len":4)",
                          R"("held_tool_results":[{"call_id":"c2","failure_class":"denied","is_error":true,"text":"permission denied: no"}])",
                          R"("pending_pace_decision":{"action":"sleep","delay_ms":"500","reason":"later"})"})
    EXPECT_NE(written.find(key), std::string::npos) << key << " in " << written;
  // These members are never set in this test, so they stay at their defaults and none of their
  // keys may appear.
  for (const char* key : {"output_limit_hit", "overflow_recoveries", "pending_termination", "dynamic_workflow_open"})
    EXPECT_EQ(written.find(key), std::string::npos) << key;
  // The state with every transition member set must read back equal, so writing only the keys that
  // left their defaults loses nothing.
  EXPECT_EQ(*read_scheduler_state(parse(written)), s);
  // read_shown returns the refusal text. Only its opening is compared, and it matches the
  // wire-scalar refusals that other cases spell out in full.
  EXPECT_EQ(read_shown<SchedulerState>(R"({"prompts_rendered":"x"})").substr(0, 7), "wire sc");  // refused, not defaulted
}

// A page-out in flight, those queued behind it and the request it holds back are written
// only while there is one.
TEST(SchedulerState, PageOutIsWrittenOnlyWhileInFlight) {
  // This text is written before any page-out is set, and it is checked at the end of the test.
  SchedulerState s;
  const std::string without = state_test::canonical(write_scheduler_state(s));
  // The active page-out holds one archived user message with an inline body, tier durable, no
  // summary, turn 2 and the auto-compact action.
  s.active_host_effect = PageOutState{{ArchivedMessageState{"user", InlineMessageBody{"hi", std::nullopt, false}, {}}},
                                      "durable", std::nullopt, 2, context::CompactionAction::AutoCompact};
  // A second page-out waits behind the active one. It has no messages, a gist summary and the
  // context-collapse action.
  s.deferred_host_effects = {PageOutState{{}, "semantic", "gist", 3, context::CompactionAction::ContextCollapse}};
  sched::LoopResult ended;
  ended.termination = LoopTermination::ContextOverflow;
  // The held continuation is a terminal loop result whose termination is ContextOverflow.
  s.host_effect_continuation = HeldTerminalState{ended};
  const std::string written = state_test::canonical(write_scheduler_state(s));
  // active_host_effect sorts before advertised_tool_ids, so the text before that key is exactly
  // the page-out. The inline body writes tool_call_id as null, and summary is written as null
  // rather than left out.
  EXPECT_EQ(written.substr(0, written.find(R"("advertised_tool_ids")")),
            R"({"active_host_effect":{"action":"auto_compact","messages":[{"body":{"form":"inline","is_error":false,)"
            R"("text":"hi","tool_call_id":null},"role":"user","tool_calls":[]}],"summary":null,"tier":"durable","turn":2},)");
  // Both keys must appear in the written text, and the continuation is tagged with kind terminal.
  for (const char* key : {R"("deferred_host_effects":[{"action":"context_collapse","messages":[],"summary":"gist",)",
                          R"("host_effect_continuation":{"kind":"terminal","result":{"final_message":null,)"})
    EXPECT_NE(written.find(key), std::string::npos) << key << " in " << written;
  EXPECT_EQ(*read_scheduler_state(parse(written)), s);
  // The other two held-request kinds, a provider call and awaiting resume, must also read back
  // equal to what was written.
  for (const HeldRequestState& held : {HeldRequestState{HeldProviderCallState{}}, HeldRequestState{HeldAwaitingResumeState{}}}) {
    s.host_effect_continuation = held;
    EXPECT_EQ(*read_scheduler_state(parse(state_test::canonical(write_scheduler_state(s)))), s);
  }
  // With no page-out in flight, no key containing host_effect is written at all.
  EXPECT_EQ(without.find("host_effect"), std::string::npos);
  // An unknown continuation kind is refused, and so is an unknown compaction action. Each refusal
  // lists the names that are accepted.
  check_cases<SchedulerState>({
      {R"({"turn":0,"total_tokens":"0","rounds_completed":0,"subagents_spawned":0,"host_effect_continuation":{"kind":"execute_tools"}})",
       "unknown variant `execute_tools`, expected one of `call_provider`, `terminal`, `awaiting_resume`"},
      {R"({"turn":0,"total_tokens":"0","rounds_completed":0,"subagents_spawned":0,"active_host_effect":)"
       R"({"messages":[],"tier":"durable","turn":1,"action":"squash"}})",
       "unknown variant `squash`, expected one of `none`, `snip_compact`, `micro_compact`, `context_collapse`, `auto_compact`"},
  });
}

TEST(TaskControlState, DefaultsAndRefusals) {
  // The object form needs only these four members. The remaining members take their defaults, so
  // the result must equal a default record with only task_id and lifecycle set.
  auto minimal = read_task_control_state(parse(R"([{"task_id":"root","lifecycle":"running","tokens_used":"0","turns_used":0}])"));
  ASSERT_TRUE(minimal.ok()) << minimal.error().to_string();
  TaskControlState expected;
  expected.task_id = wire::TaskId::parse("root").value();
  expected.lifecycle = "running";
  EXPECT_EQ(minimal->at(0), expected);
  // The default record writes nine keys, with tokens_used as a string. Members such as
  // supervision, mailbox and budget_grant do not appear while they hold their defaults.
  EXPECT_EQ(state_test::canonical(json::to_value(expected)),
            R"({"capability_ids":[],"child_budget_remaining":null,"lifecycle":"running","parent_task_id":null,)"
            R"("process":null,"task_id":"root","termination":null,"tokens_used":"0","turns_used":0})");
  // An 11-element array is refused, yet a 13-element array is accepted although the full form has
  // 16 elements. In that array, "12" at position 12 becomes tokens_used and 3 at position 13
  // becomes turns_used. runnable_cause takes no value. supervision and mailbox may be absent but
  // not null. The budget grant fills every limit it is not given with null and drops its unknown
  // note. process refuses unknown members.
  check_cases<TaskControlState>({
      {R"(["root", null, "ready"])", "invalid length 11, expected struct TaskControlState with 16 elements"},
      {R"(["root", null, "ready", "nested_task", null, null, [], [], null, {"child_failure": "propagate", "cancel_children_on_exit": true}, [], "12", 3])",
       R"({"capability_ids":[],"child_budget_remaining":null,"lifecycle":"ready","parent_task_id":null,"process":null,)"
       R"("task_id":"root","termination":null,"tokens_used":"12","turns_used":3})"},
      {R"({"task_id":"root","lifecycle":"ready","tokens_used":"0"})", "missing field `turns_used`"},
      {R"({"task_id":"root","lifecycle":"ready","tokens_used":"0","turns_used":"0"})",
       "invalid type: string \"0\", expected u32"},
      {R"({"task_id":"root","lifecycle":"ready","tokens_used":"0","turns_used":0,"runnable_cause":{"timer_waiter":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"task_id":"root","lifecycle":"ready","tokens_used":"0","turns_used":0,"supervision":null})",
       "invalid type: null, expected struct SupervisionPolicy"},
      {R"({"task_id":"root","lifecycle":"ready","tokens_used":"0","turns_used":0,"supervision":["retry", null]})",
       "invalid length 2, expected struct SupervisionPolicy with 3 elements"},
      {R"({"task_id":"root","lifecycle":"ready","tokens_used":"0","turns_used":0,"mailbox":null})",
       "invalid type: null, expected struct Mailbox"},
      {R"({"task_id":"root","lifecycle":"ready","tokens_used":"0","turns_used":0,"budget_grant":)"
       R"({"parent":"root","child":"t1","reserved":{"tokens":5000},"consumed":{},"returned":{},"settled":true,"note":"x"}})",
       R"({"budget_grant":{"child":"t1","consumed":{"child_tasks":null,"concurrent_children":null,"cost_microunits":null,)"
       R"("memory_writes":null,"object_bytes":null,"tokens":null,"tool_calls":null,"turns":null,"wall_ms":null},)"
       R"("parent":"root","reserved":{"child_tasks":null,"concurrent_children":null,"cost_microunits":null,)"
       R"("memory_writes":null,"object_bytes":null,"tokens":5000,"tool_calls":null,"turns":null,"wall_ms":null},)"
       R"("returned":{"child_tasks":null,"concurrent_children":null,"cost_microunits":null,"memory_writes":null,)"
       R"("object_bytes":null,"tokens":null,"tool_calls":null,"turns":null,"wall_ms":null},"settled":true},)"
       R"("capability_ids":[],"child_budget_remaining":null,"lifecycle":"ready","parent_task_id":null,"process":null,)"
       R"("task_id":"root","termination":null,"tokens_used":"0","turns_used":0})"},
      {R"({"task_id":"root","lifecycle":"ready","tokens_used":"0","turns_used":0,"process":{"role":"plan","isolation":"shared","context_inheritance":"none","agent_id":"a"}})",
       "unknown field `agent_id`, expected one of `role`, `isolation`, `context_inheritance`, `join_result`"},
  });
}

TEST(TaskWaitSet, ConditionsReadAsTaggedContent) {
  // Conditions are tagged by kind. In object form an unknown member such as note is dropped.
  // deadline_ms must be a decimal string. In array form the first element names the variant:
  // effect needs one more element, child takes exactly one task id, and children needs task_ids.
  // satisfied may be absent but not null.
  check_cases<sched::TaskWaitSetState>({
      {R"({"mode":"all","conditions":[{"deadline_ms":"90000","kind":"timer","note":1}]})",
       R"({"conditions":[{"deadline_ms":"90000","kind":"timer"}],"mode":"all"})"},
      {R"({"mode":"all","conditions":[{"kind":"timer","deadline_ms":90000}]})",
       "wire scalar rejected: u64 must be a decimal string, got the JSON number 90000"},
      {R"({"mode":"any","conditions":[["effect"]]})",
       "invalid length 0, expected struct variant TaskWaitConditionState::Effect with 1 element"},
      {R"({"mode":"any","conditions":[["child","t1","t2"]]})", "invalid length 2, expected 1 element in sequence"},
      {R"({"mode":"any","conditions":[{"kind":"children","task_id":"t1"}]})", "missing field `task_ids`"},
      {R"({"mode":"any","conditions":[],"satisfied":null})", "invalid type: null, expected a sequence"},
      {R"(["all"])", "invalid length 1, expected struct TaskWaitSetState with 3 elements"},
  });
}

TEST(ChannelsAndObjects, FormsAndRefusals) {
  // msg is an unclosed message object, so each case can add members to it before closing it.
  const std::string msg = R"({"id":"m","from":"a","to":"b","kind":"k","payload_handle":1,"priority":"low","timestamp":0)";
  // seen is written sorted and without duplicates, so ["b","a","b"] becomes ["a","b"], while
  // seen_order keeps the order it was given. A capacity of -1 does not fit usize. A message with
  // expires_at 0 keeps that key.
  check_cases<Mailbox>({
      {R"({"queue":[],"seen":["b","a","b"],"seen_order":["b","a"],"capacity":64})",
       R"({"capacity":64,"queue":[],"seen":["a","b"],"seen_order":["b","a"]})"},
      {R"({"queue":[],"capacity":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"queue":[)" + msg + R"(,"expires_at":0}],"capacity":1})",
       R"({"capacity":1,"queue":[{"expires_at":0,"from":"a","id":"m","kind":"k","payload_handle":1,"priority":"low",)"
       R"("timestamp":0,"to":"b"}],"seen":[],"seen_order":[]})"},
  });
  // cursors must be a map, so the empty array given here is refused.
  check_cases<sched::Channel>({
      {R"({"subscribers":[],"buffer":[],"capacity":4,"cursors":[]})", "invalid type: sequence, expected a map"},
  });
  // The custom kind must carry a value, as in {"custom":"mine"}. An unknown member x is dropped,
  // and a missing payload_ref is written as null.
  check_cases<ObjectDescriptor>({
      {R"({"id":1,"kind":"custom","owner":"o","digest":"d","size":1,"residency":"resident","version":1})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"id":1,"kind":{"custom":"mine"},"owner":"o","digest":"d","size":1,"residency":"resident","version":1,"x":0})",
       R"({"digest":"d","id":1,"kind":{"custom":"mine"},"owner":"o","payload_ref":null,"residency":"resident","size":1,"version":1})"},
  });
  // A message without expiry has no expires_at; an object without preview has no preview.
  sched::MailboxMessage m;
  // expires_at and preview are left out when empty, while payload_ref is written as an explicit
  // null.
  EXPECT_EQ(json::to_value(m).get("expires_at"), nullptr);
  ObjectDescriptor o;
  EXPECT_EQ(json::to_value(o).get("preview"), nullptr);
  EXPECT_TRUE(json::to_value(o).get("payload_ref")->is_null());
}

TEST(SignalsMilestoneEntropy, Refusals) {
  // The signal record has 14 elements in full. This 12-element array is refused, while the
  // 13-element array below is accepted.
  const std::string twelve = R"(["s","cron","event","low","sum",null,null,null,null,0,null,"5"])";
  EXPECT_EQ(sched::read_queued_signal_list(parse("[" + twelve + "]")).error().to_string(),
            "invalid length 12, expected struct QueuedSignalState with 14 elements");
  auto thirteen = sched::read_queued_signal_list(parse(R"([["s","cron","event","low","sum",{"a":[1]},null,null,null,0,null,"5",true]])"));
  ASSERT_TRUE(thirteen.ok()) << thirteen.error().to_string();
  // The payload at position six survives the read unchanged as the object {"a":[1]}.
  EXPECT_EQ(state_test::canonical(thirteen->at(0).signal_plain.payload), R"({"a":[1]})");
  // A 1-element array is refused against the full 4 elements. From the object form, blocked_count
  // defaults to 0 and phase_id to null. An explicit null blocked_count is refused.
  check_cases<sched::MilestoneState>({
      {R"(["c1"])", "invalid length 2, expected struct MilestoneState with 4 elements"},
      {R"({"contract_id":"c1","complete":false})", R"({"blocked_count":0,"complete":false,"contract_id":"c1","phase_id":null})"},
      {R"({"contract_id":"c1","complete":true,"blocked_count":null})", "invalid type: null, expected u32"},
  });
  // A 2-element array is refused, while 3 elements are enough. The window entry [1,3,0] reads
  // positionally as errored_results 1, total_results 3 and rollbacks 0. A null window is refused,
  // and 4294967296, which is 2^32, overflows u32.
  check_cases<EntropyState>({
      {"[[], 0]", "invalid length 2, expected struct EntropyState with 4 elements"},
      {"[[[1, 3, 0]], 0, false]", R"({"disarmed":false,"last_alert_turn":null,"rollbacks_pending":0,)"
                                   R"("window":[{"errored_results":1,"rollbacks":0,"total_results":3}]})"},
      {R"({"window":null,"rollbacks_pending":0,"disarmed":false})", "invalid type: null, expected a sequence"},
      {R"({"rollbacks_pending":4294967296,"disarmed":false})", "invalid value: integer `4294967296`, expected u32"},
  });
  // A JSON null given as the whole record is refused with the struct's name.
  EXPECT_EQ(read_entropy_state(json::Json()).error().to_string(), "invalid type: null, expected struct EntropyState");
}

}  // namespace
}  // namespace tc::state::scheduler_test
