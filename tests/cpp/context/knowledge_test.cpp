// Knowledge upkeep: retention scores, the budget check, the boundary sweep and the renewal.
#include "context/knowledge.hpp"

#include <gtest/gtest.h>

#include "context/context_fixtures.hpp"
#include "context/measurement.hpp"

namespace tc::context::knowledge_test {
namespace {

using namespace testing;

KnowledgeSlot entry(std::optional<std::string> key, std::uint32_t tokens) {
  // The body text is "body of" followed by the key, or "none" for no key. The tokens argument, not
  // the body, is what gets recorded.
  KnowledgeSlot s = unkeyed_knowledge("body of " + key.value_or("none"), tokens);
  s.plain.key = std::move(key);
  return s;
}

ContextManager with_entries(std::vector<KnowledgeSlot> slots, std::uint32_t window = 10000, double budget = 0.3) {
  ContextManager m = fresh_manager(window);
  m.knowledge_budget = budget;
  for (KnowledgeSlot& s : slots) {
    // The token total is summed here by hand because pushing onto the list directly does not
    // update it. The defaults, window 10000 and budget 0.3, give a budget of 3000.
    m.knowledge_tokens += s.plain.tokens;
    m.knowledge.push_back(std::move(s));
  }
  return m;
}

TEST(KnowledgeRetention, KindWeights) {
  struct Case {
    std::optional<std::string> key;
    std::int64_t weight;
  };
  const std::vector<Case> cases = {
      {"user:alice", 1600}, {"user", 1600},       {"User:alice", 0}, {"skills:x", 0}, {"ref:a:b", 1200},
      {"feedback:x", 1800}, {"skill:deploy", 3000}, {"artifact:y", 1700}, {std::nullopt, 0}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(knowledge_kind_weight(c.key), c.weight) << c.key.value_or("<none>");
}

TEST(KnowledgeRetention, Scores) {
  struct Case {
    std::uint64_t uses;
    std::optional<std::uint64_t> last_used;
    std::int64_t score;  // project entry of 1000 tokens at step 10
  };
  const std::vector<Case> cases = {
      {0, std::nullopt, -2600}, {1, 10u, 17880},        {2, 9u, 1400 + 16384 + 2048 - 4000},
      {3, 8u, 1400 + 24576 + 1365 - 4000}, {7, std::nullopt, 1400 + 32768 - 4000},
      {0, 12u, 1400 + 4096 - 4000},  // a later step counts as age 0
  };
  for (const Case& c : cases) {
    KnowledgeSlot s = entry("project:x", 1000);
    s.plain.use_count = c.uses;
    s.plain.last_used_step = c.last_used;
    EXPECT_EQ(score_knowledge_entry({s}, 0, 10), c.score) << c.uses;
  }
  KnowledgeSlot pinned = entry("x", 1000);
  pinned.plain.pinned = true;
  // A pinned entry scores the largest int64, so it always outranks anything unpinned. Index 1 on a
  // one-entry list yields no score.
  EXPECT_EQ(score_knowledge_entry({pinned}, 0, 0), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(score_knowledge_entry({pinned}, 1, 0), std::nullopt);
}

TEST(KnowledgeRetention, BudgetCheckMarksUntilTheExcessFitsAndWarnsOnce) {
  // Total 5000, budget 3000 (0.3 of 10000), 1500 already marked: 3500 unmarked to start.
  KnowledgeSlot marked = entry("project:old", 1500);
  marked.plain.evict_at_boundary = true;
  KnowledgeSlot pinned = entry("project:pin", 400);
  pinned.plain.pinned = true;
  // In order: 1500 already marked, project:a at 300, skill:s at 2000, pinned at 400, then
  // project:b and project:c at 400 each.
  ContextManager m = with_entries({marked, entry("project:a", 300), entry("skill:s", 2000), pinned,
                                   entry("project:b", 400), entry("project:c", 400)});
  ASSERT_EQ(m.knowledge_tokens, 5000u);
  const auto warning = check_knowledge_budget(m);
  EXPECT_EQ(warning, (KnowledgeBudgetExcess{5000, 3000}));
  // Lowest scores first: the 400-token entries (older first), until 3500 - 400 - 400 <= 3000.
  std::vector<bool> marks;
  for (const KnowledgeSlot& s : m.knowledge) marks.push_back(s.plain.evict_at_boundary);
  // Only project:b and project:c get newly marked. Unmarked tokens fall from 3500 to 2700, which
  // is within the 3000 budget. The pinned entry of the same size and the 300-token project:a are
  // left alone.
  EXPECT_EQ(marks, (std::vector<bool>{true, false, false, false, true, true}));
  EXPECT_FALSE(check_knowledge_budget(m).has_value());  // once until the next boundary
  apply_knowledge_boundary(m);
  // The boundary clears the warned flag, so the next budget check may warn again.
  EXPECT_FALSE(m.plain.knowledge_budget_warned);

  // A budget fraction of 0 turns the check off: 5000 tokens give no warning and no marks.
  ContextManager off = with_entries({entry("project:a", 5000)}, 10000, 0.0);
  EXPECT_FALSE(check_knowledge_budget(off).has_value());
  EXPECT_FALSE(off.knowledge[0].plain.evict_at_boundary);
}

TEST(KnowledgeRetention, BoundarySweep) {
  struct Case {
    const char* name;
    std::vector<KnowledgeSlot> slots;
    std::vector<std::string> keys_left;
    std::optional<KnowledgeSweepRecord> record;
    std::optional<std::string> notice;
    std::uint32_t tokens_after;
  };
  KnowledgeSlot replaced = entry("memory:a", 100);
  replaced.pending = PendingKnowledge{text_message(MessageRole::System, "new body"), 30};
  KnowledgeSlot gone_a = entry("memory:b", 50);
  gone_a.plain.evict_at_boundary = true;
  KnowledgeSlot gone_unkeyed = entry(std::nullopt, 20);
  gone_unkeyed.plain.evict_at_boundary = true;
  KnowledgeSlot gone_c = entry("ref:c", 5);
  gone_c.plain.evict_at_boundary = true;
  // A replacement alone writes a record with no keys and 0 freed. Removals free 50 + 20 + 5 = 75.
  // The notice and the key list name only keyed entries, so a lone unkeyed removal writes a record
  // but queues no notice.
  const std::vector<Case> cases = {
      {"nothing to do", {entry("memory:a", 100)}, {"memory:a"}, std::nullopt, std::nullopt, 100},
      {"replacement only", {replaced}, {"memory:a"}, KnowledgeSweepRecord{{}, 0}, std::nullopt, 30},
      {"removals",
       {gone_a, entry("memory:z", 10), gone_unkeyed, gone_c},
       {"memory:z"},
       KnowledgeSweepRecord{{"memory:b", "ref:c"}, 75},
       "[KNOWLEDGE] entries removed at this boundary: memory:b, ref:c \xE2\x80\x94 re-fetch via the memory tool if "
       "still needed.",
       10},
      {"unkeyed removal only", {gone_unkeyed}, {}, KnowledgeSweepRecord{{}, 20}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    ContextManager m = with_entries(c.slots);
    // The flag is set beforehand to show that every boundary resets it, including one with nothing
    // to do.
    m.plain.knowledge_budget_warned = true;
    const std::uint64_t generation = m.plain.state_generation;
    apply_knowledge_boundary(m);
    std::vector<std::string> keys;
    for (const KnowledgeSlot& s : m.knowledge) keys.push_back(s.plain.key.value_or(""));
    EXPECT_EQ(keys, c.keys_left) << c.name;
    EXPECT_EQ(m.knowledge_tokens, c.tokens_after) << c.name;
    EXPECT_FALSE(m.plain.knowledge_budget_warned) << c.name;
    // The generation advances by exactly one when a sweep record is written, and not otherwise.
    EXPECT_EQ(m.plain.state_generation, generation + (c.record ? 1 : 0)) << c.name;
    if (c.record) {
      EXPECT_EQ(m.plain.knowledge_sweeps, std::vector<KnowledgeSweepRecord>{*c.record}) << c.name;
    } else {
      EXPECT_TRUE(m.plain.knowledge_sweeps.empty()) << c.name;
    }
    EXPECT_EQ(m.plain.signals, c.notice ? std::vector<std::string>{*c.notice} : std::vector<std::string>{}) << c.name;
  }
  // A replaced entry keeps its key, marks and use data and takes the new body.
  ContextManager m = with_entries({replaced});
  m.knowledge[0].plain.use_count = 4;
  apply_knowledge_boundary(m);
  EXPECT_EQ(std::get<std::string>(m.knowledge[0].message.content), "new body");
  // The swapped-in body keeps the existing use count of 4, and the pending slot is emptied.
  EXPECT_EQ(m.knowledge[0].plain.use_count, 4u);
  EXPECT_FALSE(m.knowledge[0].pending.has_value());
}

TEST(KnowledgeRetention, RenewalCarriesTheNewestMessagesThatFit) {
  struct Case {
    std::vector<std::uint32_t> sizes;  // oldest first; window 1000 gives the carry budget 100
    std::size_t kept;
  };
  const std::vector<Case> cases = {
      {{40, 30, 60, 40}, 2},  // 60 + 40 fit, 30 more does not
      {{10, 20, 150}, 0},     // the newest alone exceeds the budget
      {{}, 0},
      {{30, 30, 30}, 3},
  };
  for (const Case& c : cases) {
    ContextManager m = fresh_manager(1000);
    // The system message goes in unmeasured; after renewal it must have one ledger entry equal to
    // a fresh estimate.
    m.system.messages.push_back(text_message(MessageRole::System, "system rules"));  // unmeasured
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      append_history_message(m, user("message " + std::to_string(i)), c.sizes[i]);
    }
    append_history_message(m, tool_result("gone", "x"), 0);  // counts 0 via its ledger entry; stays
    m.history.messages.pop_back();  // ...then drop it again: its handle is now orphaned
    m.history.measurements.pop_back();
    queue_context_prompt(m, "pending notice");
    // A marked 7-token entry makes the renewal's own sweep queue a notice, which is the only
    // signal left afterwards.
    KnowledgeSlot marked = entry("memory:m", 7);
    marked.plain.evict_at_boundary = true;
    m.knowledge.push_back(marked);
    m.knowledge_tokens = 7;
    const std::uint64_t generation = m.plain.state_generation;
    rebuild_context_at_boundary(m);

    ASSERT_EQ(m.history.messages.size(), c.kept);
    std::uint32_t total = 0;
    for (std::size_t k = 0; k < c.kept; ++k) {
      // The kept messages are the newest c.kept in their original order. For sizes 40, 30, 60, 40
      // with two kept, these are messages 2 and 3.
      const std::size_t from = c.sizes.size() - c.kept + k;
      EXPECT_EQ(std::get<std::string>(m.history.messages[k].content), "message " + std::to_string(from));
      // Ledger counts are carried over as recorded, not recounted from the short texts.
      EXPECT_EQ(m.history.measurements[k].tokens, c.sizes[from]);
      total += c.sizes[from];
    }
    EXPECT_EQ(m.history.total_tokens, total);
    EXPECT_EQ(m.system.measurements.size(), 1u);
    EXPECT_EQ(m.system.total_tokens, estimate_content_tokens(m.counter(), m.system.messages[0]));
    EXPECT_EQ(m.plain.sprint, 1u);
    // Renewal starts sprint 1 and freezes the history at exactly the carried messages.
    EXPECT_EQ(m.plain.frozen_history_len, c.kept);
    EXPECT_TRUE(m.handles.empty());  // the orphaned resident handle is pruned
    // The old notice is dropped; the sweep of this renewal queues its own.
    ASSERT_EQ(m.plain.signals.size(), 1u);
    EXPECT_TRUE(m.plain.signals[0].starts_with("[KNOWLEDGE] entries removed at this boundary: memory:m"));
    EXPECT_EQ(m.plain.state_generation, generation + 2);  // the renewal and its sweep
  }
}

TEST(KnowledgeRetention, RenewalKeepsACallTurnWithItsResultsOrNeither) {
  // Carry budget 100: the two results fit, their call turn does not, so all three go; a turn
  // that fits with its results stays whole.
  struct Case {
    std::uint32_t call_turn_tokens;
    std::vector<std::string> kept;
  };
  // With a 20-token call turn, 20 + 40 + 40 is exactly the budget of 100, so the turn stays whole
  // and the 30-token task message is left out. At 60 the turn would need 140, so it goes along
  // with its results.
  const Case cases[] = {{60, {}}, {20, {"assistant", "tool", "tool"}}};
  for (const Case& c : cases) {
    ContextManager m = fresh_manager(1000);
    append_history_message(m, user("the task"), 30);
    append_history_message(m, assistant_calling("calling", {"c1", "c2"}), c.call_turn_tokens);
    append_history_message(m, tool_result("c1", "one"), 40);
    append_history_message(m, tool_result("c2", "two"), 40);
    rebuild_context_at_boundary(m);
    std::vector<std::string> kept;
    for (const ContextMessage& message : m.history.messages) kept.emplace_back(message_role_name(message.role));
    EXPECT_EQ(kept, c.kept) << c.call_turn_tokens;
  }
}

}  // namespace
}  // namespace tc::context::knowledge_test
