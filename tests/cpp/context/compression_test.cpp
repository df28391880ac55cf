// Snip and tool-result compaction and the head-and-tail cut they share.
#include "context/compression.hpp"

#include <gtest/gtest.h>

#include "context/context_fixtures.hpp"
#include "context/measurement.hpp"

namespace tc::context::compression_test {
namespace {

using namespace testing;

// Words that count one token each, `n` of them.
std::string words(std::size_t n, std::string_view word = " alpha") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += word;
  return s;
}

TEST(SnipCompaction, CapHeadAndTail) {
  struct Case {
    std::uint32_t window, cap, head, tail;
  };
  // The expected caps follow from the fraction 0.05: 128000 gives 6400 and 1000 gives 50. Window 0
  // is also expected to give 50. With 1020 the cap is 51, an odd number, which shows where the
  // extra token of an odd cap goes.
  for (const Case& c : std::vector<Case>{{128000, 6400, 3200, 3200}, {1000, 50, 25, 25}, {0, 50, 25, 25},
                                          {1020, 51, 25, 26}}) {
    const std::uint32_t cap = snip_cap(c.window, 0.05);
    EXPECT_EQ(cap, c.cap) << c.window;
    // The head is half the cap rounded down and the tail is the remainder, so head plus tail
    // always equals the cap: 51 splits into 25 and 26.
    EXPECT_EQ(cap / 2, c.head);
    EXPECT_EQ(cap - cap / 2, c.tail);
  }
}

TEST(SnipCompaction, CutHeadTailTemplateAndCounts) {
  const std::string text = words(400);
  const std::uint32_t total = counter().count(text);
  // Head and tail budgets that add up to the whole count leave nothing to omit, so the text must
  // come back byte for byte with no marker.
  EXPECT_EQ(cut_head_tail(text, 100, total - 100, counter(), total), text);  // total == head + tail

  // The text is 400 one-token words, so a 30/20 cut leaves 350 tokens out. The marker must report
  // total - 50 as that count.
  const std::string cut = cut_head_tail(text, 30, 20, counter(), total);
  // The marker has to match exactly, bytes around the count included, because it is the separator
  // used below to split the head from the tail.
  const std::string marker = "\xE2\x80\xA6 [\xE2\x80\xA6 " + std::to_string(total - 50) + " tokens omitted \xE2\x80\xA6] \xE2\x80\xA6";
  const std::size_t at = cut.find(marker);
  ASSERT_NE(at, std::string::npos) << cut;
  const std::string head = cut.substr(0, at);
  const std::string tail = cut.substr(at + marker.size());
  // The head must equal the counter's own truncate to 30 tokens, so the cut uses the same prefix
  // rule as the counter.
  EXPECT_EQ(head, counter().truncate(text, 30));
  EXPECT_TRUE(text.ends_with(tail));
  // The tail is the shortest suffix within its budget: one character more exceeds it.
  EXPECT_LE(counter().count(tail), 20u);
  // The suffix one byte longer than the tail already counts more than 20, so the tail cannot grow
  // by even one byte within its budget.
  EXPECT_GT(counter().count(text.substr(text.size() - tail.size() - 1)), 20u);
}

TEST(SnipCompaction, CandidatesByLedgerCountAndProtectedHead) {
  // Window 0 gives cap 50. `sizes` are the ledger counts of plain-text messages.
  struct Case {
    const char* name;
    std::vector<std::uint32_t> sizes;
    std::vector<bool> snipped;
  };
  const std::vector<Case> cases = {
      {"exactly cap stays, cap + 1 is cut", {50, 51}, {false, true}},
      {"five messages: nothing protected", {60, 60, 60, 60, 60}, {true, true, true, true, true}},
      {"six messages: first two protected", {60, 60, 60, 60, 60, 60}, {false, false, true, true, true, true}},
  };
  for (const Case& c : cases) {
    ContextManager m = fresh_manager(0);
    // Every message has the same 200-word text, but the ledger count passed here is what selection
    // reads. That is why 50 stays and 51 is cut although the two texts are identical.
    for (std::uint32_t n : c.sizes) append_measured_message(m.history, user(words(200)), n);
    const std::uint32_t total_before = m.history.total_tokens;
    // Window 0 with fraction 0.05 gives the cap of 50 from the first test, and every cut message
    // is expected to be recorded at 50 tokens.
    const StrategyOutcome out = snip_long_messages(m, 0, 0.05, 2, counter());
    std::uint32_t freed = 0;
    std::optional<std::uint64_t> first;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      const std::string& text = std::get<std::string>(m.history.messages[i].content);
      // A message counts as snipped when its text no longer equals the original, so each untouched
      // message must keep its text exactly.
      EXPECT_EQ(text != words(200), c.snipped[i]) << c.name << " #" << i;
      if (c.snipped[i]) {
        EXPECT_NE(text.find(" tokens omitted "), std::string::npos);
        EXPECT_EQ(m.history.measurements[i].tokens, 50u);  // the cap, not a fresh count
        // The fingerprint is recomputed for the rewritten content, so the ledger entry still
        // matches the changed message.
        EXPECT_EQ(m.history.measurements[i].fingerprint, message_fingerprint(m.history.messages[i]));
        // Each cut frees its ledger count minus the cap. In the six-message case that is four cuts
        // of 60 - 50, so 40 in all.
        freed += c.sizes[i] - 50;
        // The lowest snipped index is the point where the prefix is invalidated, for example 2
        // when the first two of six messages are protected.
        if (!first) first = i;
      }
    }
    EXPECT_EQ(out.freed_tokens, freed) << c.name;
    EXPECT_EQ(out.invalidates_prefix_at, first) << c.name;
    EXPECT_EQ(m.history.total_tokens, total_before - freed) << c.name;
    // Snipping rewrites messages in place and is expected to archive nothing.
    EXPECT_TRUE(out.archived.empty());
  }
}

TEST(SnipCompaction, PartsMessagesAreNeverSnipped) {
  ContextManager m = fresh_manager(0);
  // A tool result held as content parts, with a ledger count of 5000 far above the cap, is still
  // left whole, and the prefix is not invalidated.
  append_measured_message(m.history, tool_result("c1", words(500)), 5000);
  const StrategyOutcome out = snip_long_messages(m, 0, 0.05, 2, counter());
  EXPECT_FALSE(out.invalidates_prefix_at.has_value());
  EXPECT_EQ(std::get<ToolResultPart>(std::get<std::vector<ContentPart>>(m.history.messages[0].content)[0]).output,
            words(500));
}

// The compacted output of a single tool result `output` answering call "c1" of tool "grep".
std::string compacted(const std::string& output, std::vector<std::string> preserved = {}) {
  ContextManager m = fresh_manager();
  m.plain.task_state.preserved_refs = std::move(preserved);
  // The call is renamed to "grep" so that the header can name the tool. Its 1-token count keeps it
  // out of the way, while the 5000-token result is the candidate.
  ContextMessage call = assistant_calling("", {"c1"});
  call.tool_calls[0].name = "grep";
  append_measured_message(m.history, call, 1);
  append_measured_message(m.history, tool_result("c1", output), 5000);
  compact_tool_results(m, 2, counter());
  // Only message 1, the tool result, is read back; its single part holds the rewritten output.
  return std::get<ToolResultPart>(std::get<std::vector<ContentPart>>(m.history.messages[1].content)[0]).output;
}

TEST(ToolResultCompaction, HeadersAndBodies) {
  std::string numbers = "[";
  for (int i = 0; i < 1500; ++i) numbers += (i ? ", " : "") + std::to_string(1000 + i);
  numbers += "]";
  // The array holds only whitespace, 6000 repetitions of a space and a newline, so it is long in
  // tokens but parses as an empty array.
  const std::string empty_array = "[" + words(6000, " \n") + "]";
  // The object has keys b, a and c. Only c holds the long array, so the expected fields keep a and
  // b sorted and leave c out.
  const std::string object = "{\"b\": true, \"a\": \"x\", \"c\": [" + [] {
    std::string s;
    for (int i = 0; i < 1500; ++i) s += (i ? ", " : "") + std::to_string(1000 + i);
    return s;
  }() + "]}";
  // The trailing open brace keeps the text from parsing as JSON, so it falls back to the cut.
  const std::string not_json = words(2500) + " {";
  // At 120 words, this case is expected to come back unchanged even though its ledger count is
  // 5000 like every other case.
  const std::string small = words(120);

  struct Case {
    const char* name;
    std::string output;
    std::string body;  // empty: a 30/10 cut
  };
  const std::vector<Case> cases = {
      {"empty array", empty_array, "JSON Array: []"},
      {"array of numbers", numbers, "JSON Array: 1500 items. Keys: []"},
      {"object outline", object, "JSON Keys: [a, b, c]\nJSON Fields: {a: \"x\", b: true}"},
      {"small output stays whole", small, small},
      {"not JSON: 30/10 cut", not_json, ""},
      {"nesting beyond the reader's limit is not JSON", std::string(5000, '[') + std::string(5000, ']'), ""},
      {"a JSON string is no outline", "\"" + words(2500) + "\"", ""},
  };
  for (const Case& c : cases) {
    const std::uint32_t n = counter().count(c.output);
    if (c.body != c.output) {
      // Every case that is rewritten is checked to be over 2000 tokens by a fresh count, so the
      // outline or cut is really replacing a large output.
      ASSERT_GT(n, 2000u) << c.name;
    }
    // The header reports a fresh count of the original output, not the ledger figure of 5000.
    const std::string header = "[tool result: c1 | grep | " + std::to_string(n) + " tokens]\n";
    // A case with an empty expected body gets the fallback cut of 30 head tokens and 10 tail
    // tokens under the same header.
    const std::string body = c.body.empty() ? cut_head_tail(c.output, 30, 10, counter(), n) : c.body;
    EXPECT_EQ(compacted(c.output), header + body) << c.name;
  }
}

TEST(ToolResultCompaction, OutlineFieldsKeepShortStringsNumbersAndBooleans) {
  std::string pad;
  for (int i = 0; i < 1500; ++i) pad += (i ? ", " : "") + std::to_string(1000 + i);
  // The keys listed in the outline are sorted. The fields keep i, n and s, with n written as 1.0
  // as in the source text, and the escaped quote in s appears unescaped. They drop the
  // 51-character string, the null, the empty object and the array.
  const std::string object = "{\"z\": [" + pad + "], \"n\": 1.0, \"i\": -3, \"s\": \"q\\\"x\", \"long\": \"" +
                             std::string(51, 'y') + "\", \"nil\": null, \"o\": {}}";
  const std::string out = compacted(object);
  EXPECT_TRUE(out.ends_with("JSON Keys: [i, long, n, nil, o, s, z]\nJSON Fields: {i: -3, n: 1.0, s: \"q\"x\"}"))
      << out;
}

TEST(ToolResultCompaction, PreservedResultsAndUnknownTools) {
  const std::string big = words(300);
  // A preserved call id makes the result no candidate, so it returns with no header at all.
  EXPECT_EQ(compacted(big, {"c1"}), big);  // preserved: no candidate at all

  ContextManager m = fresh_manager();
  m.plain.task_state.preserved_refs = {"keep"};
  // One message holds two parts. "keep" is preserved. "lost" has no call in the history, so its
  // header names the tool "unknown", and its error flag must survive the rewrite.
  ContextMessage two{MessageRole::Tool,
                     Content(std::vector<ContentPart>{ToolResultPart{"keep", big, false, std::nullopt},
                                                      ToolResultPart{"lost", big, true, std::nullopt}}),
                     {}};
  append_measured_message(m.history, two, 5000);
  const StrategyOutcome out = compact_tool_results(m, 2, counter());
  const auto& parts = std::get<std::vector<ContentPart>>(m.history.messages[0].content);
  EXPECT_EQ(std::get<ToolResultPart>(parts[0]).output, big);
  const ToolResultPart& lost = std::get<ToolResultPart>(parts[1]);
  EXPECT_TRUE(lost.output.starts_with("[tool result: lost | unknown | " + std::to_string(counter().count(big)) +
                                      " tokens]\n"));
  EXPECT_TRUE(lost.is_error);
  // After the rewrite, the ledger entry is set to a fresh estimate of the whole message. Because
  // this is the only message, that estimate is also the new total, and the tokens freed are 5000
  // minus it.
  const std::uint32_t after = estimate_content_tokens(counter(), m.history.messages[0]);
  EXPECT_EQ(m.history.measurements[0].tokens, after);
  EXPECT_EQ(out.freed_tokens, 5000 - after);
  EXPECT_EQ(m.history.total_tokens, after);
  // The rewritten message is at index 0, so the prefix is invalidated from the start.
  EXPECT_EQ(out.invalidates_prefix_at, std::optional<std::uint64_t>(0));
}

TEST(ToolResultCompaction, SmallLedgerCountIsNoCandidate) {
  ContextManager m = fresh_manager();
  // The text is 300 words either way; only the ledger count changes between the two checks. The
  // count 199 is not selected and 200 is, so the ledger count decides.
  append_measured_message(m.history, tool_result("c1", words(300)), 199);
  EXPECT_TRUE(select_tool_result_messages(m, 2, counter()).empty());
  m.history.measurements.mut(0).tokens = 200;
  EXPECT_EQ(select_tool_result_messages(m, 2, counter()), std::vector<std::size_t>{0});
}

TEST(CompactionStrategies, ListOfEveryManager) {
  const ContextManager m = fresh_manager();
  ASSERT_EQ(m.compaction_strategies.size(), 4u);
  const CompactionAction levels[] = {CompactionAction::SnipCompact, CompactionAction::MicroCompact,
                                     CompactionAction::ContextCollapse, CompactionAction::AutoCompact};
  // Every new manager is expected to list its four strategies in this fixed order: snip, micro,
  // collapse, then auto.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(m.compaction_strategies[i].level, levels[i]);
  EXPECT_EQ(m.compaction.protected_turns, 2u);
}

}  // namespace
}  // namespace tc::context::compression_test
