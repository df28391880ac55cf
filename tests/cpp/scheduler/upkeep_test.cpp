/*
 * Tests the scheduler's context upkeep. record_compaction reports a compaction and queues a host
 * effect, and recover_context_overflow retries only a bounded number of times.
 * pressure_compaction_level maps the pressure ratio to a compaction action, and context_upkeep
 * collapses old tool results, compacts after idle time, renews from estimated history and warns
 * once when knowledge overruns its budget. Each test builds a genesis kernel whose window is set
 * by max_context_tokens and seeds history, handles or observed counts by hand. It then makes one
 * call and reads the outbox and kernel fields.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/upkeep.hpp"

#include <gtest/gtest.h>

#include "context/token_counter.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "scheduler/turn_fixture.hpp"

namespace tc::sched::upkeep_test {
namespace {

using context::CompactionAction;

// Only max_context_tokens differs from the default configuration. The first test uses a window of
// 0, and there the recorded pressure comes out as 0.0.
SemanticKernel kernel_with_window(std::uint32_t window) {
  config::ResolvedOperationConfig cfg = config::default_operation_config();
  cfg.execution_policy.max_context_tokens = window;
  return build_genesis_kernel(cfg, context::process_token_counter());
}

using testing::observations_of;

// Returns n one-character user messages; record_compaction reports their count as archived_count,
// for example 3 for messages(3).
std::vector<CoreMessage> messages(std::size_t n) {
  std::vector<CoreMessage> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(CoreMessage{MessageRole::User, Content(std::string("m")), {}});
  return out;
}

// Appends n messages that alternate user (even i) and assistant (odd i), each padded with 200 'z'
// characters. The 60 passed per message matches the "1200 estimated tokens" noted for 20 messages:
// 20 × 60 = 1200.
void fill_history(SemanticKernel& k, int n) {
  for (int i = 0; i < n; ++i) {
    context::append_history_message(
        k.context,
        CoreMessage{i % 2 ? MessageRole::Assistant : MessageRole::User,
                    Content(std::string("a fairly long message number ") + std::to_string(i) + std::string(200, 'z')), {}},
        60);
  }
}

TEST(CompactionRecord, PressureAfterAndPageOutTier) {
  // With a window of 0, the Compressed observation carries rho_after 0.0 even though 500 tokens
  // were observed. It also keeps the summary "s", 3 archived messages and the 7, and a SnipCompact
  // queues one deferred effect on the "durable" tier.
  SemanticKernel k = kernel_with_window(0);
  k.context.plain.last_observed_input_tokens = 500;
  record_compaction(k, CompactionAction::SnipCompact, std::string("s"), messages(3), 7);
  ASSERT_EQ(observations_of<obs::Compressed>(k).size(), 1u);
  EXPECT_EQ(observations_of<obs::Compressed>(k)[0],
            (obs::Compressed{0, CompactionAction::SnipCompact, 0.0, "s", 3, 7}));
  ASSERT_EQ(k.deferred_host_effects.size(), 1u);
  EXPECT_EQ(k.deferred_host_effects[0].tier, "durable");
  EXPECT_EQ(k.deferred_host_effects[0].summary, "s");

  // With a window of 1000 and 250 observed, rho_after is 250 / 1000 = 0.25. Two compactions give
  // two observations, but only the AutoCompact with three messages queues a deferred effect, on
  // the "semantic" tier; the MicroCompact with no messages adds none.
  SemanticKernel w = kernel_with_window(1000);
  w.context.plain.last_observed_input_tokens = 250;
  record_compaction(w, CompactionAction::AutoCompact, std::nullopt, messages(3), std::nullopt);
  record_compaction(w, CompactionAction::MicroCompact, std::nullopt, {}, std::nullopt);
  EXPECT_DOUBLE_EQ(observations_of<obs::Compressed>(w)[0].rho_after, 0.25);
  EXPECT_EQ(observations_of<obs::Compressed>(w)[1].archived_count, 0u);
  ASSERT_EQ(w.deferred_host_effects.size(), 1u);
  EXPECT_EQ(w.deferred_host_effects[0].tier, "semantic");
  EXPECT_EQ(w.deferred_host_effects[0].action, CompactionAction::AutoCompact);
}

TEST(OverflowRecovery, AtMostTwoBetweenProviderTurns) {
  SemanticKernel k = kernel_with_window(100000);
  fill_history(k, 40);
  // Forty long messages in a 100000-token window leave room to compact. The first recovery
  // compacts once, asks for another provider call and counts one recovery.
  EffectRequest first = recover_context_overflow(k);
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(first));
  EXPECT_EQ(k.plain.overflow_recoveries, 1);
  EXPECT_EQ(observations_of<obs::Compressed>(k).size(), 1u);

  fill_history(k, 40);
  k.plain.overflow_recoveries = 2;  // the bound is reached, though compaction could free tokens
  // With the counter already at 2, the next recovery ends the loop with ContextOverflow. The test
  // expects no Compressed observation in the outbox afterwards.
  EffectRequest third = recover_context_overflow(k);
  EXPECT_EQ(std::get<TerminalRequest>(third).result.termination, LoopTermination::ContextOverflow);
  EXPECT_TRUE(observations_of<obs::Compressed>(k).empty());

  SemanticKernel empty = kernel_with_window(100000);
  EXPECT_TRUE(std::holds_alternative<TerminalRequest>(recover_context_overflow(empty)));  // nothing to free
}

TEST(ContextUpkeep, PressureLevelsAreStrict) {
  // Each threshold is exclusive. A rho of exactly 0.7, 0.8 or 0.9 stays at the lower level, and
  // anything above it moves up. The range (0.9, 0.95] gives ContextCollapse, and only values above
  // 0.95 reach AutoCompact.
  const std::pair<double, CompactionAction> cases[] = {
      {0.7, CompactionAction::None},          {0.71, CompactionAction::SnipCompact},
      {0.8, CompactionAction::SnipCompact},   {0.81, CompactionAction::MicroCompact},
      {0.9, CompactionAction::MicroCompact},  {0.95, CompactionAction::ContextCollapse},
      {0.951, CompactionAction::AutoCompact},
  };
  for (const auto& [rho, level] : cases) EXPECT_EQ(pressure_compaction_level(rho), level) << rho;
}

TEST(ContextUpkeep, OnlyOldResidentToolResultsCollapseAtNinetyPercent) {
  // In a 1000-token window, 900 observed is rho 0.9 and 899 is 0.899. Of six resident tool-result
  // handles, only handle 0 collapses, and only in the 900 case.
  for (std::uint32_t observed : {900u, 899u}) {
    SemanticKernel k = kernel_with_window(1000);
    k.context.plain.last_observed_input_tokens = observed;
    for (std::uint32_t i = 0; i < 6; ++i) {
      k.context.handles.push_back(
          context::PayloadHandle{i, context::PayloadHandleKind::ToolResult, context::ResidentPayload{}, {10, std::nullopt}});
    }
    context_upkeep(k);
    for (std::size_t i = 0; i < 6; ++i) {
      const bool collapsed = context::is_collapsed(k.context.handles[i].residency);
      EXPECT_EQ(collapsed, observed == 900 && i == 0) << observed << " handle " << i;
    }
  }
}

TEST(ContextUpkeep, IdleCompactionRunsAtSixtyMinutesAndReplacesThatTurnsMicroLevel) {
  struct Case {
    std::uint64_t idle_ms;
    std::uint32_t observed;  // of a 1000-token budget
    std::size_t compressed;
  };
  // The idle limit is 3,600,000 ms, which is 60 minutes. With nothing observed, one millisecond
  // short of it yields no compaction. At 850 of 1000 (rho 0.85, the micro level), exactly one
  // MicroCompact appears either way: the idle compaction takes the place of that turn's micro
  // compaction instead of adding a second one.
  const Case cases[] = {{3'600'000, 0, 1}, {3'599'999, 0, 0}, {3'600'000, 850, 1}, {3'599'999, 850, 1}};
  for (const Case& c : cases) {
    SemanticKernel k = kernel_with_window(1000);
    k.context.plain.last_activity_ms = 1000;
    k.observed_at_ms = 1000 + c.idle_ms;
    k.context.plain.last_observed_input_tokens = c.observed;
    context_upkeep(k);
    const std::vector<obs::Compressed> compressed = observations_of<obs::Compressed>(k);
    ASSERT_EQ(compressed.size(), c.compressed) << c.idle_ms << "/" << c.observed;
    if (!compressed.empty()) {
      EXPECT_EQ(compressed[0].action, CompactionAction::MicroCompact);
      // An idle or pressure compaction stamps last_compact_ms with the kernel's observed time.
      EXPECT_EQ(k.context.plain.last_compact_ms, k.observed_at_ms);
    }
  }
}

TEST(ContextUpkeep, AnObservedCountAloneNeverRenews) {
  SemanticKernel k = kernel_with_window(1000);
  // A provider-reported count of 5000 against a 1000 window does not renew by itself.
  k.context.plain.last_observed_input_tokens = 5000;
  context_upkeep(k);
  EXPECT_TRUE(observations_of<obs::Renewed>(k).empty());

  SemanticKernel full = kernel_with_window(1000);
  fill_history(full, 20);  // 1200 estimated tokens
  // The estimated history of 1200 tokens exceeds the window even though only 10 tokens were
  // observed. This does renew, and the Renewed observation carries the kernel's current sprint.
  full.context.plain.last_observed_input_tokens = 10;
  context_upkeep(full);
  ASSERT_EQ(observations_of<obs::Renewed>(full).size(), 1u);
  EXPECT_EQ(observations_of<obs::Renewed>(full)[0].sprint, full.context.plain.sprint);
}

TEST(ContextUpkeep, KnowledgeOverrunWarnsOnceWithTheUsedCountBeforeEviction) {
  config::ResolvedOperationConfig cfg = config::default_operation_config();
  cfg.execution_policy.max_context_tokens = 1000;
  // The budget is 100000 ppm of a 1000-token window, which is 100 tokens. The three 80-token
  // entries use 240 tokens.
  cfg.context_policy.knowledge_budget_ppm = 100000;  // 100 tokens
  SemanticKernel k = build_genesis_kernel(cfg, context::process_token_counter());
  context::seed_knowledge_entries(k.context, {input::KnowledgeEntry{"alpha", "a", 80, false}, input::KnowledgeEntry{"beta", "b", 80, false},
                                              input::KnowledgeEntry{"pinned", "p", 80, true}});
  context_upkeep(k);
  // The warning reports the full 240 used, before any eviction, against the budget of 100.
  EXPECT_EQ(observations_of<obs::KnowledgeBudgetExceeded>(k),
            (std::vector<obs::KnowledgeBudgetExceeded>{{0, 240, 100}}));
  // The pinned entry at index 2 is not marked for eviction at the boundary.
  EXPECT_FALSE(k.context.knowledge[2].plain.evict_at_boundary);
  k.outbox.clear();
  // A second upkeep with the same overrun stays silent, so the warning is given once.
  context_upkeep(k);
  EXPECT_TRUE(observations_of<obs::KnowledgeBudgetExceeded>(k).empty());
}

}  // namespace
}  // namespace tc::sched::upkeep_test
