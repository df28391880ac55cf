// Failed effect outcomes: the kernel's reaction to each kind of effect that failed, the
// checks against what the runtime matched, and the waking of tasks that waited on it.
#include <gtest/gtest.h>

#include "driver/outcome_fixture.hpp"
#include "runtime/kernel/wire/driver/events/effect_outcome.hpp"
#include "scheduler/tcb.hpp"

namespace tc::driver::testing::effect_outcome_test {
namespace {

// Shared tail of every record_corrupted message in these tests; each test prepends "effect <id>
// resolves a <kind>" and compares the whole string, so the tail starts with a space to follow the
// kind's name.
constexpr std::string_view kNeverAuthored =
    " this runtime never authored; the driver's ledger no longer describes the journal \xE2\x80\x94 rebuild from the "
    "records";

// Builds an effect the runtime could have matched without publishing it through the kernel; every
// such effect claims input "in-0", and only its id and kind vary between tests.
effect::KernelEffect effect_of(std::string id, effect::EffectKind kind) {
  return effect::KernelEffect{effect_id(std::move(id)), wire::InputId::parse("in-0").value(), std::move(kind)};
}

// Resolves the effect through the arm; the step's observations are the kernel's outbox.
Result<obs::PlannedStep, KernelFault> resolve(OutcomeFixture& f, const wire::EffectId& id, effect::EffectOutcome outcome,
                                         std::optional<effect::KernelEffect> matched) {
  // Passing std::nullopt as the matched effect stands for the runtime having matched nothing for
  // this id.
  KernelStepInput in = f.input_for(input::ResolveEffect{id, std::move(outcome)}, std::move(matched));
  StepScratch scratch;
  // Clearing the outbox first lets observed<T>() see only this step's observations; the guard is
  // needed because the bare fixture resets driver.kernel, and kernel() would then dereference an
  // empty pointer.
  if (f.driver.kernel) f.kernel().outbox.clear();
  // The std::get cannot miss, because input_for has just wrapped the ResolveEffect built on the
  // line above.
  auto planned = resolve_effect_step(f.driver, in, scratch, std::get<input::ResolveEffect>(in.input.input));
  // The fixture's step counter advances after every resolve, whether the step succeeded or
  // faulted.
  ++f.step_seq;
  return planned;
}
// The usual case: the effect itself is what the runtime matched, so the outcome names an effect
// this runtime authored.
Result<obs::PlannedStep, KernelFault> resolve(OutcomeFixture& f, const effect::KernelEffect& effect, effect::EffectOutcome outcome) {
  return resolve(f, effect.effect_id, std::move(outcome), effect);
}

// A suspended task that waits for the effect.
void add_effect_waiter(OutcomeFixture& f, const std::string& effect) {
  // The task is named "waiter"; the wake tests look it up by that name after the resolve.
  sched::TaskControlBlock block = sched::new_task_control_block("waiter", f.kernel().loop_policy);
  block.lifecycle = sched::kLifecycleSuspended;
  block.wait_set = sched::TaskWaitSet{sched::WaitMode::Any, {{sched::TaskWaitCondition{sched::WaitOnEffect{effect}}}}, {}};
  sched::insert_task_control_block(f.kernel().tasks, block);
  // The same condition goes both into the block's wait set and into the task table's registration
  // under "waiter", so the effect id is tied to the task in both places.
  sched::register_task_waits(f.kernel().tasks, "waiter", block.wait_set->plain.conditions);
}

// A failed call_provider or evaluate_milestone ends the operation: the step's disposition is a
// FailedTerminal with host_effect_failed, and the root task finishes with an error termination.
// The message gets ": <text>" only when the host gave text, as the empty-message case shows.
TEST(FailedOutcome, FailedProviderCallOrMilestoneEndsTheOperation) {
  struct Case {
    bool provider;
    std::string message;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {true, "boom", "the host could not execute this operation's call_provider effect (transport_exhausted): boom"},
      {true, "", "the host could not execute this operation's call_provider effect (transport_exhausted)"},
      {false, "no verifier",
       "the host could not execute this operation's evaluate_milestone effect (transport_exhausted): no verifier"},
  };
  for (const Case& c : cases) {
    OutcomeFixture f;
    // The provider case publishes a real call so it sits in provider_calls and can be seen
    // removed; the milestone case fabricates the effect.
    effect::KernelEffect effect = c.provider ? f.publish_provider_call()
                                     : effect_of("op:step:1:effect:0", effect::EffectKind{effect::EvaluateMilestoneEffect{}});
    // These values are traced into the usage report: total_tokens 42 and turn 3 give
    // UsageReport{42, 0, 3, nullopt}.
    f.kernel().plain.total_tokens = 42;
    f.kernel().plain.turn = 3;
    auto planned = resolve(f, effect, failed(effect::HostEffectFailureKind::TransportExhausted, c.message));
    ASSERT_TRUE(planned.ok()) << planned.error().message;
    const auto& terminal = std::get<effect::TerminalDisposition>(planned->disposition).terminal;
    const auto& failure = std::get<effect::FailedTerminal>(terminal);
    EXPECT_EQ(failure.failure.code, effect::KernelFailureCode::HostEffectFailed);
    EXPECT_EQ(failure.failure.message, c.expected);
    EXPECT_EQ(failure.usage, (effect::UsageReport{42, 0, 3, std::nullopt}));
    // A terminal failure keeps the committed focus rather than moving it.
    EXPECT_EQ(planned->focus, f.driver.committed.focus);
    EXPECT_TRUE(f.kernel().provider_calls.empty());
    const sched::TaskControlBlock* root = sched::find_task(f.kernel().tasks.tasks, "root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->lifecycle, sched::done_lifecycle(LoopTermination::Error));
  }
}

// A failed tool batch answers each pending call with the same error result, in pending order, and
// then plans a new provider call.
TEST(FailedOutcome, FailedToolBatchAnswersEveryCallAndPlansTheNextTurn) {
  OutcomeFixture f;
  f.kernel().plain.pending_tool_calls = std::vector<ToolCall>{tool_call("a", "search"), tool_call("b", "fetch")};
  effect::KernelEffect effect = effect_of("op:step:1:effect:0", effect::EffectKind{effect::ExecuteToolsEffect{}});
  // The host's message "ignored" does not appear in the expected text, which names only the
  // failure kind, protocol_error.
  auto planned = resolve(f, effect, failed(effect::HostEffectFailureKind::ProtocolError, "ignored"));
  ASSERT_TRUE(planned.ok()) << planned.error().message;
  EXPECT_EQ(effect_kinds(*planned), std::vector<std::string>{"call_provider"});

  const std::string text =
      "not executed: the executor could not run this batch (protocol_error). The call did not take effect "
      "\xE2\x80\x94 try a different approach or a smaller step.";
  std::vector<std::string> answered;
  // Only tool-role messages carrying content parts are checked; each holds its ToolResultPart
  // first.
  for (const CoreMessage& m : f.kernel().context.history.messages) {
    const auto* parts = std::get_if<std::vector<ContentPart>>(&m.content);
    if (m.role != MessageRole::Tool || !parts) continue;
    const auto& part = std::get<ToolResultPart>(parts->front());
    EXPECT_EQ(part.output, text);
    EXPECT_TRUE(part.is_error);
    answered.push_back(part.call_id);
  }
  EXPECT_EQ(answered, (std::vector<std::string>{"a", "b"}));
  // The replanned provider call leaves the turn counter at 1.
  EXPECT_EQ(f.kernel().plain.turn, 1u);
}

// A spawn that fails after a workflow started clears the attempts, completes the workflow with its
// one node failed, and returns focus to the root's agent turn with a fresh provider call.
TEST(FailedOutcome, FailedSpawnFailsTheBatchAndGivesTheTurnBackToTheWorkflowsParent) {
  OutcomeFixture f(R"("tool_catalog":[{"name":"search"}])");
  effect::KernelEffect call = f.publish_provider_call();
  // Exposing start_workflow on the published call lets the model's start_workflow tool call be
  // accepted, which turns the provider result into a spawn_tasks effect.
  f.kernel().provider_calls.at(call.effect_id.text()).exposed_tools = {"start_workflow"};
  auto started = f.resolve_provider(
      call, completed(assistant("", {tool_call("w", "start_workflow",
                                               R"({"nodes":[{"node_id":"x","task":{"goal":"g"}}]})")})));
  ASSERT_TRUE(started.ok()) << started.error().message;
  ASSERT_EQ(effect_kinds(*started), std::vector<std::string>{"spawn_tasks"});
  ASSERT_FALSE(f.kernel().attempts.empty());
  // Copies the started step's focus into the committed state, as committing that step would, so
  // the failure is resolved while the workflow holds the focus.
  f.driver.committed.focus = started->focus;  // the step commits

  auto planned = resolve(f, effects_of(*started)[0], failed(effect::HostEffectFailureKind::TransportExhausted, "gone"));
  ASSERT_TRUE(planned.ok()) << planned.error().message;
  EXPECT_TRUE(f.kernel().attempts.empty());
  const auto done = f.observed<obs::WorkflowCompleted>();
  ASSERT_EQ(done.size(), 1u);
  ASSERT_EQ(done[0].node_outcomes.size(), 1u);
  EXPECT_EQ(done[0].node_outcomes[0].status, obs::NodeOutcomeStatus::Failed);
  EXPECT_EQ(planned->focus, (effect::ExecutionFocus{effect::AgentTurnFocus{wire::TaskId::parse("root").value()}}));
  EXPECT_EQ(effect_kinds(*planned), std::vector<std::string>{"call_provider"});
}

// A failed approval is reported as "<kind>: <message>"; the last check shows that an empty message
// leaves only the kind's name.
TEST(FailedOutcome, FailedApprovalIsReportedWithTheFailureDescription) {
  OutcomeFixture f;
  auto planned = resolve(f, effect_of("op:step:2:effect:0", effect::EffectKind{effect::RequestApprovalEffect{}}),
                         failed(effect::HostEffectFailureKind::Unknown, "ui closed"));
  ASSERT_TRUE(planned.ok()) << planned.error().message;
  const auto reported = f.observed<obs::ApprovalResolutionFailed>();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].error, "unknown: ui closed");
  EXPECT_EQ(describe_host_failure(effect::HostEffectFailure{effect::HostEffectFailureKind::Unknown, "", std::nullopt}), "unknown");
}

// One synthetic answer per unexecuted call: an error whose disposition is recoverable but whose
// class is fatal, with the failure kind in parentheses in its text; the kernel form carries the
// class as "fatal".
TEST(FailedOutcome, AnswersForUnexecutedCallsAreFatalRecoverableErrors) {
  const auto entries = answer_unexecuted_calls({tool_call("x", "t")}, effect::HostEffectFailureKind::Unknown);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].is_error);
  EXPECT_EQ(entries[0].disposition, ToolResultDisposition::Recoverable);
  EXPECT_EQ(entries[0].outcome_class, ToolOutcomeClass::Fatal);
  EXPECT_NE(entries[0].content.find("(unknown)"), std::string::npos);
  EXPECT_EQ(to_kernel_tool_results(entries)[0].failure_class, "fatal");
}

// Each of these outcomes is refused with a fault before any state changes.
TEST(FailedOutcome, RefusalsBeforeAnythingMoves) {
  // No matched pending effect: whatever the outcome claims, nothing here authored it.
  OutcomeFixture f;
  // With no matched effect the kind is unknown, so the message uses the generic noun "effect".
  auto unmatched = resolve(f, effect_id("op:step:9:effect:0"), failed(effect::HostEffectFailureKind::Unknown, ""), std::nullopt);
  ASSERT_FALSE(unmatched.ok());
  EXPECT_EQ(unmatched.error().code, FaultCode::RecordCorrupted);
  EXPECT_EQ(unmatched.error().message, "effect op:step:9:effect:0 resolves a effect" + std::string(kNeverAuthored));

  // A query the driver never recorded.
  auto query = resolve(f, effect_of("op:step:2:effect:0", effect::EffectKind{effect::QueryMemoryEffect{}}),
                         failed(effect::HostEffectFailureKind::Unknown, ""));
  ASSERT_FALSE(query.ok());
  EXPECT_EQ(query.error().message, "effect op:step:2:effect:0 resolves a memory query" + std::string(kNeverAuthored));

  // An agent-side failure before any root.
  OutcomeFixture rootless;
  // Clearing root_kind leaves an agent-side failure with nothing to advance, giving
  // invalid_lifecycle rather than record_corrupted.
  rootless.driver.committed.root_kind.reset();
  auto early = resolve(rootless, effect_of("op:step:1:effect:0", effect::EffectKind{effect::ExecuteToolsEffect{}}),
                                failed(effect::HostEffectFailureKind::Unknown, ""));
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().code, FaultCode::InvalidLifecycle);
  EXPECT_EQ(early.error().message, "no root has started, so there is nothing to advance");

  // No semantic kernel: a failed provider call still names the missing genesis.
  OutcomeFixture bare;
  // With driver.kernel reset, resolve skips the outbox clear, and the fault names the missing
  // genesis configuration.
  bare.driver.kernel.reset();
  auto no_kernel = resolve(bare, effect_of("op:step:1:effect:0", effect::EffectKind{context::CallProviderEffect{}}),
                                failed(effect::HostEffectFailureKind::Unknown, ""));
  ASSERT_FALSE(no_kernel.ok());
  EXPECT_EQ(no_kernel.error().message,
            "the operation has no genesis configuration, so it has no semantic kernel to drive");
}

// A failed memory query takes its scope and query text from the driver's ledger entry, removes
// that entry and leaves the committed focus unchanged.
TEST(FailedOutcome, FailedMemoryQueryReportsTheLedgersQueryAndKeepsTheCommittedFocus) {
  OutcomeFixture f;
  const wire::EffectId id = effect_id("op:step:2:effect:0");
  // The ledger is keyed by the effect id's text; binding "mem" becomes the reported scope {"",
  // "mem"}.
  f.driver.memory_queries[id.text()] =
      state::AuthoredMemoryQueryState{id, wire::MemoryBindingId::parse("mem").value(), "deploy notes", 3};
  auto planned = resolve(f, effect_of(id.text(), effect::EffectKind{effect::QueryMemoryEffect{}}),
                           failed(effect::HostEffectFailureKind::StorageUnavailable, "down"));
  ASSERT_TRUE(planned.ok()) << planned.error().message;
  EXPECT_TRUE(f.driver.memory_queries.empty());
  EXPECT_EQ(planned->focus, f.driver.committed.focus);
  const auto reported = f.observed<obs::MemoryQueryFailed>();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].scope, (MemoryScope{"", "mem"}));
  EXPECT_EQ(reported[0].query, "deploy notes");
  EXPECT_EQ(reported[0].error, "storage_unavailable: down");
}

// Even with no pending_payload_loads entry, a failed load is still reported, with an empty handle
// id, and the error is just the kind because the message is empty.
TEST(FailedOutcome, FailedPayloadLoadWithoutLedgerEntryReportsAnEmptyHandle) {
  OutcomeFixture f;
  auto planned = resolve(f, effect_of("op:step:2:effect:0", effect::EffectKind{effect::LoadPayloadEffect{}}),
                           failed(effect::HostEffectFailureKind::PermissionDenied, ""));
  ASSERT_TRUE(planned.ok()) << planned.error().message;
  const auto reported = f.observed<obs::PayloadLoadFailed>();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].handle_id, "");
  EXPECT_EQ(reported[0].error, "permission_denied");
}

// The kernel's page-out in flight is not part of the logical state: a failure reaching a
// kernel without one is refused, never a crash, and nothing moves.
TEST(FailedOutcome, FailedPageOutNeedsThePageOutInFlight) {
  // The first resolve is refused with an empty outbox, because resolve clears it and the refused
  // step adds nothing.
  OutcomeFixture f;
  const effect::KernelEffect archive = effect_of("op:step:2:effect:0", effect::EffectKind{effect::ArchivePageOutEffect{}});
  auto refused = resolve(f, archive, failed(effect::HostEffectFailureKind::StorageUnavailable, "down"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, wire::FaultCode::RecordCorrupted);
  EXPECT_EQ(refused.error().message,
            "effect op:step:2:effect:0 resolves a page-out archive" + std::string(kNeverAuthored));
  EXPECT_TRUE(f.kernel().outbox.empty());

  // Installing a page-out record as the kernel's active host effect makes the same failure
  // acceptable, and resolving it clears the record.
  f.kernel().active_host_effect = sched::PageOutRecord{{}, "durable", std::nullopt, 1};
  auto planned = resolve(f, archive, failed(effect::HostEffectFailureKind::StorageUnavailable, "down"));
  ASSERT_TRUE(planned.ok()) << planned.error().message;
  EXPECT_FALSE(f.kernel().active_host_effect);
  const auto reported = f.observed<obs::PageOutArchiveFailed>();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].error, "storage_unavailable: down");
}

// The preempt failure names each attempt's task id as an agent id and keeps the effect's reason,
// while publishing no new effect.
TEST(FailedOutcome, FailedPreemptionReportsTheAttemptsAndPublishesNothing) {
  OutcomeFixture f;
  effect::PreemptTasksEffect preempt;
  preempt.attempts.push_back(
      effect::TaskAttemptRef{wire::TaskId::parse("t1").value(), wire::AttemptId::parse("t1:attempt:1").value()});
  preempt.reason = "signal";
  auto planned = resolve(f, effect_of("op:step:2:effect:0", effect::EffectKind{preempt}),
                           failed(effect::HostEffectFailureKind::ResourceExhausted, "busy"));
  ASSERT_TRUE(planned.ok()) << planned.error().message;
  EXPECT_TRUE(effects_of(*planned).empty());
  const auto reported = f.observed<obs::AgentPreemptFailed>();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].agent_ids, std::vector<std::string>{"t1"});
  EXPECT_EQ(reported[0].reason, "signal");
  EXPECT_EQ(reported[0].error, "resource_exhausted: busy");
}

// A failed effect still wakes a task waiting on it; the preempt effect here has no attempts at
// all.
TEST(FailedOutcome, TasksWaitingOnTheEffectWake) {
  OutcomeFixture f;
  const std::string id = "op:step:2:effect:0";
  add_effect_waiter(f, id);

  effect::PreemptTasksEffect preempt;
  auto planned = resolve(f, effect_of(id, effect::EffectKind{preempt}), failed(effect::HostEffectFailureKind::Unknown, ""));
  ASSERT_TRUE(planned.ok()) << planned.error().message;
  EXPECT_EQ(sched::find_task(f.kernel().tasks.tasks, "waiter")->lifecycle, sched::kLifecycleReady);
}


TEST(SucceededOutcome, EveryKindIsRefusedBeforeAnyRoot) {
  const std::vector<effect::EffectSuccess> successes = {
      effect::EffectSuccess{effect::ProviderSuccess{}},          effect::EffectSuccess{ToolsSuccess{}},
      effect::EffectSuccess{effect::ApprovalSuccess{}},          effect::EffectSuccess{effect::TasksPreemptedSuccess{}},
      effect::EffectSuccess{effect::MemoryPersistedSuccess{}},   effect::EffectSuccess{effect::MemoryQueriedSuccess{}},
      effect::EffectSuccess{effect::PageOutArchivedSuccess{}},   effect::EffectSuccess{effect::PayloadLoadedSuccess{}},
      effect::EffectSuccess{effect::MilestoneEvaluatedSuccess{}}, effect::EffectSuccess{effect::TasksSpawnedSuccess{}},
  };
  for (const effect::EffectSuccess& success : successes) {
    // Names the success kind in any failure message, since the loop body is the same for all ten
    // kinds.
    SCOPED_TRACE(std::string(effect::effect_success_name(success)));
    OutcomeFixture f;
    f.driver.committed.root_kind.reset();
    auto planned = resolve(f, effect_id("op:step:1:effect:0"), effect::EffectOutcome{effect::EffectSucceeded{success}}, std::nullopt);
    ASSERT_FALSE(planned.ok());
    EXPECT_EQ(planned.error().code, FaultCode::InvalidLifecycle);
    EXPECT_EQ(planned.error().message, "no root has started, so there is nothing to advance");
  }
}

// A provider reply with plain text and no tool calls ends the operation with a terminal
// disposition, and the waiter on that call is still made ready.
TEST(SucceededOutcome, AProviderTurnThroughTheArmWakesItsWaiters) {
  OutcomeFixture f;
  const effect::KernelEffect call = f.publish_provider_call();
  add_effect_waiter(f, call.effect_id.text());

  auto planned = resolve(f, call, effect::EffectOutcome{effect::EffectSucceeded{effect::EffectSuccess{effect::ProviderSuccess{completed(assistant("done"))}}}});
  ASSERT_TRUE(planned.ok()) << planned.error().message;
  EXPECT_TRUE(std::holds_alternative<effect::TerminalDisposition>(planned->disposition));
  EXPECT_EQ(sched::find_task(f.kernel().tasks.tasks, "waiter")->lifecycle, sched::kLifecycleReady);
}

}  // namespace
}  // namespace tc::driver::testing::effect_outcome_test
