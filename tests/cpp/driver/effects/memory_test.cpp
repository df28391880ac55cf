/*
 * Exercises the driver's resolution of memory writes and memory queries. Each resolver looks up
 * its effect in the driver's ledger (memory_writes or memory_queries, keyed by effect id text),
 * reports observations, removes the entry and then plans the turn's next provider call, or plans
 * nothing when another effect is still pending. A missing ledger entry is refused as
 * record_corrupted. Query results are injected into the history as memory texts, recall counts are
 * reported, and promotion is suggested against a configured recall threshold. The helpers seed
 * ledger entries for "op:step:4:effect:0" on an EffectsFixture whose agent root has started.
 */
#include "runtime/kernel/wire/driver/effects/memory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/effects/effects_fixture.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::driver::memory_test {
namespace {

using testing::EffectsFixture;
using testing::outcome_text;

// Configuration member that sets the promotion threshold to 3; the fixture without it suggests no
// promotions.
constexpr std::string_view kThreshold = R"("memory_policy":{"promotion_recall_threshold":"3"})";

void write_pending(EffectsFixture& f) {
  // Ledger entry for a write to binding "team" named "style-notes", of feedback kind, with size
  // 120; the MemoryWritten observation repeats these fields.
  f.driver.memory_writes["op:step:4:effect:0"] = state::AuthoredMemoryWriteState{
      testing::effect_id("op:step:4:effect:0"), wire::MemoryBindingId::parse("team").value(), "style-notes",
      MemoryKind::Feedback, 120};
}

void query_pending(EffectsFixture& f) {
  f.driver.memory_queries["op:step:4:effect:0"] = state::AuthoredMemoryQueryState{
      testing::effect_id("op:step:4:effect:0"), wire::MemoryBindingId::parse("team").value(), "deploy steps", 4};
}

// The receipt names binding "elsewhere" on purpose, so the test can show that the reported scope
// comes from the ledger.
effect::MemoryPersistReceipt receipt() {
  return effect::MemoryPersistReceipt{wire::MemoryBindingId::parse("elsewhere").value(),
                              wire::MemoryRecordRef::parse("rec-9").value(), wire::compute_digest("record")};
}

// The recall's name and content are both derived from ref, so the injected text for ref "a" is
// "about a".
effect::MemoryRecall recall(std::string ref, std::uint64_t count, bool pinned = false, MemoryKind kind = MemoryKind::Project) {
  effect::MemoryRecall r;
  r.record_ref = wire::MemoryRecordRef::parse(ref).value();
  r.name = ref;
  r.kind = kind;
  r.content = "about " + ref;
  r.recall_count = count;
  r.pinned = pinned;
  return r;
}

TEST(DriverMemoryWrite, ReceiptIsReportedAndTheTurnResumes) {
  EffectsFixture f;
  f.open_turn({testing::tool_call("m1", "memory")});
  // Answering m1 leaves no call of the turn open, which is why the write's resolution can send the
  // next provider call.
  sched::append_tool_result_message(f.kernel(), "m1", "memory write accepted", false);
  write_pending(f);

  auto step = resolve_memory_write(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"), receipt());
  ASSERT_TRUE(step) << outcome_text(step);
  EXPECT_TRUE(f.driver.memory_writes.empty());
  const auto written = f.observed<obs::MemoryWritten>();
  ASSERT_EQ(written.size(), 1u);
  // The scope is the binding the syscall wrote to, not the one the receipt names.
  EXPECT_EQ(written[0], (obs::MemoryWritten{f.kernel().plain.turn, "rec-9", MemoryScope{"", "team"}, MemoryKind::Feedback,
                                            "style-notes", 120}));
  // Every call of the turn is answered, so the next provider call goes out: a write never stalls.
  EXPECT_EQ(testing::effect_kinds(*step), std::vector<std::string>{"call_provider"});
  EXPECT_EQ(step->focus, f.driver.committed.focus);
}

// The failure text is passed into MemoryWriteFailed as given; the pending execute_tools effect
// keeps the turn, so the step plans no effects.
TEST(DriverMemoryWrite, FailureIsReportedAndOtherEffectsHoldTheTurn) {
  EffectsFixture f;
  write_pending(f);
  f.another_effect_pending();
  auto step = resolve_memory_write(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"),
                                   MemoryWriteAnswer{std::string("storage_unavailable: disk full")});
  ASSERT_TRUE(step) << outcome_text(step);
  EXPECT_EQ(f.observed<obs::MemoryWriteFailed>(),
            (std::vector<obs::MemoryWriteFailed>{{f.kernel().plain.turn, "style-notes", "storage_unavailable: disk full"}}));
  EXPECT_TRUE(testing::effect_kinds(*step).empty());
}

// Both resolvers refuse an id absent from their ledger with the same tail, differing only in the
// kind they name.
TEST(DriverMemory, ResolutionWithoutLedgerEntryIsRefused) {
  EffectsFixture f;
  const std::string tail =
      " this runtime never authored; the driver's ledger no longer describes the journal "
      "\xE2\x80\x94 rebuild from the records";
  EXPECT_EQ(outcome_text(resolve_memory_write(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"),
                                              receipt())),
            "fault[record_corrupted]: effect op:step:4:effect:0 resolves a memory write" + tail);
  EXPECT_EQ(outcome_text(resolve_memory_query(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"),
                                              effect::MemoryQueriedSuccess{})),
            "fault[record_corrupted]: effect op:step:4:effect:0 resolves a memory query" + tail);
}

TEST(DriverMemoryQuery, RecallsAreInjectedCountedAndPromoted) {
  EffectsFixture f(kThreshold);
  f.open_turn({testing::tool_call("m1", "memory")});
  sched::append_tool_result_message(f.kernel(), "m1", "memory search issued", false);
  query_pending(f);
  const std::size_t before = f.kernel().context.history.messages.size();
  // Four recalls: "a" twice with count 2, "b" with count 3, and "p" pinned with count 2.
  effect::MemoryQueriedSuccess success{{recall("a", 2), recall("b", 3), recall("p", 2, true), recall("a", 2)}};

  auto step = resolve_memory_query(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"), success);
  ASSERT_TRUE(step) << outcome_text(step);
  EXPECT_TRUE(f.driver.memory_queries.empty());
  // Two recalls of one record inject two texts ...
  EXPECT_EQ(f.history_texts(before), (std::vector<std::string>{
                                         "[MEMORY record_ref=a kind=project] about a",
                                         "[MEMORY record_ref=b kind=project] about b",
                                         "[MEMORY record_ref=p kind=project] about p",
                                         "[MEMORY record_ref=a kind=project] about a",
                                     }));
  // ... and count once; threshold 3 promotes the record at 2 (now 3), not the one already at 3,
  // never a pinned one.
  const MemoryScope scope{"", "team"};
  const std::uint32_t turn = f.kernel().plain.turn;
  // The query text and the 4 come from the ledger entry, not from the success.
  EXPECT_EQ(f.observed<obs::MemoryQueried>(),
            (std::vector<obs::MemoryQueried>{{turn, scope, "deploy steps", 4, false}}));
  // Each record counts once, with the input's observed_at_ms of 5000: a goes 2 to 3, b goes 3 to
  // 4, p goes 2 to 3.
  EXPECT_EQ(f.observed<obs::MemoryRecalled>(),
            (std::vector<obs::MemoryRecalled>{{turn, scope, {{"a", 3, 5000}, {"b", 4, 5000}, {"p", 3, 5000}}}}));
  // Only "a" crosses the threshold here; b was already at 3, and p is pinned.
  EXPECT_EQ(f.observed<obs::PromotionSuggested>(), (std::vector<obs::PromotionSuggested>{{turn, "a", 3}}));
  EXPECT_EQ(testing::effect_kinds(*step), std::vector<std::string>{"call_provider"});
}

// An empty recall list still reports the query and resumes the turn, but reports no recalls and
// suggests no promotions.
TEST(DriverMemoryQuery, EmptyRecallsStillResumeAndPendingEffectsHoldTheTurn) {
  {
    EffectsFixture f(kThreshold);
    query_pending(f);
    auto step = resolve_memory_query(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"),
                                     effect::MemoryQueriedSuccess{});
    ASSERT_TRUE(step) << outcome_text(step);
    EXPECT_EQ(f.observed<obs::MemoryQueried>().size(), 1u);
    EXPECT_TRUE(f.observed<obs::MemoryRecalled>().empty());
    EXPECT_TRUE(f.observed<obs::PromotionSuggested>().empty());
    EXPECT_EQ(testing::effect_kinds(*step), std::vector<std::string>{"call_provider"});
  }
  {
    // Without the threshold member nothing is promoted; the recall is still injected, and the
    // pending execute_tools holds the turn.
    EffectsFixture f;  // no threshold: nothing is promoted
    query_pending(f);
    f.another_effect_pending();
    auto step = resolve_memory_query(f.driver, f.input, f.scratch, testing::effect_id("op:step:4:effect:0"),
                                     effect::MemoryQueriedSuccess{{recall("a", 2)}});
    ASSERT_TRUE(step) << outcome_text(step);
    EXPECT_EQ(f.history_texts().back(), "[MEMORY record_ref=a kind=project] about a");
    EXPECT_TRUE(f.observed<obs::PromotionSuggested>().empty());
    EXPECT_TRUE(testing::effect_kinds(*step).empty());
  }
}

}  // namespace
}  // namespace tc::driver::memory_test
