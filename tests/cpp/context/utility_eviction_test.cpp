// Utility eviction: term extraction, unit scores and keep flags, the retention order and
// selection under a budget, and the eviction itself.
#include <gtest/gtest.h>

#include "context/context_fixtures.hpp"
#include "context/measurement.hpp"
#include "context/utility.hpp"

namespace tc::context::utility_eviction_test {
namespace {

// Terms are lowercased. ASCII words keep inner hyphens, slashes and dots, and one-byte ASCII words
// like "x" drop. A CJK run gives itself and each adjacent pair, and single non-ASCII letters stay
// as terms.
TEST(UtilityEviction, ExtractTerms) {
  struct Case {
    std::string text;
    std::set<std::string> terms;
  };
  const std::vector<Case> cases = {
      {"Hello, World-2 x", {"hello", "world-2"}},
      {"数据库", {"数据库", "数据", "据库"}},
      {"é", {"é"}},
      // ASCII word characters and other letters never share a term; one-byte words drop.
      {"Ünïcode src/Main.cpp", {"ü", "ï", "code", "src/main.cpp"}},
      {"ab数据", {"ab", "数据"}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_terms(c.text), c.terms) << c.text;
}

// A history of single-message units (user texts) with the given ledger counts.
struct Units {
  // messages and ledger stay index-aligned, one measurement per message, and total is the sum of
  // the token counts passed to add.
  std::vector<ContextMessage> messages;
  std::vector<TokenMeasurement> ledger;
  std::uint32_t total = 0;
  // The measurement is taken before the message is moved into the list.
  void add(ContextMessage m, std::uint32_t tokens) {
    ledger.push_back(fresh_measurement(m, tokens));
    messages.push_back(std::move(m));
    total += tokens;
  }
};

// Each case puts its messages in unit 0, then a unit holding the case's later text or filler, then
// two fillers; with two protected units, units 2 and 3 are always kept. The bonus is what the case
// adds over a plain unit: 20000 for open markers like retry, 6000 for salient words like
// exception, 5000 for a path or call id seen later, and 8000 for goal overlap. Pins from preserved
// refs or directives set keep without any bonus.
TEST(UtilityEviction, KeepFlagsAndBonuses) {
  struct Case {
    const char* name;
    std::vector<ContextMessage> unit;  // scored as unit 0 of four
    std::optional<std::string> later;  // text of unit 1
    UtilityContext context;
    bool keep;
    std::int64_t bonus;  // over the same unit's plain score
  };
  const auto plain = [](std::string t) { return std::vector<ContextMessage>{testing::user(std::move(t))}; };
  const UtilityContext none{};
  const std::vector<Case> cases = {
      {"plain", plain("hello there"), std::nullopt, none, false, 0},
      {"retry in any case is open", plain("Retry later"), std::nullopt, none, true, 20000},
      {"chinese open keyword", plain("阻塞"), std::nullopt, none, true, 20000},
      {"exception is salient only", plain("an Exception here"), std::nullopt, none, false, 6000},
      {"failed tool result is open and salient",
       {testing::assistant_calling("hello there", {"c9"}), testing::tool_result("c9", "x", true)},
       std::nullopt, none, true, 26000},
      {"path mentioned later", plain("see ./docs/notes.txt,"), "open DOCS/NOTES.TXT", none, false, 5000},
      {"three-byte path is no key", plain("see a/b"), "a/b", none, false, 0},
      {"call id reappears later",
       {testing::assistant_calling("hello there", {"zq-77"}), testing::tool_result("zq-77", "ok")},
       "about zq-77", none, false, 5000},
      {"preserved ref pins", plain("Deploy now"), std::nullopt, UtilityContext{"", {}, {"deploy"}, {}}, true, 0},
      {"blank preserved ref pins nothing", plain("Deploy now"), std::nullopt, UtilityContext{"", {}, {"  "}, {}},
       false, 0},
      {"directive sharing two terms pins", plain("staging database is down"), std::nullopt,
       UtilityContext{"", {}, {}, {"use the staging database"}}, true, 0},
      {"directive sharing one of several terms does not", plain("staging area"), std::nullopt,
       UtilityContext{"", {}, {}, {"use the staging database"}}, false, 0},
      {"one-term directive needs one", plain("staging area"), std::nullopt, UtilityContext{"", {}, {}, {"Staging!"}},
       true, 0},
      {"goal overlap", plain("fix the parser"), std::nullopt, UtilityContext{"parser fix", {"tests"}, {}, {}}, false,
       8000},
  };
  for (const Case& c : cases) {
    Units h;
    for (const ContextMessage& m : c.unit) h.add(m, 10);
    h.add(testing::user(c.later ? *c.later : "yyy"), 10);
    h.add(testing::user("www"), 10);
    h.add(testing::user("vvv"), 10);
    const auto scores = score_turn_units(h.messages, h.ledger, h.total, 2, testing::counter(), c.context);
    ASSERT_EQ(scores.size(), 4u) << c.name;
    // Unit 0 of 4: recency 250, age 1000, cost from its share of the total.
    const std::int64_t cost = static_cast<std::int64_t>(10 * c.unit.size() * 1000 / h.total);
    EXPECT_EQ(scores[0].score, c.bonus + 2 * 250 - 1000 - 2 * cost) << c.name;
    EXPECT_EQ(scores[0].keep, c.keep) << c.name;
    EXPECT_TRUE(scores[2].keep && scores[3].keep) << c.name;  // the last two units
  }
  // A call still waiting for its result holds the rest of the history in its unit and keeps it.
  Units waiting;
  waiting.add(testing::user("go"), 10);
  waiting.add(testing::assistant_calling("calling", {"c9"}), 10);
  waiting.add(testing::user("more"), 10);
  const auto scores = score_turn_units(waiting.messages, waiting.ledger, waiting.total, 0, testing::counter(), {});
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_TRUE(scores[0].keep);
}

TEST(UtilityEviction, SkippedUnitsDoNotEndTheRetentionPass) {
  // Units of 80, 20 and 5 tokens ahead of two protected units of 5: the 80-token unit has
  // the best value per token, then the 20-token one, then the 5-token one.
  Units h;
  h.add(testing::user("alpha beta gamma delta epsilon zeta theta kappa"), 80);
  h.add(testing::user("an error"), 20);
  h.add(testing::user("plain"), 5);
  h.add(testing::user("tail one"), 5);
  h.add(testing::user("tail two"), 5);
  const UtilityContext context{"alpha beta gamma delta epsilon zeta theta kappa", {}, {}, {}};
  const auto scores = score_turn_units(h.messages, h.ledger, h.total, 2, testing::counter(), context);
  // These orderings fix the retention order that the selection below relies on.
  ASSERT_TRUE(compare_unit_value(scores[0], scores[1]));
  ASSERT_TRUE(compare_unit_value(scores[1], scores[2]));

  // With a budget of 100 against a total of 115, the pass keeps the two tail units (10) and the
  // 80-token unit (90). It skips the 20-token unit because 110 would pass the budget, then still
  // fits the 5-token unit, ending at 95 with only unit 1 evicted.
  const UtilitySelection s = score_and_select_units(h.messages, h.ledger, h.total, 100, 2, testing::counter(), context);
  EXPECT_EQ(s.evicted, (std::vector<TurnUnit>{{1, 2}}));
  EXPECT_EQ(s.evicted_tokens, 20u);
  EXPECT_EQ(s.retained_tokens, 95u);
}

// The total is passed apart from the ledger. A total within the budget evicts nothing, and a zero
// budget evicts every unit but the protected two. An empty history evicts nothing and retains zero
// even when the total exceeds the budget.
TEST(UtilityEviction, BudgetEdges) {
  Units h;
  for (int i = 0; i < 5; ++i) h.add(testing::user("unit " + std::string(1, static_cast<char>('a' + i))), 10);
  struct Case {
    std::uint32_t total, budget;
    std::vector<TurnUnit> evicted;
  };
  const std::vector<Case> cases = {
      {50, 50, {}},                        // within budget: nothing, whatever the scores
      {50, 0, {{0, 1}, {1, 2}, {2, 3}}},  // everything but the last two
      {0, 0, {}},                          // a zero total is within any budget
  };
  for (const Case& c : cases) {
    const UtilitySelection s =
        score_and_select_units(h.messages, h.ledger, c.total, c.budget, 2, testing::counter(), {});
    EXPECT_EQ(s.evicted, c.evicted) << c.total << "/" << c.budget;
  }
  const UtilitySelection none = score_and_select_units({}, {}, 10, 0, 2, testing::counter(), {});
  EXPECT_TRUE(none.evicted.empty());
  EXPECT_EQ(none.retained_tokens, 0u);
}

// At equal value per token the later unit comes first. Value is compared by cross-multiplying
// score and tokens, so 7 * 1 > 2 * 3 decides a case that integer division would call a tie.
TEST(UtilityEviction, EqualValueRetainsTheLaterUnitFirst) {
  const UnitScore early{{0, 1}, 100, 10, false};
  const UnitScore late{{1, 2}, 100, 10, false};
  EXPECT_TRUE(compare_unit_value(late, early));
  EXPECT_FALSE(compare_unit_value(early, late));
  // Exact cross products: 7/3 beats 2/1 though both truncate to 2.
  EXPECT_TRUE(compare_unit_value(UnitScore{{0, 1}, 7, 3, false}, UnitScore{{1, 2}, 2, 1, false}));
}

// Six 100-token messages go in, with the ledger cut to the first two. With budget 0 and two
// protected units, the four oldest are archived in order. The two measured ones keep their 100
// tokens while the unmeasured ones are estimated first, and freed_tokens sums the archived
// measurements.
TEST(UtilityEviction, EvictionCompletesTheLedgerAndArchivesInOrder) {
  ContextManager m = testing::fresh_manager(1000);
  for (int i = 0; i < 6; ++i) append_history_message(m, testing::user("message number " + std::to_string(i)), 100);
  m.history.measurements.truncate(2);  // positions 2..5 unmeasured
  const StrategyOutcome out = evict_by_utility(m, 0, 2, testing::counter());
  ASSERT_EQ(out.archived.size(), 4u);
  EXPECT_EQ(std::get<std::string>(out.archived[0].content), "message number 0");
  EXPECT_EQ(std::get<std::string>(out.archived[3].content), "message number 3");
  ASSERT_EQ(out.archived_measurements.size(), 4u);
  EXPECT_EQ(out.archived_measurements[0].tokens, 100u);
  EXPECT_EQ(out.archived_measurements[2].tokens, estimate_content_tokens(testing::counter(), out.archived[2]));
  // Archiving from position 0 invalidates the cached prefix from the start.
  EXPECT_EQ(out.invalidates_prefix_at, std::optional<std::uint64_t>(0));
  // The remaining ledger is complete and matches the remaining messages, and the history total is
  // recomputed from it.
  ASSERT_EQ(m.history.messages.size(), 2u);
  ASSERT_EQ(m.history.measurements.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(m.history.measurements[i].fingerprint, message_fingerprint(m.history.messages[i]));
  }
  const std::uint32_t kept = m.history.measurements[0].tokens + m.history.measurements[1].tokens;
  EXPECT_EQ(m.history.total_tokens, kept);
  EXPECT_EQ(out.freed_tokens, 200u + out.archived_measurements[2].tokens + out.archived_measurements[3].tokens);

  // An empty history archives nothing and invalidates no prefix.
  ContextManager empty = testing::fresh_manager();
  const StrategyOutcome noop = evict_by_utility(empty, 0, 2, testing::counter());
  EXPECT_FALSE(noop.invalidates_prefix_at.has_value());
  EXPECT_TRUE(noop.archived.empty());
}

}  // namespace
}  // namespace tc::context::utility_eviction_test
