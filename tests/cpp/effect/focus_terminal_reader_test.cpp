// The readers of the transition state's lifecycle, root kind, focus and terminal from a
// parsed JSON value, and the terminal's compact text for the host.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "effect/helpers.hpp"
#include "json/reader.hpp"
#include "runtime/kernel/wire/effect/focus.hpp"
#include "runtime/kernel/wire/effect/terminal.hpp"

namespace tc::effect::focus_terminal_reader_test {
namespace {

// One table row: the JSON text fed to a reader and the exact string the test expects back, whether
// a compact rendering, the word "absent", or the refusal's message.
struct Case {
  std::string text;
  std::string expected;  // the compact text of what was read, "absent", or the refusal
};

// Renders a reader's success value for comparison. Anything with has_value is treated as optional:
// an empty one becomes "absent", and a filled one is unwrapped and rendered again, so nested
// optionals unwrap one layer per call. Everything else goes through json::to_compact.
template <class T>
std::string shown(const T& v) {
  if constexpr (requires { v.has_value(); }) {
    if (!v) return "absent";
    return shown(*v);
  } else {
    return json::to_compact(v);
  }
}

// Runs a reader over every case. It parses the text into a JSON value, calls the reader, and
// compares either the rendered success or the error's to_string with the expected string. Each
// failure is tagged with the input text.
template <class Reader>
void check(Reader read, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto value = json::parse_value_text(c.text);
    // An ASSERT inside this void helper returns from check on the first unparsable input, so the
    // remaining cases of that call are skipped. Every case text must itself be valid JSON.
    ASSERT_TRUE(value.ok()) << c.text;
    auto r = read(*value);
    // A reader result is truthy on success and is only dereferenced then; otherwise its error is
    // rendered. This lets a case expect either outcome in the same string column.
    EXPECT_EQ(r ? shown(*r) : r.error().to_string(), c.expected) << c.text;
  }
}

// The lifecycle refusal lists all seven words in this order, and both unknown-variant cases reuse
// it.
const std::string kSevenWords =
    "one of `created`, `configured`, `running`, `suspended`, `completed`, `cancelled`, `failed`";

TEST(TransitionWords, LifecycleAndRootKind) {
  // Lifecycle words arrive either as a bare string or as a map with exactly one key whose value is
  // unit (null). A sequence, an empty or two-key map, or a non-null value is refused. Matching is
  // case-sensitive, so "Running" is an unknown variant whether bare or used as a map key.
  check(read_operation_lifecycle_value,
        {
            {R"("running")", R"("running")"},
            {R"({"running":null})", R"("running")"},
            {R"(["running"])", "invalid type: sequence, expected string or map"},
            {R"({"running":1})", "invalid type: integer `1`, expected unit"},
            {R"({"running":{}})", "invalid type: map, expected unit"},
            {R"({})", "invalid value: map, expected map with a single key"},
            {R"({"running":null,"failed":null})", "invalid value: map, expected map with a single key"},
            {R"(null)", "invalid type: null, expected string or map"},
            {R"("Running")", "unknown variant `Running`, expected " + kSevenWords},
            {R"({"Running":1})", "unknown variant `Running`, expected " + kSevenWords},
        });
  // Unlike the lifecycle reader, the root kind reader maps JSON null to an absent value rather
  // than a refusal. The only accepted words are agent and workflow.
  check(read_root_kind_value, {
                                  {R"(null)", "absent"},
                                  {R"("workflow")", R"("workflow")"},
                                  {R"({"agent":null})", R"("agent")"},
                                  {R"("root")", "unknown variant `root`, expected `agent` or `workflow`"},
                                  {R"(1)", "invalid type: integer `1`, expected string or map"},
                              });
}

TEST(TransitionWords, ExecutionFocus) {
  // A focus is tagged by its kind member. It may arrive as a map in any key order, or as a
  // sequence whose first element is the kind and whose remaining elements are the fields in order.
  // The rendering always puts kind first, and a null parent_task_id is treated as absent and left
  // out. In refusals for the sequence form, lengths count only the fields after the tag:
  // ["agent_turn"] has 0 of 1, and ["agent_turn","a","b"] has 2 against 1.
  check(read_execution_focus_value,
        {
            {R"(null)", "absent"},
            {R"({"task_id":"t1","kind":"agent_turn"})", R"({"kind":"agent_turn","task_id":"t1"})"},
            {R"({"kind":"agent_turn","task_id":"t1"})", R"({"kind":"agent_turn","task_id":"t1"})"},
            {R"(["agent_turn","t1"])", R"({"kind":"agent_turn","task_id":"t1"})"},
            {R"({"kind":"workflow_controller","workflow_id":"w"})",
             R"({"kind":"workflow_controller","workflow_id":"w"})"},
            {R"({"kind":"workflow_controller","workflow_id":"w","parent_task_id":null})",
             R"({"kind":"workflow_controller","workflow_id":"w"})"},
            {R"(["workflow_controller","w"])", R"({"kind":"workflow_controller","workflow_id":"w"})"},
            {R"(["workflow_controller","w","p"])",
             R"({"kind":"workflow_controller","workflow_id":"w","parent_task_id":"p"})"},
            // Refusals.
            {R"({"kind":"agent_turn","task_id":"t","extra":1})", "unknown field `extra`, expected `task_id`"},
            {R"({"kind":"workflow_controller","workflow_id":"w","x":1})",
             "unknown field `x`, expected `workflow_id` or `parent_task_id`"},
            {R"({"kind":1,"task_id":"t"})", "invalid type: integer `1`, expected variant identifier"},
            {R"({"task_id":"t"})", "missing field `kind`"},
            {R"([])", "missing field `kind`"},
            {R"({"kind":"agent"})", "unknown variant `agent`, expected `agent_turn` or `workflow_controller`"},
            {R"("agent_turn")", "invalid type: string \"agent_turn\", expected internally tagged enum ExecutionFocus"},
            {R"({"kind":"agent_turn"})", "missing field `task_id`"},
            {R"({"kind":"workflow_controller"})", "missing field `workflow_id`"},
            {R"(["agent_turn"])", "invalid length 0, expected struct AgentTurnFocus with 1 element"},
            {R"(["agent_turn","a","b"])", "invalid length 2, expected 1 element in sequence"},
            {R"(["workflow_controller"])", "invalid length 0, expected struct WorkflowControllerFocus with 2 elements"},
            {R"(["workflow_controller","w",null,1])", "invalid length 3, expected 2 elements in sequence"},
            {R"(["agent_turn",5])", "wire scalar rejected: task id must be a branded string, got the number integer `5`"},
            {R"({"kind":"agent_turn","task_id":""})", "wire scalar rejected: task id must not be empty"},
            {R"({"kind":"workflow_controller","workflow_id":null})",
             "wire scalar rejected: workflow id must be a branded string, got null"},
            {R"(["agent_turn",{}])", "invalid type: map, expected a non-empty task id string"},
            {R"(["agent_turn",true])", "invalid type: boolean `true`, expected a non-empty task id string"},
        });

  // The field identifier accepts only the exact name task_id; "task" is refused, and the refusal
  // names the expected field.
  EXPECT_TRUE(identify_task_id_field("task_id").ok());
  EXPECT_EQ(identify_task_id_field("task").error().to_string(), "unknown field `task`, expected `task_id`");
  // Effect kind names are matched exactly, so a capital first letter is refused. The refusal lists
  // all ten kinds in a fixed order.
  EXPECT_EQ(identify_effect_kind_name("Call_provider").error().to_string(),
            "unknown variant `Call_provider`, expected one of `call_provider`, `execute_tools`, `request_approval`, "
            "`spawn_tasks`, `preempt_tasks`, `persist_memory`, `query_memory`, `archive_page_out`, `load_payload`, "
            "`evaluate_milestone`");

  // parse(...).value() requires these literals to parse; an empty id would be refused, as the
  // focus cases show.
  const auto root = wire::TaskId::parse("root").value();
  const auto t = wire::TaskId::parse("t").value();
  const auto w = wire::WorkflowId::parse("w").value();
  // focus_task_id falls back to the task id parsed from "root" when there is no focus, or when a
  // workflow controller has no parent task. An agent turn yields its own task, and a controller
  // yields its parent.
  EXPECT_EQ(focus_task_id(std::nullopt), root);
  EXPECT_EQ(focus_task_id(ExecutionFocus{AgentTurnFocus{t}}), t);
  EXPECT_EQ(focus_task_id(ExecutionFocus{WorkflowControllerFocus{w, t}}), t);
  EXPECT_EQ(focus_task_id(ExecutionFocus{WorkflowControllerFocus{w, {}}}), root);
}

// Token counts are u64 and travel as decimal strings, while turns is a u32 and travels as a plain
// number. The readers refuse a JSON number where a decimal string is required.
constexpr std::string_view kUsage = R"({"input_tokens":"5","output_tokens":"7","turns":2})";

// Closes an object that head leaves open. For example, with_usage(R"({"kind":"agent")") yields
// {"kind":"agent","usage":{...}}, so head must end without its closing brace.
std::string with_usage(std::string head) { return head + R"(,"usage":)" + std::string(kUsage) + "}"; }

TEST(KernelTerminalReader, Variants) {
  // Expected rendering for the sequence case below, where ["cancelled","user",usage] reads back as
  // the tagged map form.
  const std::string cancelled = R"({"kind":"cancelled","reason":"user","usage":)" + std::string(kUsage) + "}";
  // When the input has no message, the read-back rendering also leaves message out, so this text
  // serves as both input and expected output.
  const std::string failed_empty =
      R"({"kind":"failed","failure":{"code":"resource_exhausted"},"usage":{"input_tokens":"0","output_tokens":"0","turns":0}})";
  // Several refusals carry an empty usage map yet report the failure, reason or outcome error
  // instead, so those members are judged before usage's missing fields. A unit variant may be
  // written as a one-key map whose value is an empty map, as with host_effect_failed and
  // host_shutdown, and it renders back as the bare word. A null message is refused, because
  // message may only be absent. Sequence forms may drop trailing members: ["wf","completed"]
  // reads, while ["wf"] is refused.
  check(read_optional_kernel_terminal_value,
        {
            {R"(null)", "absent"},
            {R"(true)", "invalid type: boolean `true`, expected internally tagged enum KernelTerminal"},
            {R"({"kind":"failed","failure":{"code":"resource_exhausted"},"usage":{"input_tokens":"0","output_tokens":"0","turns":0}})",
             failed_empty},
            {R"({"kind":"failed","failure":{"code":"resource_exhausted","message":null},"usage":{"input_tokens":"0","output_tokens":"0","turns":0}})",
             "invalid type: null, expected a string"},
            {R"({"kind":"failed","failure":{"code":{"host_effect_failed":{}}},"usage":{"input_tokens":"0","output_tokens":"0","turns":0}})",
             R"({"kind":"failed","failure":{"code":"host_effect_failed"},"usage":{"input_tokens":"0","output_tokens":"0","turns":0}})"},
            {R"({"kind":"failed","failure":{"code":{"host_effect_failed":1}},"usage":{}})",
             "invalid type: integer `1`, expected unit"},
            {R"({"kind":"failed","failure":["invariant_violated","m",1],"usage":{}})",
             "invalid length 3, expected 2 elements in sequence"},
            {R"({"kind":"failed","failure":[],"usage":{}})", "invalid length 0, expected struct KernelFailure with 2 elements"},
            {R"({"kind":"failed","failure":{"code":"oops"},"usage":{}})",
             "unknown variant `oops`, expected one of `provider_recovery_exhausted`, `output_recovery_exhausted`, "
             "`host_effect_failed`, `resource_exhausted`, `invariant_violated`"},
            {with_usage(R"({"kind":"agent")"), "missing field `result`"},
            {R"({"usage":{}})", "missing field `kind`"},
            {R"([])", "missing field `kind`"},
            {R"({"kind":"Agent"})", "unknown variant `Agent`, expected one of `agent`, `workflow`, `cancelled`, `failed`"},
            {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
            {with_usage(R"({"kind":"agent","result":{"termination":"completed","turns_used":3},"note":1)"),
             "unknown field `note`, expected `result` or `usage`"},
            {R"(["cancelled","user",)" + std::string(kUsage) + "]", cancelled},
            {R"(["cancelled","user"])", "invalid length 1, expected struct CancelledTerminal with 2 elements"},
            {R"(["cancelled","user",)" + std::string(kUsage) + ",1]", "invalid length 3, expected 2 elements in sequence"},
            {R"({"kind":"cancelled","reason":{"host_shutdown":{}},"usage":)" + std::string(kUsage) + "}",
             R"({"kind":"cancelled","reason":"host_shutdown","usage":)" + std::string(kUsage) + "}"},
            {R"({"kind":"cancelled","reason":"later","usage":{}})",
             "unknown variant `later`, expected one of `user`, `deadline`, `lease_lost`, `host_shutdown`"},
            {R"({"kind":"workflow","outcome":["wf"],"usage":{}})",
             "invalid length 1, expected struct WorkflowOutcome with 4 elements"},
            {with_usage(R"({"kind":"workflow","outcome":["wf","completed"])"),
             with_usage(R"({"kind":"workflow","outcome":{"workflow_id":"wf","status":"completed"})")},
            {with_usage(R"({"kind":"workflow","outcome":{"workflow_id":"wf","status":"failed","failed_nodes":["n"]})"),
             with_usage(R"({"kind":"workflow","outcome":{"workflow_id":"wf","status":"failed","failed_nodes":["n"]})")},
            {R"({"kind":"workflow","outcome":{"workflow_id":"wf","status":"failed","completed_nodes":null},"usage":{}})",
             "invalid type: null, expected a sequence"},
            {R"({"kind":"workflow","outcome":{"workflow_id":"","status":"failed"},"usage":{}})",
             "wire scalar rejected: workflow id must not be empty"},
            {R"({"kind":"workflow","outcome":{"workflow_id":7,"status":"failed"},"usage":{}})",
             "wire scalar rejected: workflow id must be a branded string, got the number integer `7`"},
            {R"({"kind":"workflow","outcome":{"workflow_id":true,"status":"failed"},"usage":{}})",
             "invalid type: boolean `true`, expected a non-empty workflow id string"},
        });
}

TEST(KernelTerminalReader, LoopResultPaceAndUsage) {
  // Wraps the given result text in an agent terminal with the shared usage, so each case differs
  // only in its loop result.
  auto agent = [](std::string result) { return with_usage(R"({"kind":"agent","result":)" + result); };
  // A loop result sequence gives termination, final_message, turns_used and pace_decision in that
  // order; ["completed",null,3] reads as the map without its null members. Output field order is
  // fixed, so final_message moves ahead of turns_used. delay_ms must be a decimal string, and the
  // only pace actions are continue, sleep and stop. In usage, a null fourth element means no
  // cached_input_tokens and a string sets it. turns refuses true, 2.0 and 4294967296, which is
  // 2^32, one past the u32 maximum.
  check(read_optional_kernel_terminal_value,
        {
            {agent(R"({"termination":"completed","turns_used":3,"final_message":null,"pace_decision":null})"),
             agent(R"({"termination":"completed","turns_used":3})")},
            {agent(R"(["completed",null,3])"), agent(R"({"termination":"completed","turns_used":3})")},
            {agent(R"(["completed",null])"), "invalid length 2, expected struct LoopResult with 4 elements"},
            {agent(R"(["completed"])"), "invalid length 2, expected struct LoopResult with 4 elements"},
            {agent(R"([])"), "invalid length 0, expected struct LoopResult with 4 elements"},
            {agent(R"(["completed",null,3,null,1])"), "invalid length 5, expected 4 elements in sequence"},
            {agent(R"({"termination":{"completed":{}},"turns_used":3})"), agent(R"({"termination":"completed","turns_used":3})")},
            {agent(R"({"termination":"timeout","turns_used":3})"),
             "unknown variant `timeout`, expected one of `completed`, `max_turns`, `token_budget`, `deadline`, "
             "`context_overflow`, `no_progress`, `milestone_exceeded`"},
            {agent(R"({"termination":"completed"})"), "missing field `turns_used`"},
            {agent(R"({"turns_used":3})"), "missing field `termination`"},
            {agent(R"({"termination":"completed","turns_used":1,"final_message":{"role":"assistant","content":"ok"}})"),
             agent(R"({"termination":"completed","final_message":{"role":"assistant","content":"ok"},"turns_used":1})")},
            {agent(R"({"termination":"completed","turns_used":1,"pace_decision":{"action":"sleep","delay_ms":"60000","reason":"cron"}})"),
             agent(R"({"termination":"completed","turns_used":1,"pace_decision":{"action":"sleep","delay_ms":"60000","reason":"cron"}})")},
            {agent(R"({"termination":"completed","turns_used":1,"pace_decision":{"action":"sleep","delay_ms":60000,"reason":"cron"}})"),
             "wire scalar rejected: u64 must be a decimal string, got the JSON number 60000"},
            {agent(R"({"termination":"completed","turns_used":1,"pace_decision":{"action":"sleep"}})"),
             "missing field `reason`"},
            {agent(R"({"termination":"completed","turns_used":1,"pace_decision":["stop",null,"done"]})"),
             agent(R"({"termination":"completed","turns_used":1,"pace_decision":{"action":"stop","reason":"done"}})")},
            {agent(R"({"termination":"completed","turns_used":1,"pace_decision":["stop"]})"),
             "invalid length 2, expected struct PaceDecision with 4 elements"},
            {agent(R"({"termination":"completed","turns_used":1,"pace_decision":{"action":"wait","reason":""}})"),
             "unknown variant `wait`, expected one of `continue`, `sleep`, `stop`"},
            // Usage.
            {R"({"kind":"cancelled","reason":"user","usage":["5","7",2]})",
             R"({"kind":"cancelled","reason":"user","usage":{"input_tokens":"5","output_tokens":"7","turns":2}})"},
            {R"({"kind":"cancelled","reason":"user","usage":["5","7",2,null]})",
             R"({"kind":"cancelled","reason":"user","usage":{"input_tokens":"5","output_tokens":"7","turns":2}})"},
            {R"({"kind":"cancelled","reason":"user","usage":["5","7",2,"1"]})",
             R"({"kind":"cancelled","reason":"user","usage":{"input_tokens":"5","output_tokens":"7","turns":2,"cached_input_tokens":"1"}})"},
            {R"({"kind":"cancelled","reason":"user","usage":["5","7"]})",
             "invalid length 2, expected struct UsageReport with 4 elements"},
            {R"({"kind":"cancelled","reason":"user","usage":["5","7",2,null,0]})",
             "invalid length 5, expected 4 elements in sequence"},
            {R"({"kind":"cancelled","reason":"user","usage":{"input_tokens":5}})",
             "wire scalar rejected: u64 must be a decimal string, got the JSON number 5"},
            {R"({"kind":"cancelled","reason":"user","usage":{"input_tokens":"5","output_tokens":"7","turns":true}})",
             "invalid type: boolean `true`, expected u32"},
            {R"({"kind":"cancelled","reason":"user","usage":{"input_tokens":"5","output_tokens":"7","turns":4294967296}})",
             "invalid value: integer `4294967296`, expected u32"},
            {R"({"kind":"cancelled","reason":"user","usage":{"input_tokens":"5","output_tokens":"7","turns":2.0}})",
             "invalid type: floating point `2.0`, expected u32"},
            {R"({"kind":"cancelled","reason":"user","usage":{"turns":2}})", "missing field `input_tokens`"},
            {R"({"kind":"cancelled","reason":"user","usage":{"input_tokens":"1","output_tokens":"1","turns":1,"x":1}})",
             "unknown field `x`, expected one of `input_tokens`, `output_tokens`, `turns`, `cached_input_tokens`"},
        });

  // Repeated keys reach the readers only through buffered content read from text.
  auto content = json::parse_content_text(
      R"({"termination":"completed","final_message":null,"final_message":null,"turns_used":1})");
  // Both duplicate values are null and equal, yet the repeat alone is refused, naming the field.
  EXPECT_EQ(read_terminal_loop_result(content.value()).error().to_string(), "duplicate field `final_message`");

  // The kind identifier returns a zero-based index into agent, workflow, cancelled, failed, so
  // workflow is 1.
  EXPECT_EQ(identify_kernel_terminal_kind("workflow").value(), 1u);
  // No trimming is done: the trailing space makes an unknown variant, and the refusal quotes the
  // name with the space.
  EXPECT_EQ(identify_kernel_terminal_kind("agent ").error().to_string(),
            "unknown variant `agent `, expected one of `agent`, `workflow`, `cancelled`, `failed`");
}

TEST(KernelTerminalText, CompactForms) {
  // The fourth member is cached_input_tokens; left empty, it is omitted from every rendering that
  // uses this usage.
  const UsageReport usage{5, 7, 2, {}};
  EXPECT_EQ(kernel_terminal_json(CancelledTerminal{CancelReason::Deadline, usage}),
            R"({"kind":"cancelled","reason":"deadline","usage":{"input_tokens":"5","output_tokens":"7","turns":2}})");
  // 18446744073709551615 is the u64 maximum and is written in full as a decimal string. 4294967295
  // is the u32 maximum for turns and is written as a plain number. The cached count 9 appears as
  // "cached_input_tokens":"9".
  const UsageReport cached{18446744073709551615ull, 0, 4294967295u, 9};
  // The two empty trailing outcome members are left out, leaving only workflow_id and status.
  EXPECT_EQ(kernel_terminal_json(WorkflowTerminal{{wire::WorkflowId::parse("op:workflow:1").value(), effect::ChildStatus::Cancelled, {}, {}}, cached}),
            R"({"kind":"workflow","outcome":{"workflow_id":"op:workflow:1","status":"cancelled"},)"
            R"("usage":{"input_tokens":"18446744073709551615","output_tokens":"0","turns":4294967295,"cached_input_tokens":"9"}})");
  // An absent final message and pace decision are left out, so the result shows only termination
  // and turns_used.
  EXPECT_EQ(kernel_terminal_json(AgentTerminal{{TerminalTermination::NoProgress, {}, 3, {}}, usage}),
            R"({"kind":"agent","result":{"termination":"no_progress","turns_used":3},)"
            R"("usage":{"input_tokens":"5","output_tokens":"7","turns":2}})");
  // The provider message renders only role and content; its empty members and its false flag are
  // left out. The pace delay 60000 is written as the string "60000", and the fourth pace member
  // appears as coerced_from.
  const LoopResult paced{TerminalTermination::Completed, ProviderMessage{MessageRole::Assistant, "fin", {}, {}, false, {}}, 1,
                         PaceDecision{PaceAction::Sleep, 60000, "cron", "stop"}};
  EXPECT_EQ(kernel_terminal_json(AgentTerminal{paced, usage}),
            R"({"kind":"agent","result":{"termination":"completed","final_message":{"role":"assistant","content":"fin"},)"
            R"("turns_used":1,"pace_decision":{"action":"sleep","delay_ms":"60000","reason":"cron","coerced_from":"stop"}},)"
            R"("usage":{"input_tokens":"5","output_tokens":"7","turns":2}})");
  // The host's text always carries the failure's sentence, escaped as JSON text.
  EXPECT_EQ(kernel_terminal_json(FailedTerminal{{KernelFailureCode::InvariantViolated, ""}, usage}),
            R"({"kind":"failed","failure":{"code":"invariant_violated","message":""},)"
            R"("usage":{"input_tokens":"5","output_tokens":"7","turns":2}})");
  EXPECT_EQ(kernel_terminal_json(FailedTerminal{{KernelFailureCode::HostEffectFailed, "a\n\"b\" é\x01"}, usage}),
            R"({"kind":"failed","failure":{"code":"host_effect_failed","message":"a\n\"b\" é\u0001"},)"
            R"("usage":{"input_tokens":"5","output_tokens":"7","turns":2}})");

  // The field writers can be combined inside one object of a CompactWriter. The writer supplies
  // the commas between members, and the quote in the workflow id is escaped as in the failure
  // message above.
  json::CompactWriter w;
  w.begin_object();
  write_state_field_json(w, "idle");
  write_workflow_id_field_json(w, "w\"1");
  write_usage_field_json(w, usage);
  w.end_object();
  // take returns the accumulated text once end_object has closed the object.
  EXPECT_EQ(w.take(), R"({"state":"idle","workflow_id":"w\"1","usage":{"input_tokens":"5","output_tokens":"7","turns":2}})");
}

}  // namespace
}  // namespace tc::effect::focus_terminal_reader_test
