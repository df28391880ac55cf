// The compaction driver: the strategy loop and its stop rule, the archive summary, the
// compression log, and the boundary effects of an archive.
#include "context/compaction.hpp"

#include <gtest/gtest.h>

#include "context/assembly.hpp"
#include "context/context_fixtures.hpp"
#include "context/measurement.hpp"

namespace tc::context::compaction_test {
namespace {

using namespace testing;

// Units [0,4) and [4,5) can be evicted; [5,9) and [9,10) are the protected last two.
ContextManager archivable() {
  // Ten history messages of 10 tokens each, in a window of 100000.
  ContextManager m = fresh_manager(100000);
  append_history_message(m, user("old question"), 10);
  append_history_message(m, assistant_calling("", {"a1"}), 10);
  append_history_message(m, tool_result("a1", "old result"), 10);
  append_history_message(m, text_message(MessageRole::Assistant, "old answer"), 10);
  append_history_message(m, user("mid"), 10);
  append_history_message(m, user("recent"), 10);
  append_history_message(m, assistant_calling("", {"b1"}), 10);
  append_history_message(m, tool_result("b1", "new result"), 10);
  append_history_message(m, text_message(MessageRole::Assistant, "fine"), 10);
  append_history_message(m, user("last"), 10);
  return m;
}

// The third argument acts as the token target. Passing current usage means nothing needs freeing,
// yet the state generation still advances and the time 42 is recorded.
TEST(CompactionDriver, AtOrBelowTargetNothingRunsButTheCallCounts) {
  ContextManager m = archivable();
  m.plain.task_state.compression_log = {{"snip_compact", "s"}};
  const ContextManager before = m;
  const CompactionOutcome out = compact_context(m, CompactionAction::AutoCompact, used_context_tokens(m), 42);
  EXPECT_TRUE(out.archived.empty());
  EXPECT_FALSE(out.summary.has_value());
  EXPECT_EQ(out.freed_tokens, 0u);
  EXPECT_FALSE(out.invalidates_prefix_at.has_value());
  EXPECT_EQ(m.history, before.history);
  EXPECT_EQ(m.plain.task_state, before.plain.task_state);
  EXPECT_EQ(m.plain.state_generation, before.plain.state_generation + 1);
  EXPECT_EQ(m.plain.last_compact_ms, std::optional<std::uint64_t>(42));
  EXPECT_EQ(m.plain.frozen_history_len, before.plain.frozen_history_len);
}

TEST(CompactionDriver, ArchiveWithBoundaryEffects) {
  ContextManager m = archivable();
  // Sets up three kinds of residency: a collapsed tool result for b1, a paged-out result for a
  // call that is not in history, and a memory page.
  set_handle_residency(m, "b1", PayloadHandleKind::ToolResult, 5, CollapsedPayload{});
  set_handle_residency(m, "elsewhere", PayloadHandleKind::ToolResult, 5, PagedOutPayload{"ref", "d", std::nullopt});
  set_handle_residency(m, "page-7", PayloadHandleKind::MemoryPage, 5, ResidentPayload{});  // not a call id
  KnowledgeSlot marked = unkeyed_knowledge("stale", 4);
  marked.plain.key = "memory:stale";
  // Marked for eviction at the boundary, so archiving sweeps this slot. knowledge_tokens is set to
  // its 4 tokens to keep the totals consistent.
  marked.plain.evict_at_boundary = true;
  m.knowledge.push_back(marked);
  m.knowledge_tokens = 4;
  const std::uint32_t history_before = m.history.total_tokens;

  // A target of 0 archives every evictable unit, [0,5). That frees 5 × 10 = 50 tokens. No time is
  // passed, so last_compact_ms stays empty.
  const CompactionOutcome out = compact_context(m, CompactionAction::AutoCompact, 0, std::nullopt);
  ASSERT_EQ(out.archived.size(), 5u);
  EXPECT_EQ(std::get<std::string>(out.archived[0].content), "old question");
  EXPECT_EQ(std::get<std::string>(out.archived[4].content), "mid");
  EXPECT_EQ(out.freed_tokens, 50u);
  EXPECT_EQ(m.history.total_tokens, history_before - 50);
  EXPECT_EQ(out.invalidates_prefix_at, std::optional<std::uint64_t>(0));
  EXPECT_EQ(m.plain.frozen_history_len, 5u);
  ASSERT_TRUE(out.summary.has_value());
  EXPECT_TRUE(out.summary->starts_with("[Compressed: auto_compact]\narchived_messages: 5; archived_tokens: 50\n"))
      << *out.summary;
  ASSERT_EQ(m.plain.task_state.compression_log.size(), 1u);
  EXPECT_EQ(m.plain.task_state.compression_log[0], (CompressionLogEntry{"auto_compact", *out.summary}));
  EXPECT_FALSE(m.plain.last_compact_ms.has_value());

  // a1's handle went with its result; b1's is resident again; the paged-out one and the
  // memory page stay.
  std::vector<std::string> sources;
  // Collects sources in handle order. Every handle here has a source, so the dereference holds.
  for (const PayloadHandle& h : m.handles) {
    sources.push_back(*h.plain.source);
    if (*h.plain.source == "b1") {
      EXPECT_TRUE(is_resident(h.residency));
    }
  }
  EXPECT_EQ(sources, (std::vector<std::string>{"b1", "elsewhere", "page-7"}));
  EXPECT_TRUE(m.knowledge.empty());  // swept at the boundary
  ASSERT_EQ(m.plain.knowledge_sweeps.size(), 1u);
}

// The levels are asked for with a target of 0. Snip changes neither the large result nor history,
// micro compacts the result into a stub, and collapse evicts messages and writes a summary.
TEST(CompactionDriver, LevelsAboveTheRequestedOneNeverRun) {
  struct Case {
    CompactionAction level;
    bool tool_result_compacted;
    bool evicted;
  };
  for (const Case& c : std::vector<Case>{{CompactionAction::SnipCompact, false, false},
                                         {CompactionAction::MicroCompact, true, false},
                                         {CompactionAction::ContextCollapse, true, true}}) {
    ContextManager m = archivable();
    // a1's result becomes large, and the ledger and total say so.
    std::get<ToolResultPart>(std::get<std::vector<ContentPart>>(m.history.messages.mut(2).content)[0]).output =
        std::string(3000, 'x');
    // The ledger entry and the running total are raised together, +4990 net, so the measurements
    // agree with the history total.
    m.history.measurements.mut(2) = fresh_measurement(m.history.messages[2], 5000);
    m.history.total_tokens += 5000 - 10;
    const std::size_t n = m.history.messages.size();
    const CompactionOutcome out = compact_context(m, c.level, 0, std::nullopt);
    EXPECT_EQ(m.history.messages.size() < n, c.evicted) << static_cast<int>(c.level);
    EXPECT_EQ(out.summary.has_value(), c.evicted);
    if (!c.evicted) {
      const std::string& output =
          std::get<ToolResultPart>(std::get<std::vector<ContentPart>>(m.history.messages.mut(2).content)[0]).output;
      // A compacted result starts with a stub naming the call id.
      EXPECT_EQ(output.starts_with("[tool result: a1 | run | "), c.tool_result_compacted);
    }
  }
}

// The log starts full at 64. One more entry drops the oldest, "old-0", so the front becomes
// "old-1" and the dropped count goes from 7 to 8.
TEST(CompactionDriver, CompressionLogKeepsTheNewest64) {
  ContextManager m = archivable();
  for (int i = 0; i < 64; ++i) m.plain.task_state.compression_log.push_back({"snip_compact", "old-" + std::to_string(i)});
  m.plain.task_state.compression_log_dropped = 7;
  compact_context(m, CompactionAction::ContextCollapse, 0, 9);
  const auto& log = m.plain.task_state.compression_log;
  ASSERT_EQ(log.size(), 64u);
  EXPECT_EQ(log.front().summary, "old-1");
  EXPECT_EQ(log.back().action, "context_collapse");
  EXPECT_EQ(m.plain.task_state.compression_log_dropped, 8u);
  EXPECT_EQ(m.plain.last_compact_ms, std::optional<std::uint64_t>(9));
}

TEST(CompactionDriver, TinySummaryLimitGivesAPresentEmptySummary) {
  ContextManager m = archivable();
  // A target of 1 still archives, but leaves a summary that is present and empty. That empty
  // summary is still logged.
  const CompactionOutcome out = compact_context(m, CompactionAction::AutoCompact, 1, std::nullopt);
  ASSERT_FALSE(out.archived.empty());
  EXPECT_EQ(out.summary, std::optional<std::string>(""));
  ASSERT_EQ(m.plain.task_state.compression_log.size(), 1u);
  EXPECT_EQ(m.plain.task_state.compression_log[0].summary, "");
}

TEST(ArchiveSummary, LayoutSectionsAndLimits) {
  ContextMessage call = assistant_calling("Reading.", {"c1"});
  call.tool_calls[0].arguments.set("path", json::Json("a.txt"));
  const std::vector<ContextMessage> archived = {
      user("You must keep tests green."), call, tool_result("c1", "boom failed", true),
      tool_result("c1", "boom failed", true)};
  const std::vector<TokenMeasurement> measurements = {fresh_measurement(archived[0], 7),
                                                      fresh_measurement(archived[1], 3)};
  // The last two archived messages have no measurement, so each is estimated with the counter.
  // archived_tokens is then 7 + 3 plus twice the count for "boom failed".
  const std::uint32_t estimated = 2 * counter().count("boom failed");
  const std::string head = "[Compressed: context_collapse]\narchived_messages: 4; archived_tokens: " +
                           std::to_string(10 + estimated);
  // Empty sections read "- none". The constraint drops its trailing period. The two identical
  // failures render differently, as the expected text shows.
  const std::string full = head +
                           "\nconstraints:\n- You must keep tests green\ndecisions:\n- none\nartifacts:\n"
                           "- tool run args {\"path\":\"a.txt\"}\nopen_questions:\n- none\nfailures:\n"
                           "- tool c1: boom failed\n- boom failed\nnext_actions:\n- none";
  EXPECT_EQ(write_archive_summary(CompactionAction::ContextCollapse, archived, measurements, 100000), full);
  // A limit of 0 gives an empty summary.
  EXPECT_EQ(write_archive_summary(CompactionAction::ContextCollapse, archived, measurements, 0), "");
  // A section header that does not fit ends the summary, even though later ones would.
  const std::uint32_t two_lines = counter().count(head);
  // A limit equal to the header's own token count yields just the two header lines.
  EXPECT_EQ(write_archive_summary(CompactionAction::ContextCollapse, archived, measurements, two_lines), head);
}

TEST(ArchiveSummary, AtMostSixLinesPerSection) {
  std::vector<ContextMessage> archived;
  // All nine messages mention an error, so all nine land under failures.
  for (int i = 0; i < 9; ++i) archived.push_back(user("error number " + std::to_string(i)));
  const std::string s = write_archive_summary(CompactionAction::AutoCompact, archived, {}, 100000);
  EXPECT_NE(s.find("failures:\n- error number 0\n"), std::string::npos);
  // Six lines are kept and the remaining 9 − 6 = 3 are counted in the "(+3 more)" line.
  EXPECT_NE(s.find("- error number 5\n- (+3 more)\nnext_actions:"), std::string::npos) << s;
  EXPECT_EQ(s.find("error number 6"), std::string::npos);
}

TEST(CompactionTriggers, PressureTargetAndHandleCollapse) {
  ContextManager m = fresh_manager(100000);
  // A fresh manager with a 100000-token window gives a compaction target of 65000.
  EXPECT_EQ(compaction_target_tokens(m), 65000u);
  m.history.total_tokens = 50000;
  EXPECT_DOUBLE_EQ(compaction_pressure(m), 0.5);
  m.plain.last_observed_input_tokens = 90000;
  // Observed input tokens take over from the history total: 90000 of 100000 gives 0.9.
  EXPECT_DOUBLE_EQ(compaction_pressure(m), 0.9);
  EXPECT_EQ(compaction_pressure(fresh_manager(0)), 0.0);

  for (int i = 0; i < 7; ++i) {
    set_handle_residency(m, "t" + std::to_string(i), PayloadHandleKind::ToolResult, 1, ResidentPayload{});
    // Inserting the memory page after t3 gives eight handles, with the memory page at index 4.
    if (i == 3) set_handle_residency(m, "page", PayloadHandleKind::MemoryPage, 1, ResidentPayload{});
  }
  // Handle 0, the oldest tool result, is paged out before the collapse runs.
  m.handles.set_residency(0, PagedOutPayload{"r", "d", std::nullopt});
  collapse_old_tool_result_handles(m);
  std::vector<bool> collapsed;
  for (const PayloadHandle& h : m.handles) collapsed.push_back(is_collapsed(h.residency));
  // Two oldest tool results: the paged-out one stays paged out; the memory page is untouched.
  EXPECT_EQ(collapsed, (std::vector<bool>{false, true, false, false, false, false, false, false}));
}

}  // namespace
}  // namespace tc::context::compaction_test
