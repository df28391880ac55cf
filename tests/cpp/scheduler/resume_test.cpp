/*
 * Tests record_control_rejection and resume_interrupted_turn on genesis kernels. Resume takes the
 * last assistant message's calls and drops those answered in history or held as results. It
 * re-issues the rest in message order as an ExecuteToolsRequest, asks for the next provider call
 * when none remain, or waits while children are awaited or the root is a workflow.
 */
#include <gtest/gtest.h>

#include "context/measurement.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/rounds.hpp"
#include "scheduler/turn_fixture.hpp"

namespace tc::sched::resume_test {
namespace {

using testing::call_ids;
using testing::genesis;
using testing::observations_of;

// Records an assistant message carrying calls c1..cn (name "t") in the history.
void assistant_with_calls(SemanticKernel& k, std::vector<std::string> ids) {
  // Each call is named "t" and has empty JSON arguments.
  CoreMessage m{MessageRole::Assistant, Content{std::string("working")}, {}};
  for (std::string& id : ids) m.tool_calls.push_back(CoreToolCall{std::move(id), "t", json::Json()});
  context::append_history_message(k.context, m, 1);
}

TEST(ControlRejection, QueuesTheNoticeAndRecordsTheObservation) {
  SemanticKernel k = genesis();
  k.plain.turn = 3;
  const std::uint64_t generation = k.context.plain.state_generation;
  // A rejection queues a signal quoting the action and reason, raises the state generation by
  // exactly one, and records an observation with the current turn, 3.
  record_control_rejection(&k, "quarantine: nope", std::string("wf-node0"), "spawn_workflow_node");
  ASSERT_EQ(k.context.plain.signals.size(), 1u);
  EXPECT_EQ(k.context.plain.signals[0],
            "Action `spawn_workflow_node` was not allowed (quarantine: nope). Please choose a different approach.");
  EXPECT_EQ(k.context.plain.state_generation, generation + 1);
  EXPECT_EQ(observations_of<obs::ControlRequestRejected>(k),
            (std::vector<obs::ControlRequestRejected>{{3, "spawn_workflow_node", "wf-node0", "quarantine: nope"}}));
  // Without a kernel the call must simply return.
  record_control_rejection(nullptr, "r", std::nullopt, "x");  // before genesis: nothing to tell
}

TEST(ResumeInterruptedTurn, OutstandingCallsGoOutInMessageOrder) {
  SemanticKernel k = genesis();
  assistant_with_calls(k, {"c1", "c2", "c3"});
  append_tool_result_message(k, "c2", "done", false);
  // c3 has a held result, so it counts as answered even though history has no result for it. That
  // leaves c1 as the only outstanding call.
  k.held_tool_results.push_back(testing::result("c3", "permission denied: x", true));
  // A suspended root is set back to Running when its calls go out again.
  k.tasks.tasks[0].lifecycle = kLifecycleSuspended;
  EffectRequest r = resume_interrupted_turn(k);
  const auto* exec = std::get_if<ExecuteToolsRequest>(&r);
  ASSERT_TRUE(exec);
  EXPECT_EQ(call_ids(exec->calls), (std::vector<std::string>{"c1"}));
  ASSERT_TRUE(k.plain.pending_tool_calls);
  EXPECT_EQ(call_ids(*k.plain.pending_tool_calls), (std::vector<std::string>{"c1"}));
  EXPECT_EQ(k.tasks.tasks[0].lifecycle, kLifecycleRunning);

  // One answered, two not: the two, in the message's order.
  SemanticKernel two = genesis();
  assistant_with_calls(two, {"a", "b", "c"});
  append_tool_result_message(two, "b", "ok", false);
  EffectRequest r2 = resume_interrupted_turn(two);
  ASSERT_TRUE(std::holds_alternative<ExecuteToolsRequest>(r2));
  EXPECT_EQ(call_ids(std::get<ExecuteToolsRequest>(r2).calls), (std::vector<std::string>{"a", "c"}));
}

TEST(ResumeInterruptedTurn, AllAnsweredOrNoCallsAsksForTheNextTurn) {
  SemanticKernel k = genesis();
  assistant_with_calls(k, {"c1"});
  append_tool_result_message(k, "c1", "done", false);
  // A stale pending_tool_calls list is cleared once every call is answered.
  k.plain.pending_tool_calls = std::vector<ToolCall>{testing::call("c1", "t")};
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(resume_interrupted_turn(k)));
  EXPECT_FALSE(k.plain.pending_tool_calls);

  SemanticKernel empty = genesis();
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(resume_interrupted_turn(empty)));
}

TEST(ResumeInterruptedTurn, WaitsWhileChildrenRunOrForAWorkflowRoot) {
  SemanticKernel k = genesis();
  assistant_with_calls(k, {"c1"});
  // While a child is still awaited, resume waits without setting pending calls or emitting
  // observations. Once nothing is awaited, c1 is executed.
  k.root_suspension = RootSuspension{RootSuspensionKind::AwaitingChildren, {"wf-node0"}};
  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(resume_interrupted_turn(k)));
  EXPECT_FALSE(k.plain.pending_tool_calls);
  EXPECT_TRUE(k.outbox.empty());
  k.root_suspension->awaiting.clear();
  EXPECT_TRUE(std::holds_alternative<ExecuteToolsRequest>(resume_interrupted_turn(k)));

  SemanticKernel wf = genesis();
  // A workflow root waits even with no calls at all.
  wf.root_is_workflow = true;
  EXPECT_TRUE(std::holds_alternative<AwaitingResumeRequest>(resume_interrupted_turn(wf)));
}

}  // namespace
}  // namespace tc::sched::resume_test
