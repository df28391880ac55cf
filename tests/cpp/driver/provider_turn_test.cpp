// Provider turn results: syscall calls checked against the surface the turn exposed,
// executed inside the step with the first effect numbers, answered by the kernel; the turn
// then goes to the transition; context overflows are met by compaction.
#include <gtest/gtest.h>

#include <set>

#include "driver/outcome_fixture.hpp"

namespace tc::driver::testing::provider_turn_test {
namespace {

// One ordinary tool, "search", plus memory enabled with read and write access, so the published
// turn exposes "memory" alongside "search".
constexpr std::string_view kSearchAndMemory =
    R"("tool_catalog":[{"name":"search"}],"feature_policy":{"memory_enabled":true,"stable_core_tool_ids":["search"]},)"
    R"("memory_access":{"binding_id":"mem","capabilities":{"read":true,"write":true}})";

// The tool-role answers of the history, as call id -> text.
std::map<std::string, std::string> answers(const sched::SemanticKernel& kernel) {
  std::map<std::string, std::string> out;
  for (const CoreMessage& m : kernel.context.history.messages) {
    // Only tool-role messages whose content is a list of parts are read; any other message is
    // skipped.
    const auto* parts = std::get_if<std::vector<ContentPart>>(&m.content);
    if (m.role != MessageRole::Tool || !parts) continue;
    for (const ContentPart& part : *parts) {
      // A later answer to the same call id overwrites the earlier one.
      if (const auto* r = std::get_if<ToolResultPart>(&part)) out[r->call_id] = r->output;
    }
  }
  return out;
}

TEST(ProviderTurnResult, SyscallEffectsComeFirstAndTheToolBatchIsWithheld) {
  OutcomeFixture f(kSearchAndMemory);
  // The call is published at step 1, and its resolution runs as step 2.
  const effect::KernelEffect call = f.publish_provider_call();
  ASSERT_EQ(f.kernel().provider_calls.at(call.effect_id.text()).exposed_tools,
            (std::vector<std::string>{"memory", "search"}));

  auto planned = f.resolve_provider(
      call, completed(assistant("looking", {tool_call("a", "search"), tool_call("m", "memory", R"({"query":"q"})")})));
  ASSERT_TRUE(planned.ok()) << planned.error().message;
  // The memory query is published under the first number of the step; the execute_tools the
  // transition asked for "search" is not.
  ASSERT_EQ(effect_kinds(*planned), std::vector<std::string>{"query_memory"});
  // The syscall's effect takes ordinal 0 of step 2, ahead of anything the transition would have
  // numbered.
  EXPECT_EQ(effects_of(*planned)[0].effect_id.text(), "op:step:2:effect:0");
  EXPECT_TRUE(f.driver.memory_queries.contains("op:step:2:effect:0"));
  // The memory syscall is answered in the history straight away; "search" gets no answer.
  EXPECT_EQ(answers(f.kernel()),
            (std::map<std::string, std::string>{
                {"m", "memory search issued: matching records are added to this conversation before your next turn"}}));
  // Resolving the turn removes its entry from the provider-call ledger.
  EXPECT_FALSE(f.kernel().provider_calls.contains(call.effect_id.text()));
  // Only the syscall's call id is consumed; the ordinary call consumes nothing.
  EXPECT_EQ(f.driver.consumed_call_ids, std::set<std::string>{"m"});
  EXPECT_EQ(planned->focus, f.driver.committed.focus);
}

TEST(ProviderTurnResult, AWorkflowStartedBesideOrdinaryCallsTakesTheFocus) {
  OutcomeFixture f(kSearchAndMemory);
  effect::KernelEffect call = f.publish_provider_call();
  // Tool calls are checked against the exposed list recorded in the ledger, so editing it here is
  // what permits start_workflow.
  f.kernel().provider_calls.at(call.effect_id.text()).exposed_tools = {"search", "start_workflow"};
  auto planned = f.resolve_provider(
      call, completed(assistant("", {tool_call("a", "search"),
                                     tool_call("w", "start_workflow",
                                               R"({"nodes":[{"node_id":"x","task":{"goal":"g"}}]})")})));
  ASSERT_TRUE(planned.ok()) << planned.error().message;
  ASSERT_EQ(effect_kinds(*planned), std::vector<std::string>{"spawn_tasks"});
  EXPECT_EQ(effects_of(*planned)[0].effect_id.text(), "op:step:2:effect:0");
  // The workflow id comes from the resolving step, 2 ("op:workflow:2"), and the controller keeps
  // "root" as its task.
  EXPECT_EQ(planned->focus, (effect::ExecutionFocus{effect::WorkflowControllerFocus{wire::WorkflowId::parse("op:workflow:2").value(),
                                                                    wire::TaskId::parse("root").value()}}));
  EXPECT_EQ(answers(f.kernel()).at("w"),
            "workflow accepted: its ready nodes are scheduled; each result arrives as that node completes");
  // The ordinary "search" call beside the workflow is neither executed nor answered.
  EXPECT_FALSE(answers(f.kernel()).contains("a"));
}

TEST(ProviderTurnResult, OrdinaryCallsGoOutForExecution) {
  OutcomeFixture f(kSearchAndMemory);
  const effect::KernelEffect call = f.publish_provider_call();
  // With only an ordinary call and a tool_use stop, the transition's execute_tools goes out under
  // the first number of step 2.
  auto planned = f.resolve_provider(call, completed(assistant("", {tool_call("a", "search")}), effect::ProviderStopReason::ToolUse));
  ASSERT_TRUE(planned.ok()) << planned.error().message;
  ASSERT_EQ(effect_kinds(*planned), std::vector<std::string>{"execute_tools"});
  EXPECT_EQ(effects_of(*planned)[0].effect_id.text(), "op:step:2:effect:0");
  EXPECT_TRUE(f.driver.consumed_call_ids.empty());
}

TEST(ProviderTurnResult, ASyscallWithoutEffectsIsAnsweredAndTheTurnGoesOn) {
  OutcomeFixture f(kSearchAndMemory);
  effect::KernelEffect call = f.publish_provider_call();
  // update_plan is a syscall that publishes no effect of its own, so the turn continues with a new
  // provider call.
  f.kernel().provider_calls.at(call.effect_id.text()).exposed_tools = {"update_plan"};
  auto planned = f.resolve_provider(call, completed(assistant("", {tool_call("p", "update_plan", R"({"progress":"half"})")})));
  ASSERT_TRUE(planned.ok()) << planned.error().message;
  EXPECT_EQ(effect_kinds(*planned), std::vector<std::string>{"call_provider"});
  EXPECT_EQ(answers(f.kernel()).at("p"), "plan updated: the new state renders in [TASK STATE] from here on");
  // The follow-up call is recorded in the ledger under the step's first effect number.
  EXPECT_TRUE(f.kernel().provider_calls.contains("op:step:2:effect:0"));
}

TEST(ProviderTurnResult, AMalformedSyscallIsRefusedToTheModelNotTheStep) {
  OutcomeFixture f(kSearchAndMemory);
  effect::KernelEffect call = f.publish_provider_call();
  f.kernel().provider_calls.at(call.effect_id.text()).exposed_tools = {"update_plan"};
  // An unknown argument field makes the syscall malformed, but the step still succeeds.
  auto planned = f.resolve_provider(call, completed(assistant("", {tool_call("p", "update_plan", R"({"status":1})")})));
  ASSERT_TRUE(planned.ok()) << planned.error().message;
  const std::string answer = answers(f.kernel()).at("p");
  // rfind at position 0 checks that the answer starts with this text.
  EXPECT_EQ(answer.rfind("malformed arguments: unknown field `status`", 0), 0u) << answer;
  const auto rejected = f.observed<obs::ControlRequestRejected>();
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].reason, answer);
  EXPECT_EQ(rejected[0].subject, "root");
  EXPECT_EQ(rejected[0].operation, "update_plan");
  // The malformed call's id is consumed as well.
  EXPECT_EQ(f.driver.consumed_call_ids, std::set<std::string>{"p"});
  // What the syscalls recorded comes before what the transition recorded.
  ASSERT_GT(f.kernel().outbox.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<obs::ControlRequestRejected>(f.kernel().outbox.front()));
}

TEST(ProviderTurnResult, RefusedTurnsLeaveTheLedgerAndConsumedIdsAsTheyWere) {
  struct Case {
    std::string name;
    std::vector<std::string> exposed;
    std::vector<ToolCall> calls;
    std::string message;
  };
  // Each literal is split after its hex escape so that the digit "7" that follows is not read as
  // part of the escape. Every message names the step-1 call the turn came from.
  const std::vector<Case> cases = {
      {"not exposed", {"skill"}, {tool_call("m", "memory", R"({"query":"q"})")},
       "the turn behind effect op:step:1:effect:0 exposed no tool named memory; a caller is derived from the surface "
       "the kernel published, never from the name a result carries (\xC2\xA7" "7.6)"},
      {"repeated in the message", {"memory"},
       {tool_call("c", "memory", R"({"query":"q"})"), tool_call("c", "memory", R"({"query":"r"})")},
       "call c already produced a syscall; a causation is consumed once (\xC2\xA7" "7.6)"},
      {"consumed before", {"memory"}, {tool_call("old", "memory", R"({"query":"q"})")},
       "call old already produced a syscall; a causation is consumed once (\xC2\xA7" "7.6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutcomeFixture f(kSearchAndMemory);
    effect::KernelEffect call = f.publish_provider_call();
    f.kernel().provider_calls.at(call.effect_id.text()).exposed_tools = c.exposed;
    // "old" is marked consumed before the turn so the third case can reuse it.
    f.driver.consumed_call_ids.insert("old");
    // The ledger and the history length are captured first, to show that a refused turn changes
    // neither.
    const auto ledger = f.kernel().provider_calls;
    const auto history = f.kernel().context.history.messages.size();
    auto planned = f.resolve_provider(call, completed(assistant("", c.calls)));
    ASSERT_FALSE(planned.ok());
    EXPECT_EQ(planned.error().code, FaultCode::InvalidAuthority);
    EXPECT_EQ(planned.error().message, c.message);
    EXPECT_EQ(f.kernel().provider_calls, ledger);
    EXPECT_EQ(f.driver.consumed_call_ids, std::set<std::string>{"old"});
    // No syscall ran and the turn was not recorded.
    EXPECT_TRUE(f.driver.memory_queries.empty());
    EXPECT_EQ(f.kernel().context.history.messages.size(), history);
  }
}

TEST(ProviderTurnResult, AResultForACallThisKernelNeverPublishedIsRefused) {
  OutcomeFixture f;
  // An effect with step 7 was never published by this fixture, whose ledger only holds its own
  // calls.
  const effect::KernelEffect stranger{effect_id("op:step:7:effect:0"), wire::InputId::parse("in-7").value(),
                              effect::EffectKind{context::CallProviderEffect{}}};
  const std::string expected =
      "effect op:step:7:effect:0 is not a provider call this kernel published, so its result has no turn to "
      "continue (\xC2\xA7" "7.6)";
  // A completed turn and a context overflow get the same refusal, so the ledger check does not
  // depend on the outcome kind.
  for (const effect::ProviderOutcome& outcome : {completed(assistant("hi")), effect::ProviderOutcome{effect::ProviderContextOverflow{}}}) {
    auto planned = f.resolve_provider(stranger, outcome);
    ASSERT_FALSE(planned.ok());
    EXPECT_EQ(planned.error().code, FaultCode::InvalidAuthority);
    EXPECT_EQ(planned.error().message, expected);
  }
  // With no root committed, this refusal is reported instead of the unpublished-call one for the
  // same effect.
  f.driver.committed.root_kind.reset();
  auto rootless = f.resolve_provider(stranger, completed(assistant("hi")));
  ASSERT_FALSE(rootless.ok());
  EXPECT_EQ(rootless.error().message, "no root has started, so there is nothing to advance");
}

// With nothing to compact the round ends with context_overflow.
TEST(ProviderTurnResult, ContextOverflowKeepsAnUnobservedCountAndEndsWhenNothingCompacts) {
  // The overflow is run once with no observed token count and once with 900.
  for (const std::optional<std::uint32_t> observed : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{900}}) {
    OutcomeFixture f;
    const effect::KernelEffect call = f.publish_provider_call();
    f.kernel().context.plain.last_observed_input_tokens = 17;
    auto planned = f.resolve_provider(call, effect::ProviderOutcome{effect::ProviderContextOverflow{observed}});
    ASSERT_TRUE(planned.ok()) << planned.error().message;
    // Without a reported count the earlier 17 stays; with one, 900 replaces it.
    EXPECT_EQ(f.kernel().context.plain.last_observed_input_tokens, observed.value_or(17));
    EXPECT_FALSE(f.kernel().provider_calls.contains(call.effect_id.text()));
    // The recovery is counted even though nothing could be compacted, and the round then ends with
    // a terminal ContextOverflow.
    EXPECT_EQ(f.kernel().plain.overflow_recoveries, 1u);
    const auto& terminal = std::get<effect::TerminalDisposition>(planned->disposition).terminal;
    EXPECT_EQ(std::get<effect::AgentTerminal>(terminal).result.termination, effect::TerminalTermination::ContextOverflow);
  }
}

TEST(ProviderTurnResult, EveryDefaultAnswerNamesItsTool) {
  // Each default answer is text fixed by the tool name, and the name itself leads the answer where
  // it appears.
  EXPECT_EQ(default_syscall_answer("skill"), "skill activated: its guidance and tools are in this turn's context");
  EXPECT_EQ(default_syscall_answer("read_result"), "page-in requested");
  EXPECT_EQ(default_syscall_answer("submit_workflow_nodes"),
            "nodes appended to the running workflow; each result arrives as that node completes");
}

}  // namespace
}  // namespace tc::driver::testing::provider_turn_test
