/*
 * Tests what genesis puts into the semantic kernel from a resolved operation config: counters,
 * flags, the root task, the signal queue and a governance pipeline, which is built only when the
 * policy is not trivial. The tests also cover two kernel helpers. One appends a tool result to the
 * context history; the other moves pending knowledge sweeps into the outbox. Last come the JSON
 * round trips of the loop result and runtime signal records.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/kernel.hpp"

#include <gtest/gtest.h>

#include "context/token_counter.hpp"
#include "json/reader.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "scheduler/turn_fixture.hpp"

namespace tc::sched::kernel_state_test {
namespace {

using testing::genesis;

TEST(SemanticKernelGenesis, CountersFlagsAndRootFromTheConfiguration) {
  config::ResolvedOperationConfig cfg = config::default_operation_config();
  cfg.execution_policy.max_turns = 7;
  cfg.execution_policy.max_wall_ms = 9000;
  // A threshold of 250000 becomes the ratio 0.25 in the entropy watch.
  cfg.execution_policy.entropy_watch.threshold_ppm = 250000;
  // Signal queue capacity 3, TTL 1000 ms and deadline escalation on, read back from the queue
  // below.
  cfg.signal_policy = config::ResolvedSignalPolicy{3, 1000, true};
  SemanticKernel k = genesis(cfg);

  EXPECT_EQ(k.plain.turn, 0u);
  EXPECT_EQ(k.plain.total_tokens, 0u);
  EXPECT_FALSE(k.plain.started_at_ms);
  EXPECT_EQ(k.max_output_resumes, 3);
  // These two limits are not set by the test, so their values of 3 and 2 come from the defaults.
  EXPECT_EQ(k.max_overflow_recoveries, 2);
  EXPECT_FALSE(k.plain.pending_termination);
  EXPECT_FALSE(k.plain.criteria_gate_spent);
  EXPECT_EQ(k.criteria_gate_enabled, cfg.execution_policy.criteria_gate_enabled);
  EXPECT_EQ(k.repeat_fuse.deny_after, cfg.execution_policy.repeat_fuse.deny_after);
  EXPECT_DOUBLE_EQ(k.entropy_watch.threshold, 0.25);
  EXPECT_TRUE(k.outbox.empty());

  ASSERT_EQ(k.tasks.tasks.size(), 1u);
  const TaskControlBlock& root = k.tasks.tasks[0];
  EXPECT_EQ(root.task_id, "root");
  EXPECT_EQ(root.lifecycle, kLifecycleReady);
  // The root's loop policy takes max_turns 7 and max_wall_ms 9000 from the execution policy,
  // alongside the token limits.
  EXPECT_EQ(root.loop_policy, (LoopPolicy{cfg.execution_policy.max_context_tokens, 7,
                                          cfg.execution_policy.max_total_tokens, 9000}));
  EXPECT_EQ(root.plain.mailbox.capacity, 64u);

  EXPECT_EQ(k.signals.capacity(), 3u);
  EXPECT_EQ(k.signals.ttl_ms(), 1000u);
  EXPECT_TRUE(k.signals.deadline_escalation());
  EXPECT_FALSE(k.governance);  // the default policy is trivial
}

TEST(SemanticKernelGenesis, GovernancePipelineFromAPolicyThatSaysSomething) {
  config::ResolvedOperationConfig cfg = config::default_operation_config();
  cfg.governance_policy.vetoed_tools = {"rm"};
  SemanticKernel k = genesis(cfg);
  ASSERT_TRUE(k.governance);
  const gov::GovernanceVerdict vetoed = gov::VerdictDeny{"tool 'rm' is vetoed", gov::DenyStage::Veto};
  EXPECT_EQ(gov::check_veto(*k.governance, "rm"), vetoed);
}

TEST(SemanticKernelHelpers, ToolResultMessageAndKnowledgeSweeps) {
  SemanticKernel k = genesis(config::default_operation_config());
  // A result marked as an error becomes a single Tool message holding one ToolResultPart with that
  // flag.
  append_tool_result_message(k, "call-1", "it failed", true);
  ASSERT_EQ(k.context.history.messages.size(), 1u);
  const CoreMessage& m = k.context.history.messages[0];
  EXPECT_EQ(m.role, MessageRole::Tool);
  const auto& parts = std::get<std::vector<ContentPart>>(m.content);
  ASSERT_EQ(parts.size(), 1u);
  const auto& part = std::get<ToolResultPart>(parts[0]);
  EXPECT_EQ((std::tuple{part.call_id, part.output, part.is_error}), (std::tuple{"call-1", "it failed", true}));

  k.plain.turn = 4;
  // There are two pending sweeps, and the outbox already holds one entry.
  k.context.plain.knowledge_sweeps = {{{"a", "b"}, 10}, {{"c"}, 3}};
  k.outbox.push_back(obs::KernelObservation{obs::KnowledgeSwept{1, {"earlier"}, 1}});
  // Each pending sweep is appended after the existing outbox entry and stamped with the current
  // turn 4; the pending list is then cleared.
  report_knowledge_sweeps(k);
  EXPECT_TRUE(k.context.plain.knowledge_sweeps.empty());
  ASSERT_EQ(k.outbox.size(), 3u);
  EXPECT_EQ(std::get<obs::KnowledgeSwept>(k.outbox[1]), (obs::KnowledgeSwept{4, {"a", "b"}, 10}));
  EXPECT_EQ(std::get<obs::KnowledgeSwept>(k.outbox[2]), (obs::KnowledgeSwept{4, {"c"}, 3}));
}

TEST(EffectRequest, VariantNamesInOrder) {
  EXPECT_EQ(effect_request_name(EffectRequest{CallProviderRequest{}}), "call_provider");
  EXPECT_EQ(effect_request_name(EffectRequest{ArchivePageOutRequest{}}), "archive_page_out");
  EXPECT_EQ(effect_request_name(EffectRequest{AwaitingResumeRequest{}}), "awaiting_resume");
}

TEST(LoopResultRecord, RoundTripsWithEveryMember) {
  LoopResult r;
  r.termination = LoopTermination::NoProgress;
  r.final_message = CoreMessage{MessageRole::Assistant, Content{std::string("done")}, {}};
  r.turns_used = 3;
  // The maximum uint64 must survive the write and the read without loss.
  r.total_tokens_used = 18446744073709551615u;
  r.loop_continue = false;
  r.classify_branch = "b";
  r.pace_decision = effect::PaceDecision{effect::PaceAction::Continue, std::nullopt, "go", "continue (max_rounds=3)"};
  r.tournament_winner = "w";
  json::Json v = write_loop_result_value(r);
  EXPECT_EQ(v.get("total_tokens_used")->as_u64(), 18446744073709551615u);
  auto back = read_loop_round_result(v);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, r);
  // A default result writes only these four keys; the unset optional members are left out, and the
  // final message is written as null.
  EXPECT_EQ(json::to_compact_json(write_loop_result_value(LoopResult{})),
            R"({"final_message":null,"termination":"completed","total_tokens_used":0,"turns_used":0})");
}

TEST(RuntimeSignalRecord, RoundTrips) {
  RuntimeSignal s;
  s.id = "sig";
  s.source = SignalSource::Gateway;
  s.signal_type = SignalType::Alert;
  s.urgency = SignalUrgency::High;
  s.plain.summary = "sum";
  s.plain.payload = json::parse_value_text(R"({"a":1})").value();
  s.plain.deadline_ms = 5;
  s.plain.coalesced_count = 4;
  s.plain.timestamp_ms = 9;
  auto back = read_runtime_signal_value(write_runtime_signal_value(s));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
}

}  // namespace
}  // namespace tc::sched::kernel_state_test
