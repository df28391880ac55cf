/*
 * Drives `SemanticKernel` through its transition functions and checks the state each step leaves
 * behind. These are `apply_kernel_event` for provider turns, child completion and milestone
 * verdicts, then `apply_tool_results`, `resolve_approval`, `resume_interrupted_turn` and
 * `call_signature`. Each test builds a kernel with the fixture helpers, sometimes adds a
 * governance pipeline, and feeds it events in order. It then asserts the variant of the returned
 * `EffectRequest`, the tool results in history, the context signals, the typed observations and
 * the outbox kinds. The gates, the output-limit resume, the repeat fuse and approval parking all
 * show up only through these results.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/transition.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "scheduler/approval.hpp"
#include "scheduler/capability_mount.hpp"
#include "scheduler/gates.hpp"
#include "scheduler/rounds.hpp"
#include "scheduler/turn_fixture.hpp"

namespace tc::sched::transition_test {
namespace {

using testing::assistant;
using testing::call;
using testing::call_ids;
using testing::genesis;
using testing::observations_of;
using testing::outbox_kinds;
using testing::result;

// Compared word for word with the last context signal after each cut-off turn.
const std::string kResumePrompt =
    "Output token limit hit. Resume directly \xE2\x80\x94 no apology, no recap of what you were doing. Pick up "
    "mid-thought if that is where the cut happened. Break remaining work into smaller pieces.";

// Calls `.value()` unchecked, so each literal passed in must be valid JSON.
json::Json parse(std::string_view text) { return json::parse_value_text(text).value(); }

EffectRequest provider_turn(SemanticKernel& k, ProviderMessage m) {
  return apply_kernel_event(k, KernelEvent{ProviderTurnEvent{std::move(m)}});
}

// A kernel whose last provider call offered the tools named.
SemanticKernel offering(std::vector<std::string> tools) {
  SemanticKernel k = genesis();
  k.advertised_tool_names = std::move(tools);
  return k;
}

struct HistoryEntry {
  std::string call_id;
  std::string text;
  bool is_error;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};
// The tool-result messages of the history, in order.
std::vector<HistoryEntry> tool_results_in_history(const SemanticKernel& k) {
  std::vector<HistoryEntry> out;
  for (const CoreMessage& m : k.context.history.messages) {
    if (m.role != MessageRole::Tool) continue;
    for (const ContentPart& p : std::get<std::vector<ContentPart>>(m.content)) {
      const auto& r = std::get<ToolResultPart>(p);
      out.push_back({r.call_id, r.output, r.is_error});
    }
  }
  return out;
}

// Three cut turns in a row each queue the resume prompt, clear the flag and ask for another call;
// the fourth is accepted as a normal `Completed` end.
TEST(ProviderTurn, OutputLimitResumesThreeTimesThenFinishes) {
  SemanticKernel k = genesis();
  for (int i = 0; i < 3; ++i) {
    k.plain.output_limit_hit = true;
    EffectRequest r = provider_turn(k, assistant("cut off"));
    ASSERT_TRUE(std::holds_alternative<CallProviderRequest>(r)) << i;
    EXPECT_EQ(k.context.plain.signals.back(), kResumePrompt);
    EXPECT_FALSE(k.plain.output_limit_hit);
  }
  k.plain.output_limit_hit = true;
  EffectRequest fourth = provider_turn(k, assistant("cut off again"));
  ASSERT_TRUE(std::holds_alternative<TerminalRequest>(fourth));
  EXPECT_EQ(std::get<TerminalRequest>(fourth).result.termination, LoopTermination::Completed);

  // A cut turn that carries tool calls processes them and queues no resume prompt.
  SemanticKernel with_calls = offering({"t"});
  with_calls.plain.output_limit_hit = true;
  EffectRequest r = provider_turn(with_calls, assistant("", {call("c1", "t")}));
  ASSERT_TRUE(std::holds_alternative<ExecuteToolsRequest>(r));
  EXPECT_TRUE(with_calls.context.plain.signals.empty());
  EXPECT_EQ(with_calls.plain.output_resumes, 0u);
}

TEST(ProviderTurn, CriteriaCheckFiresOnceAndWaitingNoticesAreNotCompletion) {
  SemanticKernel k = genesis();
  // With acceptance criteria set, the first final answer is turned into a criteria check (observed
  // at turn 0 with both criteria). The second final answer ends the run with a final message.
  k.context.plain.task_state.criteria = {"a", "b"};
  EffectRequest first = provider_turn(k, assistant("done"));
  ASSERT_TRUE(std::holds_alternative<CallProviderRequest>(first));
  EXPECT_EQ(k.context.plain.signals.back(),
            "[CRITERIA CHECK] You are about to finish. Verify each acceptance criterion first: a | b. If any is NOT "
            "met, continue working on it now. If all are met, give the final answer.");
  EXPECT_EQ(observations_of<obs::CriteriaGateFired>(k), (std::vector<obs::CriteriaGateFired>{{0, {"a", "b"}}}));
  EffectRequest second = provider_turn(k, assistant("really done"));
  ASSERT_TRUE(std::holds_alternative<TerminalRequest>(second));
  ASSERT_TRUE(std::get<TerminalRequest>(second).result.final_message);

  // A signal held for the root becomes a waiting notice: the turn is recorded and another
  // call follows.
  SemanticKernel waiting = genesis();
  RuntimeSignal s;
  s.id = "s1";
  s.plain.summary = "mail arrived";
  // A pending runtime signal keeps the run going: its summary is queued with a `[SIGNAL] ` prefix
  // and the assistant turn still adds one history message.
  push_signal(waiting.signals, s, kLifecycleRunning, 0);
  const std::size_t history = waiting.context.history.messages.size();
  EffectRequest r = provider_turn(waiting, assistant("done"));
  ASSERT_TRUE(std::holds_alternative<CallProviderRequest>(r));
  EXPECT_EQ(waiting.context.plain.signals, (std::vector<std::string>{"[SIGNAL] mail arrived"}));
  EXPECT_EQ(waiting.context.history.messages.size(), history + 1);
}

// `t` is blocked, yet c1 and c2 are answered with the non-error superseded text, not a veto. The
// pace call answers itself, nothing is held and the repeat count does not move.
TEST(ProviderTurn, PaceInALoopRoundSupersedesTheOtherCalls) {
  SemanticKernel k = offering({"t"});
  k.plain.run_spec = RunSpec{};
  k.plain.run_spec->loop_round = LogicalLoopRoundSpec{};
  gov::GovernancePipeline p = gov::new_governance_pipeline(config::PolicyAction::Allow);
  gov::block_tool(p, "t");
  k.governance = p;
  EffectRequest r = provider_turn(k, assistant("", {call("c1", "t"), call("p", "pace", parse(R"({"next":"continue"})")),
                                                    call("c2", "t")}));
  ASSERT_TRUE(std::holds_alternative<CallProviderRequest>(r));
  const std::string superseded = "not executed: superseded by pace \xE2\x80\x94 the round is ending";
  const std::vector<HistoryEntry> answers = tool_results_in_history(k);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], (HistoryEntry{"c1", superseded, false}));
  EXPECT_EQ(answers[1], (HistoryEntry{"c2", superseded, false}));
  EXPECT_EQ(answers[2].call_id, "p");
  EXPECT_TRUE(k.held_tool_results.empty());  // the execution gate never ran
  EXPECT_EQ(k.plain.repeat_count, 0u);
  EXPECT_EQ(observations_of<obs::RoundPaced>(k).size(), 1u);
}

// Runs once with `syscall_wait` on and once off. Only the return variant differs; both runs clear
// the pending calls, the acknowledgements and the wait flag. History gets only the acknowledgement
// for m1, never the stale pending call `old`.
TEST(ProviderTurn, CallsAllAnsweredBySyscalls) {
  for (const bool wait : {true, false}) {
    SemanticKernel k = offering({"t"});
    k.plain.pending_tool_calls = std::vector<ToolCall>{call("old", "t")};
    k.syscall_acknowledgements = std::vector<SyscallAcknowledgement>{
        {wire::CallId::parse("m1").value(), "memory search issued", false}};
    k.syscall_wait = wait;
    EffectRequest r = provider_turn(k, assistant("", {call("m1", "memory")}));
    if (wait) {
      EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(r));
    } else {
      EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(r));
    }
    EXPECT_FALSE(k.plain.pending_tool_calls);
    EXPECT_FALSE(k.syscall_acknowledgements);
    EXPECT_FALSE(k.syscall_wait);
    EXPECT_EQ(tool_results_in_history(k), (std::vector<HistoryEntry>{{"m1", "memory search issued", false}}));
  }
}

TEST(ToolResults, HeldResultsFollowTheHostsAndTheObservationsKeepTheirOrder) {
  SemanticKernel k = genesis();
  // Zero thresholds so the single sample also raises an entropy alert in the outbox.
  k.entropy_watch = EntropyWatchSettings{true, 0.0, 0.0, 0, false};
  k.signals = new_signal_queue(8, 1000, false);
  RuntimeSignal old;
  old.id = "old";
  old.plain.summary = "stale";
  old.plain.timestamp_ms = 1000;
  // Stamped at 1000 and observed at 5000, this signal accounts for the `signal_expired` entry
  // expected in the outbox.
  push_signal(k.signals, old, kLifecycleRunning, 1000);
  k.observed_at_ms = 5000;
  MountedCapability leased = new_capability(CapabilityKind::Tool, "lease", "");
  // A zero lease on the upserted capability is followed by the `capability_changed` outbox entry
  // expected first.
  leased.lease = 0;
  upsert_capability(k.capabilities, leased);
  k.held_tool_results.push_back(result("c2", "permission denied: tool 'x' is vetoed", true));
  k.plain.pending_tool_calls = std::vector<ToolCall>{call("c1", "t")};

  // The held c2 refusal is written after c1's fresh result. The measurement for unknown id
  // `nobody` is ignored, so total tokens is 40. With one error among two results, the failure rate
  // is 1/2 = 0.5.
  EffectRequest r = apply_tool_results(k, {result("c1", "output")}, {ToolMeasurement{"c1", 40}, {"nobody", 7}});
  ASSERT_TRUE(std::holds_alternative<CallProviderRequest>(r));
  EXPECT_EQ(tool_results_in_history(k),
            (std::vector<HistoryEntry>{{"c1", "output", false}, {"c2", "permission denied: tool 'x' is vetoed", true}}));
  EXPECT_EQ(k.plain.total_tokens, 40u);  // measured c1 only; the unmatched measurement is dropped
  EXPECT_TRUE(k.measured_result_tokens.empty());
  EXPECT_EQ(k.plain.turn, 1u);
  EXPECT_FALSE(k.plain.pending_tool_calls);
  EXPECT_TRUE(k.held_tool_results.empty());
  const std::vector<obs::EntropySample> samples = observations_of<obs::EntropySample>(k);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(k.plain.entropy.window.back(), (EntropyTurnState{1, 2, 0}));
  EXPECT_DOUBLE_EQ(samples[0].failure_rate, 0.5);
  // The outbox order is part of the contract checked here, ending with the checkpoint.
  EXPECT_EQ(outbox_kinds(k), (std::vector<std::string>{"capability_changed", "entropy_sample", "entropy_alert",
                                                       "signal_expired", "checkpoint_taken"}));
}

// Null and empty-object arguments give the bare tool name. Object keys are sorted and whitespace
// is removed, while an empty array is kept.
TEST(RepeatFuse, ArgumentDigests) {
  struct Case {
    const char* arguments;  // JSON text; nullptr for null
    std::string item;
  };
  const std::string forty(40, 'x');
  const std::string forty_one(41, 'y');
  std::string accented;
  for (int i = 0; i < 40; ++i) accented += "\xC3\xA9";  // 40 characters, 80 bytes
  // `{"k":"` is 6 characters, plus 40, plus `"}` gives 48, the longest form kept whole. `at_49` is
  // one over and gets cut to 48 characters plus a marker and a digest.
  const std::string at_48 = R"({"k":")" + forty + R"("})";
  const std::string at_49 = R"({"k":")" + forty_one + R"("})";
  // 48 characters but 88 bytes, and still kept whole, so the limit counts characters, not bytes.
  const std::string wide = R"({"k":")" + accented + R"("})";
  const Case cases[] = {
      {nullptr, "t"},
      {"{}", "t"},
      {"[]", "t([])"},
      {R"({"b":2,"a":[1, 2]})", R"(t({"a":[1,2],"b":2}))"},
      {at_48.c_str(), "t(" + at_48 + ")"},
      {wide.c_str(), "t(" + wide + ")"},
      {at_49.c_str(), "t(" + at_49.substr(0, 48) + "\xE2\x80\xA6#0aed0ce4)"},
  };
  for (const Case& c : cases) {
    const json::Json args = c.arguments ? parse(c.arguments) : json::Json();
    EXPECT_EQ(call_signature({call("c", "t", args)}), c.item) << (c.arguments ? c.arguments : "null");
  }
  // `memory` calls are left out of a batch signature, the rest are joined with ", ", and order
  // matters.
  EXPECT_EQ(call_signature({call("a", "x"), call("b", "memory"), call("c", "y")}), "x, y");
  EXPECT_NE(call_signature({call("a", "x"), call("b", "y")}), call_signature({call("b", "y"), call("a", "x")}));
}

// The same call in batches 1–4 executes. From batch 5 it is refused with an error result naming
// the streak count, and batch 8 also ends the run. The `NO-PROGRESS` signal is queued and the next
// provider call offers no tools, so the following answer ends with `NoProgress`.
TEST(RepeatFuse, DeniesFromTheFifthBatchAndEndsTheRunAtTheEighth) {
  SemanticKernel k = offering({"t"});
  const json::Json args = parse(R"({"q":1})");
  for (int batch = 1; batch <= 8; ++batch) {
    const std::string id = "c" + std::to_string(batch);
    // A builtin-only batch in the streak neither resets nor counts.
    if (batch == 3) provider_turn(k, assistant("", {call("u" + id, "update_plan")}));
    EffectRequest r = provider_turn(k, assistant("", {call(id, "t", args)}));
    const std::vector<obs::RepeatFuseTripped> tripped = observations_of<obs::RepeatFuseTripped>(k);
    if (batch < 5) {
      ASSERT_TRUE(std::holds_alternative<ExecuteToolsRequest>(r)) << batch;
      EXPECT_TRUE(tripped.empty());
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<CallProviderRequest>(r)) << batch;
    const std::string action = batch == 8 ? "terminate" : "deny";
    EXPECT_EQ(tripped, (std::vector<obs::RepeatFuseTripped>{
                           {k.plain.turn - 1, R"(t({"q":1}))", static_cast<std::uint32_t>(batch), action}}));
    EXPECT_EQ(tool_results_in_history(k).back(),
              (HistoryEntry{id,
                            "not executed: this exact call (same tool, same arguments) has been issued " +
                                std::to_string(batch) +
                                "x consecutively with no new outcome \xE2\x80\x94 do something DIFFERENT: change the "
                                "arguments, use another tool, or report the task state as it stands",
                            true}));
    if (batch == 8) {
      EXPECT_EQ(k.context.plain.signals.back(),
                "[NO-PROGRESS] `t({\"q\":1})` was re-issued 8x consecutively with no new outcome. The run is "
                "terminating. Report what was accomplished and what remains, in plain text.");
      EXPECT_TRUE(std::get<CallProviderRequest>(r).tools.empty());
    }
  }
  EffectRequest last = provider_turn(k, assistant("summary"));
  ASSERT_TRUE(std::holds_alternative<TerminalRequest>(last));
  EXPECT_EQ(std::get<TerminalRequest>(last).result.termination, LoopTermination::NoProgress);
}

// `x` is in the catalogue but was not offered, so it is refused with failure class `denied` and
// only c2 executes. When every call is refused, nothing leaves the kernel: the turn advances to 1
// and the held refusal is consumed at once.
TEST(Gates, ToolsetGateRefusesToolsThatWereNotOffered) {
  SemanticKernel k = offering({"a"});
  k.tool_catalog = {ToolSchema{"x", "", json::Json()}};  // in the catalogue, not offered
  EffectRequest r = provider_turn(k, assistant("", {call("c1", "x"), call("c2", "a")}));
  ASSERT_TRUE(std::holds_alternative<ExecuteToolsRequest>(r));
  EXPECT_EQ(call_ids(std::get<ExecuteToolsRequest>(r).calls), (std::vector<std::string>{"c2"}));
  ASSERT_EQ(k.held_tool_results.size(), 1u);
  EXPECT_EQ(std::get<std::string>(k.held_tool_results[0].content),
            "Tool 'x' is not part of this run's toolset. Choose from the tools listed in your tools schema.");
  EXPECT_EQ(k.held_tool_results[0].failure_class, "denied");

  SemanticKernel none = offering({"a"});
  EffectRequest local = provider_turn(none, assistant("", {call("c1", "x")}));
  ASSERT_TRUE(std::holds_alternative<CallProviderRequest>(local));
  EXPECT_EQ(none.plain.turn, 1u);
  EXPECT_TRUE(none.held_tool_results.empty());
}

// Only c2 is sent out and left pending; the veto answer for c1 is held and written after c2's
// result, even though c1 came first.
TEST(Gates, VetoedCallIsAnsweredAfterTheAllowedOneRuns) {
  SemanticKernel k = offering({"x", "y"});
  gov::GovernancePipeline p = gov::new_governance_pipeline(config::PolicyAction::Allow);
  gov::block_tool(p, "x");
  k.governance = p;
  EffectRequest r = provider_turn(k, assistant("", {call("c1", "x"), call("c2", "y")}));
  ASSERT_TRUE(std::holds_alternative<ExecuteToolsRequest>(r));
  EXPECT_EQ(call_ids(std::get<ExecuteToolsRequest>(r).calls), (std::vector<std::string>{"c2"}));
  EXPECT_EQ(call_ids(*k.plain.pending_tool_calls), (std::vector<std::string>{"c2"}));
  apply_tool_results(k, {result("c2", "y done")}, {});
  EXPECT_EQ(tool_results_in_history(k), (std::vector<HistoryEntry>{{"c2", "y done", false},
                                                                     {"c1", "permission denied: tool 'x' is vetoed", true}}));
}

// With a limit of one call for `r`, the second call in the same batch is held back with the retry
// message.
TEST(Gates, RateLimitedAndAllRefusedBatches) {
  SemanticKernel k = offering({"r", "x"});
  gov::GovernancePipeline p = gov::new_governance_pipeline(config::PolicyAction::Allow);
  gov::set_rate_limit(p, "r", 1, 1000);
  gov::block_tool(p, "x");
  k.governance = p;
  EffectRequest r = provider_turn(k, assistant("", {call("c1", "r"), call("c2", "r")}));
  ASSERT_TRUE(std::holds_alternative<ExecuteToolsRequest>(r));
  EXPECT_EQ(call_ids(std::get<ExecuteToolsRequest>(r).calls), (std::vector<std::string>{"c1"}));
  ASSERT_EQ(k.held_tool_results.size(), 1u);
  EXPECT_EQ(std::get<std::string>(k.held_tool_results[0].content),
            "permission denied: rate limited, retry after 1000ms");

  // Every call refused: the batch never leaves the kernel, the refusals are the turn's results.
  SemanticKernel all = offering({"x"});
  all.governance = p;
  EffectRequest local = provider_turn(all, assistant("", {call("c1", "x")}));
  ASSERT_TRUE(std::holds_alternative<CallProviderRequest>(local));
  EXPECT_EQ(all.plain.turn, 1u);
  EXPECT_EQ(tool_results_in_history(all),
            (std::vector<HistoryEntry>{{"c1", "permission denied: tool 'x' is vetoed", true}}));
}

// Offers y, z and w under a default-allow pipeline and adds an ask-user rule for each gated tool.
SemanticKernel asking_for(std::vector<std::string> gated_tools) {
  SemanticKernel k = offering({"y", "z", "w"});
  gov::GovernancePipeline p = gov::new_governance_pipeline(config::PolicyAction::Allow);
  for (std::string& t : gated_tools) gov::add_permission_rule(p, std::move(t), config::PolicyAction::AskUser);
  k.governance = p;
  return k;
}

// The whole batch is parked (c1 and c2 pending approval) and the task is suspended. The request
// and the `Suspended` observation list only the gated c2, with its reason and arguments.
TEST(Gates, AskUserParksTheBatchAndListsOnlyTheGatedCalls) {
  SemanticKernel k = asking_for({"z"});
  EffectRequest r = provider_turn(k, assistant("", {call("c1", "y"), call("c2", "z", parse(R"({"p":1})"))}));
  ASSERT_TRUE(std::holds_alternative<RequestApprovalRequest>(r));
  EXPECT_EQ(std::get<RequestApprovalRequest>(r).requests,
            (std::vector<ApprovalItem>{{"c2", "z", "tool 'z' requires user approval", parse(R"({"p":1})")}}));
  EXPECT_EQ(observations_of<obs::Suspended>(k), (std::vector<obs::Suspended>{{0, "ask_user", {"c2"}}}));
  EXPECT_EQ(k.tasks.tasks[0].lifecycle, kLifecycleSuspended);
  ASSERT_TRUE(k.plain.pending_approval);
  EXPECT_EQ(call_ids(k.plain.pending_approval->calls), (std::vector<std::string>{"c1", "c2"}));
}

// Approved ids are put back in batch order whatever their list order, and the unknown `stranger`
// is ignored. The outbox gets one `tool_gated` per gated call, then `resumed`.
TEST(Approval, ApprovedCallsRunInBatchOrder) {
  SemanticKernel k = asking_for({"z", "w"});
  provider_turn(k, assistant("", {call("c1", "z"), call("c2", "y"), call("c3", "w")}));
  // c3 listed in both lists: approval wins.
  EffectRequest r = resolve_approval(k, {"c3", "c1", "stranger"}, {"c3"});
  ASSERT_TRUE(std::holds_alternative<ExecuteToolsRequest>(r));
  EXPECT_EQ(call_ids(std::get<ExecuteToolsRequest>(r).calls), (std::vector<std::string>{"c1", "c2", "c3"}));
  EXPECT_EQ(k.tasks.tasks[0].lifecycle, kLifecycleRunning);
  EXPECT_FALSE(k.plain.pending_approval);
  EXPECT_EQ(outbox_kinds(k), (std::vector<std::string>{"tool_gated", "tool_gated", "resumed"}));
  EXPECT_TRUE(k.held_tool_results.empty());

  // The answer came; a second answer finds nothing pending.
  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(resolve_approval(k, {"c1"}, {})));
}

// An unapproved gated call is denied, and its denial is written after the results of the calls
// that did run.
TEST(Approval, UnapprovedGatedCallsAreDenied) {
  // Part approved: the denial joins the results of the execution.
  SemanticKernel some = asking_for({"z", "w"});
  provider_turn(some, assistant("", {call("c1", "z"), call("c2", "w")}));
  EffectRequest r = resolve_approval(some, {"c2"}, {});
  ASSERT_TRUE(std::holds_alternative<ExecuteToolsRequest>(r));
  EXPECT_EQ(call_ids(std::get<ExecuteToolsRequest>(r).calls), (std::vector<std::string>{"c2"}));
  apply_tool_results(some, {result("c2", "w done")}, {});
  EXPECT_EQ(tool_results_in_history(some),
            (std::vector<HistoryEntry>{{"c2", "w done", false},
                                       {"c1", "permission denied: tool 'z' requires user approval", true}}));

  // None approved: no execution, the denials go through the tool-results transition at once.
  SemanticKernel none = asking_for({"z", "w"});
  provider_turn(none, assistant("", {call("c1", "z"), call("c2", "w")}));
  EffectRequest next = resolve_approval(none, {}, {"c1"});
  ASSERT_TRUE(std::holds_alternative<CallProviderRequest>(next));
  EXPECT_EQ(none.plain.turn, 1u);
  const std::vector<std::string> kinds = outbox_kinds(none);
  ASSERT_GE(kinds.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 3),
            (std::vector<std::string>{"tool_gated", "tool_gated", "resumed"}));
  EXPECT_EQ(kinds.back(), "checkpoint_taken");
  EXPECT_EQ(observations_of<obs::Resumed>(none), (std::vector<obs::Resumed>{{0, {}, {"c1"}}}));
  EXPECT_EQ(none.tasks.tasks[0].lifecycle, kLifecycleRunning);

  // While the loop still waits (a memory query of the turn is out), the answer records the
  // decisions and publishes nothing; the end of that wait runs the approved call.
  SemanticKernel waiting = asking_for({"z", "w"});
  provider_turn(waiting, assistant("", {call("c1", "z"), call("c2", "w"), call("c3", "z")}));
  // An outstanding memory query makes `resolve_approval` only record the decisions and clear the
  // pending approval.
  waiting.pending_effects = std::vector<PendingEffectRef>{{"op:step:1:effect:0", HostEffectKind::QueryMemory, std::nullopt, false}};
  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(resolve_approval(waiting, {"c3"}, {"c1"})));
  EXPECT_FALSE(waiting.plain.pending_approval);
  waiting.pending_effects = std::vector<PendingEffectRef>{};
  // Once the effects list is empty, resuming runs only the approved c3. Denied c1 and unanswered
  // c2 stay held until c3's result comes back.
  EffectRequest resumed = resume_interrupted_turn(waiting);
  ASSERT_TRUE(std::holds_alternative<ExecuteToolsRequest>(resumed));
  EXPECT_EQ(call_ids(std::get<ExecuteToolsRequest>(resumed).calls), (std::vector<std::string>{"c3"}));
  EXPECT_EQ(waiting.held_tool_results.size(), 2u);  // c1 and c2 denied, answered with c3's result
}

}  // namespace
}  // namespace tc::sched::transition_test

namespace tc::sched::transition_test {
namespace {

// A finished child of root is joined: its final message is queued as a `[sub-agent x]` signal and
// its lifecycle becomes the completed one. A negative milestone verdict is recorded as a
// `MilestoneBlocked` observation, and the run asks for another provider call.
TEST(KernelEvent, ChildCompletionIsJoinedAndMilestoneVerdictDelegated) {
  SemanticKernel k = testing::genesis();
  TaskControlBlock child = new_task_control_block("x", k.loop_policy);
  child.parent_task_id = "root";
  child.process = ChildProcess{};
  child.lifecycle = kLifecycleRunning;
  insert_task_control_block(k.tasks, child);
  LoopResult done;
  done.termination = LoopTermination::Completed;
  done.final_message = CoreMessage{MessageRole::Assistant, Content{std::string("found it")}, {}};
  EffectRequest next = apply_kernel_event(k, KernelEvent{ChildCompletedEvent{"x", "x:attempt:1", done, {}, std::nullopt}});
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(next));
  EXPECT_EQ(k.context.plain.signals, (std::vector<std::string>{"[sub-agent x] found it"}));
  EXPECT_EQ(find_task(k.tasks.tasks, "x")->lifecycle, done_lifecycle(LoopTermination::Completed));

  EffectRequest blocked = apply_kernel_event(k, KernelEvent{MilestoneVerdictEvent{"p1", false, "unmet criteria: a"}});
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(blocked));
  EXPECT_EQ(testing::observations_of<obs::MilestoneBlocked>(k),
            (std::vector<obs::MilestoneBlocked>{{0, "p1", "unmet criteria: a"}}));
}

}  // namespace
}  // namespace tc::sched::transition_test
