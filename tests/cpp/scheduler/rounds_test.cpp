/*
 * Tests the scheduler's round control. It covers budget checks, checkpointing and context overflow
 * in next_turn_or_terminate; request rebuilding; end_round's pace defaults and child cancellation;
 * operation cancellation; pace-call validation, round limits, sleep clamping and the criteria
 * check; and milestone verdicts. Each case starts from a genesis kernel and reads back the
 * returned effect, the outbox observations and the history. looping adds a loop-round run spec,
 * and pace wraps JSON arguments as a "pace" tool call.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/rounds.hpp"

#include <gtest/gtest.h>

#include "context/token_counter.hpp"
#include "json/reader.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "scheduler/milestones.hpp"
#include "scheduler/turn_fixture.hpp"

namespace tc::sched::rounds_test {
namespace {

using testing::genesis;
using testing::observations_of;

// Reads the first part of the last history message as a tool result. std::get and at() throw if
// the message has any other shape.
std::string last_history_text(const SemanticKernel& k) {
  const CoreMessage& m = k.context.history.messages.back();
  const auto& parts = std::get<std::vector<ContentPart>>(m.content);
  return std::get<ToolResultPart>(parts.at(0)).output;
}

// Reaching any limit emits exactly one BudgetExceeded, yet a provider call still goes out, with no
// tools, so the model can make one closing reply. max_turns 0 is reported even with 5,000,000
// tokens, so turns are checked before tokens. With a wall budget of 1000 ms, an elapsed time of
// 1000 reaches it and 999 does not.
TEST(NextTurn, LimitsReportOnceAndLetOneToollessCallOut) {
  struct Case {
    std::uint32_t max_turns;
    std::uint64_t total_tokens;
    std::optional<std::uint64_t> elapsed;
    std::string budget;  // empty: no limit reached
  };
  const Case cases[] = {
      {0, 0, std::nullopt, "max_turns"},   {0, 5'000'000, std::nullopt, "max_turns"},
      {25, 1'000'000, std::nullopt, "token_budget"}, {25, 0, 1000, "wall_time"},
      {25, 0, 999, ""},
  };
  for (const Case& c : cases) {
    SemanticKernel k = genesis();
    k.loop_policy.max_turns = c.max_turns;
    k.plain.wall_budget_ms = 1000;
    k.plain.total_tokens = c.total_tokens;
    if (c.elapsed) {
      k.plain.started_at_ms = 5000;
      // Elapsed time is observed minus started, for example 6000 - 5000 = 1000.
      k.observed_at_ms = 5000 + *c.elapsed;
    }
    k.tool_catalog = {ToolSchema{"t", "", json::Json()}};
    k.stable_core_tool_ids = {"t"};
    EffectRequest r = next_turn_or_terminate(k);
    const auto* call = std::get_if<CallProviderRequest>(&r);
    ASSERT_TRUE(call) << c.budget;
    const std::vector<obs::BudgetExceeded> exceeded = observations_of<obs::BudgetExceeded>(k);
    if (c.budget.empty()) {
      EXPECT_TRUE(exceeded.empty());
      EXPECT_EQ(call->tools.size(), 1u);
      continue;
    }
    ASSERT_EQ(exceeded.size(), 1u) << c.budget;
    EXPECT_EQ(exceeded[0].budget, c.budget);
    EXPECT_FALSE(exceeded[0].reservation_id);
    EXPECT_TRUE(call->tools.empty());
    EXPECT_TRUE(k.advertised_tool_names.empty());
    // The closing call checks nothing again.
    k.outbox.clear();
    // Once a termination is pending, the next call does not check the limits again, so no second
    // BudgetExceeded appears.
    next_turn_or_terminate(k);
    EXPECT_TRUE(observations_of<obs::BudgetExceeded>(k).empty());
  }
}

// A grant of 500 tokens against 600 used reports token_budget with reservation "res". A grant of
// 5,000,000 against the same 600 reports nothing.
TEST(NextTurn, BudgetGrantLowersButNeverRaisesTheTokenBudget) {
  SemanticKernel k = genesis();
  k.plain.total_tokens = 600;
  k.budget_grant = config::BudgetGrant{"res", 5'000'000, std::nullopt, std::nullopt};
  next_turn_or_terminate(k);
  EXPECT_TRUE(observations_of<obs::BudgetExceeded>(k).empty());
  k = genesis();
  k.plain.total_tokens = 600;
  k.budget_grant = config::BudgetGrant{"res", 500, std::nullopt, std::nullopt};
  next_turn_or_terminate(k);
  ASSERT_EQ(observations_of<obs::BudgetExceeded>(k).size(), 1u);
  EXPECT_EQ(observations_of<obs::BudgetExceeded>(k)[0], (obs::BudgetExceeded{0, "token_budget", "", "res"}));
}

// Rendering the queued prompt counts one render, takes a rollback checkpoint recording a prompt
// length of 1, and leaves the root Running.
TEST(NextTurn, CheckpointAndFixedContextOverflow) {
  SemanticKernel k = genesis();
  context::queue_context_prompt(k.context, "[SIGNAL] hello");
  EffectRequest r = next_turn_or_terminate(k);
  ASSERT_TRUE(std::holds_alternative<CallProviderRequest>(r));
  EXPECT_EQ(k.plain.prompts_rendered, 1u);
  ASSERT_TRUE(k.rollback_checkpoint);
  EXPECT_EQ(k.rollback_checkpoint->prompt_len, 1u);
  EXPECT_EQ(observations_of<obs::CheckpointTaken>(k).size(), 1u);
  EXPECT_EQ(k.tasks.tasks[0].lifecycle, kLifecycleRunning);

  config::ResolvedOperationConfig cfg = config::default_operation_config();
  cfg.execution_policy.max_context_tokens = 20;
  SemanticKernel small = genesis(cfg);
  // A 400-character knowledge entry cannot fit a 20-token context, so the turn ends as
  // ContextOverflow before anything is rendered. The root gets the matching done lifecycle.
  context::seed_knowledge_entries(small.context, {input::KnowledgeEntry{std::string(400, 'y'), "k", 200, true}});
  EffectRequest over = next_turn_or_terminate(small);
  const auto* terminal = std::get_if<TerminalRequest>(&over);
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->result.termination, LoopTermination::ContextOverflow);
  EXPECT_EQ(small.plain.prompts_rendered, 0u);
  ASSERT_EQ(observations_of<obs::ContextBudgetExceeded>(small).size(), 1u);
  EXPECT_EQ(small.tasks.tasks[0].lifecycle, done_lifecycle(LoopTermination::ContextOverflow));
}

// The prompt budget of 1000 does not trim the fifteen history messages. All fifteen render under
// the 2000-token context limit.
TEST(NextTurn, PromptBudgetOfThePolicyDoesNotShrinkTheRender) {
  config::ResolvedOperationConfig cfg = config::default_operation_config();
  cfg.execution_policy.max_context_tokens = 2000;
  cfg.context_policy.prompt_budget = config::PromptBudget{1000, 0, 0};
  SemanticKernel k = genesis(cfg);
  for (int i = 0; i < 15; ++i) {
    // Roles alternate, starting with a user message at i = 0.
    context::append_history_message(k.context, CoreMessage{i % 2 ? MessageRole::Assistant : MessageRole::User,
                                                            Content(std::string("message ") + std::to_string(i)), {}},
                                    100);
  }
  EffectRequest r = next_turn_or_terminate(k);
  const auto* call = std::get_if<CallProviderRequest>(&r);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->context.turns.size(), 15u);
}

// A rebuilt request must equal what the last turn sent. Once a termination is pending, the rebuild
// offers no tools and clears the advertised names.
TEST(NextTurn, RebuiltRequestMatchesTheNextTurnsRenderAndTools) {
  SemanticKernel k = genesis();
  k.tool_catalog = {ToolSchema{"t", "", json::Json()}};
  k.stable_core_tool_ids = {"t"};
  const CallProviderRequest first = std::get<CallProviderRequest>(next_turn_or_terminate(k));
  const CallProviderRequest rebuilt = rebuild_call_provider_request(k);
  EXPECT_EQ(rebuilt.context, first.context);
  EXPECT_EQ(rebuilt.tools, first.tools);
  k.plain.pending_termination = LoopTermination::MaxTurns;
  EXPECT_TRUE(rebuild_call_provider_request(k).tools.empty());
  EXPECT_TRUE(k.advertised_tool_names.empty());
}

// A "sleep" default with no minimum sleeps 60000 ms, while a minimum of 5 gives 5. "Sleep" with a
// capital letter is not recognised and stops. A MaxTurns termination stops and names itself in the
// reason. Every case appends the final "bye" message and reports the turn count, 3.
TEST(EndRound, DefaultPaceDecisionsOfALoopRound) {
  struct Case {
    LoopTermination termination;
    std::optional<std::string> default_action;
    std::optional<std::uint64_t> min_sleep;
    effect::PaceDecision expected;
  };
  const Case cases[] = {
      {LoopTermination::Completed, "sleep", std::nullopt,
       effect::PaceDecision{effect::PaceAction::Sleep, 60000, "default_action: sleep (cron loop)", std::nullopt}},
      {LoopTermination::Completed, "sleep", 5, effect::PaceDecision{effect::PaceAction::Sleep, 5, "default_action: sleep (cron loop)", std::nullopt}},
      {LoopTermination::Completed, "Sleep", std::nullopt,
       effect::PaceDecision{effect::PaceAction::Stop, std::nullopt, "default_action: stop (no pace call this round)", std::nullopt}},
      {LoopTermination::MaxTurns, "sleep", std::nullopt,
       effect::PaceDecision{effect::PaceAction::Stop, std::nullopt, "round terminated: max_turns", std::nullopt}},
  };
  for (const Case& c : cases) {
    SemanticKernel k = genesis();
    k.plain.turn = 3;
    k.plain.run_spec = RunSpec{};
    k.plain.run_spec->loop_round = LogicalLoopRoundSpec{std::nullopt, c.min_sleep, std::nullopt, c.default_action};
    EffectRequest r = end_round(k, c.termination, CoreMessage{MessageRole::Assistant, Content(std::string("bye")), {}});
    const LoopResult& result = std::get<TerminalRequest>(r).result;
    EXPECT_EQ(result.pace_decision, c.expected);
    EXPECT_EQ(result.turns_used, 3u);
    EXPECT_EQ(k.context.history.messages.size(), 1u);
  }
  SemanticKernel plain = genesis();
  // With no run spec, no pace decision is produced.
  EXPECT_FALSE(std::get<TerminalRequest>(end_round(plain, LoopTermination::Completed, std::nullopt)).result.pace_decision);
}

// Under Propagate the running child a ends as UserAbort, while Isolate leaves it running. The
// already completed b is untouched either way.
TEST(EndRound, LiveChildrenAreCancelledUnlessSupervisionIsolatesThem) {
  for (ChildFailureStrategy strategy : {ChildFailureStrategy::Propagate, ChildFailureStrategy::Isolate}) {
    SemanticKernel k = genesis();
    k.tasks.tasks[0].plain.supervision.child_failure = strategy;
    for (const char* id : {"a", "b"}) {
      TaskControlBlock t = new_task_control_block(id, LoopPolicy{});
      t.parent_task_id = "root";
      t.lifecycle = std::string_view(id) == "a" ? kLifecycleRunning : done_lifecycle(LoopTermination::Completed);
      insert_task_control_block(k.tasks, t);
    }
    end_round(k, LoopTermination::Completed, std::nullopt);
    const TaskLifecycle a = find_task(k.tasks.tasks, "a")->lifecycle;
    EXPECT_EQ(a, strategy == ChildFailureStrategy::Propagate ? kLifecycleUserAbort : kLifecycleRunning);
    EXPECT_EQ(find_task(k.tasks.tasks, "b")->lifecycle, done_lifecycle(LoopTermination::Completed));
  }
}

// Cancelling ends the suspended child as UserAbort, clears the pending termination and the
// deferred host effects, and replaces the outbox with a single OperationCancelled. The
// CheckpointTaken queued earlier does not survive.
TEST(CancelOperation, EndsLiveTasksDropsRunStateAndEndsTheRound) {
  SemanticKernel k = genesis();
  TaskControlBlock child = new_task_control_block("c", LoopPolicy{});
  child.parent_task_id = "root";
  child.lifecycle = kLifecycleSuspended;
  insert_task_control_block(k.tasks, child);
  k.plain.pending_termination = LoopTermination::MaxTurns;
  k.deferred_host_effects.push_back(PageOutRecord{});
  k.outbox.push_back(obs::KernelObservation{obs::CheckpointTaken{}});
  EffectRequest r = cancel_operation_run(k, "op", effect::CancelReason::User, {"call-1"});
  EXPECT_EQ(std::get<TerminalRequest>(r).result.termination, LoopTermination::UserAbort);
  EXPECT_EQ(find_task(k.tasks.tasks, "c")->lifecycle, kLifecycleUserAbort);
  EXPECT_FALSE(k.plain.pending_termination);
  EXPECT_TRUE(k.deferred_host_effects.empty());
  ASSERT_EQ(k.outbox.size(), 1u);
  EXPECT_EQ(std::get<obs::OperationCancelled>(k.outbox[0]),
            (obs::OperationCancelled{0, "op", effect::CancelReason::User, {"call-1"}}));
}

// ---- pacing ----

ToolCall pace(std::string_view arguments) {
  return ToolCall{wire::CallId::parse("p1").value(), "pace", json::parse_value_text(arguments).value()};
}

// The given round spec is installed on an otherwise empty run spec.
SemanticKernel looping(LogicalLoopRoundSpec round) {
  SemanticKernel k = genesis();
  k.plain.run_spec = RunSpec{};
  k.plain.run_spec->loop_round = round;
  return k;
}

// A capitalised value, a leading space, a missing "next" and non-object arguments are each refused
// as a tool result. Pace stays offered, no round is counted and no decision is stored.
TEST(Pacing, InvalidNextIsRejectedWithoutCountingARound) {
  for (std::string_view args : {R"({"next":"Stop","reason":"r"})", R"({"next":" stop"})", R"({"reason":"r"})", R"([1])"}) {
    SemanticKernel k = looping({});
    EffectRequest r = apply_pace_call(k, pace(args));
    const auto* call = std::get_if<CallProviderRequest>(&r);
    ASSERT_TRUE(call) << args;
    EXPECT_FALSE(call->tools.empty());  // pace itself is still offered
    EXPECT_EQ(last_history_text(k), "pace rejected: next must be continue|sleep|stop");
    EXPECT_EQ(k.plain.rounds_completed, 0u);
    EXPECT_FALSE(k.plain.pending_pace_decision);
  }
  SemanticKernel k = looping({});
  // The rejection signal quotes the invalid value and the accepted words.
  apply_pace_call(k, pace(R"({"next":"Stop"})"));
  EXPECT_EQ(k.context.plain.signals.back(),
            "Action `pace` was not allowed (invalid pace next=\"Stop\" (expected continue|sleep|stop)). Please choose a "
            "different approach.");
}

// With max_rounds 3, each accepted pace counts a round. The pending termination is reset between
// calls so the next pace is handled. The second call's sleep is kept. The third call reaches 3
// rounds, so continue is coerced to stop, and coerced_from records the word and the limit.
TEST(Pacing, RoundLimitsCoerceToStop) {
  SemanticKernel k = looping(LogicalLoopRoundSpec{3, std::nullopt, std::nullopt, std::nullopt});
  apply_pace_call(k, pace(R"({"next":"continue","reason":"a"})"));
  k.plain.pending_termination.reset();
  apply_pace_call(k, pace(R"({"next":"sleep","reason":"b"})"));
  EXPECT_EQ(k.plain.pending_pace_decision->action, effect::PaceAction::Sleep);
  k.plain.pending_termination.reset();
  apply_pace_call(k, pace(R"({"next":"continue","reason":"c"})"));
  EXPECT_EQ(k.plain.pending_pace_decision, (effect::PaceDecision{effect::PaceAction::Stop, std::nullopt, "c", "continue (max_rounds=3)"}));
  EXPECT_EQ(k.plain.rounds_completed, 3u);

  SemanticKernel granted = looping({});
  // A grant with a round limit of 0 coerces even the first pace.
  granted.budget_grant = config::BudgetGrant{"r", std::nullopt, std::nullopt, 0};
  apply_pace_call(granted, pace(R"({"next":"sleep","reason":"z"})"));
  EXPECT_EQ(granted.plain.pending_pace_decision->coerced_from, "sleep (max_rounds=0)");
}

// A delay of -5 is replaced by 60000, which the upper bound of 1000 then clamps. coerced_from
// keeps the 60000 figure. A sleep ends the round: the termination becomes Completed, the reply
// call carries no tools, and RoundPaced reports round 1.
TEST(Pacing, SleepIsBoundedAndAcknowledged) {
  SemanticKernel k = looping(LogicalLoopRoundSpec{std::nullopt, std::nullopt, 1000, std::nullopt});
  k.tool_catalog = {ToolSchema{"t", "", json::Json()}};
  k.stable_core_tool_ids = {"t"};
  EffectRequest r = apply_pace_call(k, pace(R"({"next":"sleep","reason":"nap","delay_ms":-5})"));
  EXPECT_EQ(k.plain.pending_pace_decision, (effect::PaceDecision{effect::PaceAction::Sleep, 1000, "nap", "sleep 60000ms (clamped)"}));
  EXPECT_EQ(last_history_text(k), "pace acknowledged: sleep 1000ms \xE2\x80\x94 wrap up with a brief round report.");
  EXPECT_EQ(k.plain.pending_termination, LoopTermination::Completed);
  EXPECT_TRUE(std::get<CallProviderRequest>(r).tools.empty());
  ASSERT_EQ(observations_of<obs::RoundPaced>(k).size(), 1u);
  EXPECT_EQ(observations_of<obs::RoundPaced>(k)[0].round, 1u);

  // A minimum sleep of 500 raises a requested delay of 10 to 500.
  SemanticKernel raised = looping(LogicalLoopRoundSpec{std::nullopt, 500, std::nullopt, std::nullopt});
  apply_pace_call(raised, pace(R"({"next":"sleep","reason":"","delay_ms":10})"));
  EXPECT_EQ(raised.plain.pending_pace_decision, (effect::PaceDecision{effect::PaceAction::Sleep, 500, "", "sleep 10ms (clamped)"}));
}

// With criteria set, the first pace that would stop (continue, coerced at max_rounds 1) only
// triggers a criteria check. It adds a tool result and a signal listing the criteria, and records
// neither a decision nor a round. The second pace passes and is coerced to stop.
TEST(Pacing, StopPassesTheCriteriaCheckOnce) {
  SemanticKernel k = looping(LogicalLoopRoundSpec{1, std::nullopt, std::nullopt, std::nullopt});
  k.context.plain.task_state.criteria = {"tests pass", "docs"};
  EffectRequest r = apply_pace_call(k, pace(R"({"next":"continue","reason":"x"})"));
  EXPECT_FALSE(std::get<CallProviderRequest>(r).tools.empty());
  EXPECT_EQ(last_history_text(k), "pace(stop) noted \xE2\x80\x94 verify the acceptance criteria first, then pace again.");
  EXPECT_EQ(k.context.plain.signals.back(),
            "[CRITERIA CHECK] You proposed stopping the loop. Verify each acceptance criterion first: tests pass | docs. If "
            "any is NOT met, continue working (or pace(continue)). If all are met, call pace(stop) again.");
  EXPECT_FALSE(k.plain.pending_pace_decision);
  EXPECT_EQ(k.plain.rounds_completed, 0u);
  apply_pace_call(k, pace(R"({"next":"continue","reason":"x"})"));
  EXPECT_EQ(k.plain.pending_pace_decision->coerced_from, "continue (max_rounds=1)");
}

// ---- milestones ----

TEST(Milestones, BlockThenAdvanceMountingUnlocksThenComplete) {
  // Contract "c" has phase p1, which unlocks the deploy tool, and phase p2, which unlocks nothing.
  config::ResolvedOperationConfig cfg = config::default_operation_config();
  cfg.tool_catalog = {ToolSchema{"deploy", "ships it", json::Json()}};
  cfg.verification_contracts = {config::VerificationContract{"c", {{"p1", {"deploy"}}, {"p2", {}}}}};
  LogicalAgentSpec spec;
  spec.verification_contract_id = "c";
  SemanticKernel k = build_genesis_kernel(cfg, context::process_token_counter(), spec);
  ASSERT_TRUE(k.milestones);
  EXPECT_EQ(k.milestones->phases.size(), 2u);

  apply_milestone_verdict(k, MilestoneVerdict{"p1", false, std::nullopt});
  apply_milestone_verdict(k, MilestoneVerdict{"other", false, std::string("tests red")});
  // Failed verdicts are counted even for "other", a phase outside the contract. The verdict
  // without a reason gets the default signal text, and only the one with a reason appears as a
  // MilestoneBlocked observation.
  EXPECT_EQ(k.milestones->blocked_count, 2u);
  EXPECT_EQ(k.context.plain.signals[0],
            "[MILESTONE BLOCKED: p1 \xE2\x80\x94 milestone criteria not met. Address the criteria and try again.]");
  EXPECT_EQ(observations_of<obs::MilestoneBlocked>(k), (std::vector<obs::MilestoneBlocked>{{0, "other", "tests red"}}));

  // Passing p1 resets the blocked count, moves the position to 1, mounts deploy as a capability
  // attributed to the milestone, and queues the next phase's signal.
  EffectRequest r = apply_milestone_verdict(k, MilestoneVerdict{"p1", true, std::nullopt});
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(r));
  EXPECT_EQ(k.milestones->blocked_count, 0u);
  EXPECT_EQ(k.milestones->position, 1u);
  const std::vector<obs::CapabilityChanged> mounted = observations_of<obs::CapabilityChanged>(k);
  ASSERT_EQ(mounted.size(), 1u);
  EXPECT_EQ(mounted[0].mounted_by, "milestone:p1");
  EXPECT_EQ(mounted[0].mount_reason, "phase_advance");
  EXPECT_EQ(observations_of<obs::MilestoneAdvanced>(k),
            (std::vector<obs::MilestoneAdvanced>{{0, "p1", {"Tool:deploy"}}}));
  EXPECT_EQ(k.context.plain.signals.back(), "[NEXT MILESTONE PHASE: p2]");
  EXPECT_EQ(k.capabilities.back().id, "deploy");

  // The last phase passes: the agent ends, unless a line still waits for the model (the
  // model's call showed the phase lines; a signal's came since).
  k.context.plain.signals.clear();
  // The copy lets both outcomes of the final verdict start from the same state.
  SemanticKernel waiting = k;
  context::queue_context_prompt(waiting.context, "[SIGNAL] look");
  EffectRequest shown = apply_milestone_verdict(waiting, MilestoneVerdict{"p2", true, std::nullopt});
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(shown));
  EXPECT_EQ(waiting.milestones->position, 2u);

  EffectRequest done = apply_milestone_verdict(k, MilestoneVerdict{"p2", true, std::nullopt});
  EXPECT_EQ(std::get<TerminalRequest>(done).result.termination, LoopTermination::Completed);
  EXPECT_TRUE(observations_of<obs::CapabilityChanged>(k).empty());  // p2 unlocks nothing
}

}  // namespace
}  // namespace tc::sched::rounds_test
