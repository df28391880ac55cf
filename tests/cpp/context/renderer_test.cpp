// Rendering of the prompt: the state turn, narration collapse, budget selection, previews
// of results whose payload left the context, and the frozen prefix; turn segmentation.
#include "context/renderer.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "context/context_fixtures.hpp"
#include "context/utility.hpp"

namespace tc::context::renderer_test {
namespace {

using namespace testing;

// Renders with the manager's own recent-turn count, handle table, frozen history length and
// collapse switch. Each test then only varies the manager and the budget.
RenderResult render(const ContextManager& m, std::uint32_t budget) {
  return render_context(m, budget, m.counter(), m.recent_turns_kept, m.handles, m.plain.frozen_history_len,
                        m.collapse_old_assistant_narration);
}

// Reads a turn's content as a plain string; std::get throws std::bad_variant_access if the content
// is a part list.
std::string text_of(const ContextMessage& m) { return std::get<std::string>(m.content); }

// Units are half-open index ranges. In this history a new unit starts at a user message, or at an
// assistant tool call once earlier calls are answered. "done" stays with the unit before it, and
// an empty history yields no units.
TEST(TurnUnits, SegmentationExampleAndEdges) {
  const std::vector<ContextMessage> history = {
      user("u"), assistant_calling("", {"A"}), tool_result("A", "a"), assistant_calling("", {"B"}),
      tool_result("B", "b"), text_message(MessageRole::Assistant, "done"), user("next")};
  EXPECT_EQ(segment_turn_units(history), (std::vector<TurnUnit>{{0, 3}, {3, 6}, {6, 7}}));
  EXPECT_TRUE(segment_turn_units({}).empty());
  // A user message while a call is open stays in the unit; system messages never split.
  const std::vector<ContextMessage> open = {assistant_calling("", {"A"}), user("wait"), tool_result("A", "a"),
                                            text_message(MessageRole::System, "s"), user("go")};
  // "wait" arrives while call A is open and stays in the first unit, and the system message joins
  // that unit without splitting it. Only "go" starts unit [4, 5).
  EXPECT_EQ(segment_turn_units(open), (std::vector<TurnUnit>{{0, 4}, {4, 5}}));
}

TEST(ContextRendering, StateTurnParts) {
  ContextManager m = fresh_manager();
  // With no signals and no task state there is no state turn at all.
  EXPECT_FALSE(render_state_turn_text(m).has_value());
  m.plain.signals = {"s1", "s2"};
  // Signals are joined by newlines and followed by a blank line and "Proceed.".
  EXPECT_EQ(render_state_turn_text(m), "s1\ns2\n\nProceed.");

  m.plain.signals.clear();
  m.plain.task_state.goal = "g";
  m.plain.task_state.recent_actions = {"a(1)", "b(2)", "b(2)"};
  // Recent actions are shown by name, without their parenthesized arguments. The same action twice
  // at the end adds the STOP warning with the repeat count 2.
  EXPECT_EQ(render_state_turn_text(m),
            "[TASK STATE] goal: g\n\n\xE2\x86\x92 did: a \xE2\x86\x92 b \xE2\x86\x92 b \xC2\xB7 STOP: `b` repeated 2\xC3\x97 "
            "unchanged \xE2\x80\x94 do something different or report \xC2\xB7 next: advance the goal\n\nProceed.");

  m.plain.task_state.recent_actions.clear();
  // Without recent actions the goal is repeated as the focus item.
  EXPECT_EQ(render_state_turn_text(m), "[TASK STATE] goal: g\n\n\xE2\x86\x92 focus: g\n\nProceed.");
  m.plain.task_state.plan = {{"one", true}, {"two", false}};
  m.plain.task_state.current_step = 1;
  m.plain.task_state.directives = {"old", "newest"};
  // current_step 1 prints as step 2 with the text "two", the plan's second entry. Of the
  // directives only the newest is shown as a must.
  EXPECT_NE(render_state_turn_text(m)->find("\xE2\x86\x92 next: step 2 \xE2\x80\x94 two \xC2\xB7 must: newest\n\nProceed."),
            std::string::npos);
  m.plain.task_state.current_step = 2;  // past the plan and no recent actions: no next item
  EXPECT_NE(render_state_turn_text(m)->find("\xE2\x86\x92 must: newest\n\nProceed."), std::string::npos);
}

// The collapse threshold counts characters, not bytes: n40 is 40 characters in 42 bytes and
// collapses. n39 does not collapse, though it too sits in an older, unprotected unit.
TEST(ContextRendering, OldNarrationCollapsesFromFortyCharacters) {
  const std::string n39(39, 'n');
  const std::string n40 = std::string(38, 'n') + "\xC3\xA9\xC3\xA9";  // 40 characters, 42 bytes
  ContextManager m = fresh_manager();
  m.collapse_old_assistant_narration = true;
  // Units: [go, n39+X, X] [n40+Y, Y] [u1] [u2]; the last two are protected.
  for (auto msg : {user("go"), assistant_calling(n39, {"X"}), tool_result("X", "x"), assistant_calling(n40, {"Y"}),
                   tool_result("Y", "y"), user("u1"), user("u2")}) {
    append_history_message(m, msg, 5);
  }
  const RenderResult r = render(m, 100000);
  ASSERT_EQ(r.rendered.turns.size(), 7u);
  EXPECT_EQ(text_of(r.rendered.turns[1]), n39);
  // The collapsed turn takes the shared narration text but keeps its tool call.
  EXPECT_EQ(text_of(r.rendered.turns[3]), kCollapsedNarration);
  EXPECT_EQ(r.rendered.turns[3].tool_calls.size(), 1u);
  EXPECT_EQ(r.selections[3], (HistorySelection{"history_projected_compaction", ContextSelectionAction::Collapse}));
  EXPECT_EQ(r.selections[1], (HistorySelection{"history_rendered", ContextSelectionAction::Include}));
  // The total is 1 for the empty system text, 5 each for the six other messages, and the collapsed
  // narration at its own estimate rather than its measurement.
  EXPECT_EQ(r.projected_tokens, 1u + 6u * 5u + m.counter().count(kCollapsedNarration));
  EXPECT_EQ(kCollapsedNarration.size(), 107u);

  m.collapse_old_assistant_narration = false;
  // With the switch off, the same history keeps n40 in full.
  EXPECT_EQ(text_of(render(m, 100000).rendered.turns[3]), n40);

  ContextManager recent = fresh_manager();
  recent.collapse_old_assistant_narration = true;
  for (auto msg : {user("go"), assistant_calling(n40, {"Y"}), tool_result("Y", "y")}) {
    append_history_message(recent, msg, 5);
  }
  // The history holds only one unit and it is protected, so its 40-character narration stays.
  EXPECT_EQ(text_of(render(recent, 100000).rendered.turns[1]), n40);  // a protected unit keeps its narration
}

TEST(ContextRendering, BudgetKeepsProtectedUnitsAndReportsOverflow) {
  ContextManager m = fresh_manager();
  // Each user message forms its own 5-token unit.
  for (const char* t : {"one", "two", "three", "four", "five"}) append_history_message(m, user(t), 5);
  // 1 + 5 + 5 = 11 fits in 12, while a third unit would need 16. So only the last two units are
  // kept, and the third message's selection names the budget.
  RenderResult r = render(m, 12);  // fixed 1 (empty system text), room for two units
  EXPECT_EQ(r.rendered.turns.size(), 2u);
  EXPECT_EQ(r.projected_tokens, 11u);
  EXPECT_FALSE(r.rendered.budget_overflow.has_value());
  EXPECT_EQ(r.selections[2].reason, "history_budget_selection");

  // Even a budget of 1 keeps the two protected units, "four" and "five". The overflow is reported
  // as the protected tail, with 11 required against 1 allowed.
  r = render(m, 1);
  ASSERT_EQ(r.rendered.turns.size(), 2u);
  EXPECT_EQ(text_of(r.rendered.turns[0]), "four");
  EXPECT_EQ(r.rendered.budget_overflow,
            (ContextBudgetOverflow{ContextOverflowKind::ProtectedTail, 11u, 1u}));

  m.system.messages.push_back(text_message(MessageRole::System, "a system prompt of several tokens"));
  r = render(m, 3);
  const std::uint32_t fixed = m.counter().count("a system prompt of several tokens");
  // When the system text alone exceeds the budget, the overflow is of the fixed context and
  // requires that text's estimate. The protected turns are still rendered.
  EXPECT_EQ(r.rendered.budget_overflow, (ContextBudgetOverflow{ContextOverflowKind::FixedContext, fixed, 3u}));
  EXPECT_EQ(r.rendered.turns.size(), 2u);
}

// A 0-token measurement omits its unit even though it is the last one and protected, so only "a"
// is rendered.
TEST(ContextRendering, ZeroMeasuredUnitIsOmittedEvenWhenProtected) {
  ContextManager m = fresh_manager();
  append_history_message(m, user("a"), 3);
  append_history_message(m, user("b"), 0);
  const RenderResult r = render(m, 1000);
  EXPECT_EQ(r.rendered.turns.size(), 1u);
  EXPECT_EQ(r.selections[1], (HistorySelection{"history_zero_measurement", ContextSelectionAction::Omit}));
}

TEST(ContextRendering, PayloadResidencyPreviewsAndSelections) {
  ContextManager m = fresh_manager();
  append_history_message(m, assistant_calling("", {"p", "c", "e"}), 1);
  ContextMessage results{MessageRole::Tool, Content(std::vector<ContentPart>{}), {}};
  for (const char* id : {"p", "c", "e"}) {
    std::get<std::vector<ContentPart>>(results.content).push_back(ToolResultPart{id, std::string(300, 'x'), false, {}});
  }
  append_history_message(m, results, 300);
  append_history_message(m, tool_result("c", "only collapsed"), 5);
  set_handle_residency(m, "e", PayloadHandleKind::ToolResult, 1, ExternalPayload{"r", "d", 300});
  RenderResult r = render(m, 100000);
  // An external payload leaves the results message included as it is.
  EXPECT_EQ(r.selections[1].action, ContextSelectionAction::Include);  // external is shown unchanged

  set_handle_residency(m, "c", PayloadHandleKind::ToolResult, 1, CollapsedPayload{});
  r = render(m, 100000);
  // A collapsed result makes the selection for the whole message a collapse. The resident result
  // keeps all 300 bytes, and only the collapsed one becomes its preview; it sits at turns[2]
  // because the marker and the call come first.
  EXPECT_EQ(r.selections[1], (HistorySelection{"history_projected_compaction", ContextSelectionAction::Collapse}));
  const auto& parts = std::get<std::vector<ContentPart>>(r.rendered.turns[2].content);  // after "[context resumed]"
  EXPECT_EQ(std::get<ToolResultPart>(parts[0]).output.size(), 300u);
  EXPECT_EQ(std::get<ToolResultPart>(parts[1]).output, truncate_tool_output_preview(std::string(300, 'x'), "c"));

  set_handle_residency(m, "p", PayloadHandleKind::ToolResult, 1, PagedOutPayload{"r", "d", std::nullopt});
  r = render(m, 100000);
  // Once one result is paged out the message reports a page-out, even though another of its
  // results is collapsed.
  EXPECT_EQ(r.selections[1], (HistorySelection{"history_payload_paged_out", ContextSelectionAction::PageOut}));
}

// The manager keeps its last rendering for a repeated call: after any change to what the
// rendering reads, the result is the one a manager without that memo (a copy) renders.
TEST(ContextRendering, KeptRenderingFollowsEveryInput) {
  struct Case {
    const char* what;
    std::function<void(ContextManager&)> change;
    // The budget defaults to the large one, so most cases change only the manager.
    std::uint32_t budget = 100000;
  };
  const std::vector<Case> cases = {
      {"history appended", [](ContextManager& m) { append_history_message(m, user("more"), 5); }},
      {"history message changed", [](ContextManager& m) { m.history.messages.mut(0).content = Content("go on"); }},
      {"measurement changed", [](ContextManager& m) { m.history.measurements.mut(2).tokens = 777; }},
      {"system message added",
       [](ContextManager& m) { m.system.messages.push_back(text_message(MessageRole::System, "sys")); }},
      {"knowledge text changed", [](ContextManager& m) { m.knowledge[0].message.content = Content("k2"); }},
      {"task state changed", [](ContextManager& m) { m.plain.task_state.goal = "other goal"; }},
      {"signal queued", [](ContextManager& m) { m.plain.signals.push_back("ping"); }},
      {"result collapsed",
       [](ContextManager& m) { set_handle_residency(m, "X", PayloadHandleKind::ToolResult, 1, CollapsedPayload{}); }},
      {"narration collapse off", [](ContextManager& m) { m.collapse_old_assistant_narration = false; }},
      {"more recent turns kept", [](ContextManager& m) { m.recent_turns_kept = 3; }},
      {"frozen prefix", [](ContextManager& m) { m.plain.frozen_history_len = 3; }},
      {"smaller budget", [](ContextManager&) {}, 12},
  };
  // Each case first renders twice on a fresh manager, so the second call can answer from the kept
  // rendering. It then applies its change and compares the result with a copy rendered at the same
  // budget.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContextManager m = fresh_manager();
    m.collapse_old_assistant_narration = true;
    m.plain.task_state.goal = "g";
    m.knowledge.push_back(unkeyed_knowledge("k", 1));
    for (auto msg : {user("go"), assistant_calling(std::string(50, 'n'), {"X"}), tool_result("X", std::string(40, 'x')),
                     assistant_calling(std::string(60, 'm'), {"Y"}), tool_result("Y", "y"), user("u1"), user("u2")}) {
      append_history_message(m, msg, 5);
    }
    const RenderResult before = render(m, 100000);
    EXPECT_EQ(render(m, 100000).rendered, before.rendered);  // repeated, unchanged
    c.change(m);
    const RenderResult after = render(m, c.budget);
    const ContextManager copy = m;  // starts without a kept rendering
    const RenderResult fresh = render(copy, c.budget);
    EXPECT_EQ(after.rendered, fresh.rendered);
    EXPECT_EQ(after.selections, fresh.selections);
    EXPECT_EQ(after.projected_tokens, fresh.projected_tokens);
    // Checks the case itself: a change the rendering ignored would pass the comparisons above
    // without testing anything.
    EXPECT_TRUE(after.rendered != before.rendered || after.selections != before.selections ||
                after.projected_tokens != before.projected_tokens)
        << "the change is seen by the rendering";
  }
}

// A turn the history gives unchanged is the history's own element, not a copy; a changed one
// differs from its source; and the prompt keeps what it rendered when the history changes later.
TEST(ContextRendering, UnchangedTurnsShareTheHistorysMessages) {
  // One recent unit is kept, the frozen length is 3 and collapse is on. Each result handle gets a
  // different residency: paged out, collapsed and external.
  ContextManager m = fresh_manager();
  m.collapse_old_assistant_narration = true;
  m.recent_turns_kept = 1;
  m.plain.task_state.goal = "g";
  m.plain.frozen_history_len = 3;
  const std::string narration(60, 'n');
  append_history_message(m, tool_result("old", "leading result"), 4);  // the rendering opens with a marker
  append_history_message(m, assistant_calling(narration, {"p", "c", "e"}), 20);
  ContextMessage results{MessageRole::Tool, Content(std::vector<ContentPart>{}), {}};
  for (const char* id : {"p", "c", "e"}) {
    std::get<std::vector<ContentPart>>(results.content).push_back(ToolResultPart{id, std::string(300, 'x'), false, {}});
  }
  append_history_message(m, results, 300);
  append_history_message(m, user("next"), 3);
  append_history_message(m, assistant_calling(narration, {"k"}), 20);
  append_history_message(m, tool_result("k", "kept"), 3);
  append_history_message(m, assistant_calling(narration, {"z"}), 20);  // the protected unit keeps its narration
  append_history_message(m, tool_result("z", "last"), 3);
  set_handle_residency(m, "p", PayloadHandleKind::ToolResult, 1, PagedOutPayload{"r", "d", std::nullopt});
  set_handle_residency(m, "c", PayloadHandleKind::ToolResult, 1, CollapsedPayload{});
  set_handle_residency(m, "e", PayloadHandleKind::ToolResult, 1, ExternalPayload{"r", "d", 300});

  for (std::uint32_t budget : {100000u, 400u, 60u, 1u}) {
    const RenderResult r = render(m, budget);
    // At every budget, each turn with a source is either the history's own element (same address)
    // or, marked changed, differs from it. Turns without a source, such as the marker, are
    // skipped.
    ASSERT_EQ(r.turn_sources.size(), r.rendered.turns.size()) << budget;
    std::size_t shared = 0;
    for (std::size_t k = 0; k < r.rendered.turns.size(); ++k) {
      const auto& source = r.turn_sources[k];
      if (!source) continue;
      const ContextMessage& original = m.history.messages[source->history_index];
      if (source->changed) {
        EXPECT_NE(r.rendered.turns[k], original) << budget << " turn " << k;
      } else {
        EXPECT_EQ(&r.rendered.turns[k], &original) << budget << " turn " << k;
        ++shared;
      }
    }
    // At the full budget the marker opens the rendering and all eight history messages follow it.
    if (budget == 100000u) {
      EXPECT_EQ(text_of(r.rendered.turns[0]), "[context resumed]");
      EXPECT_EQ(r.rendered.turns.size(), 9u);
      EXPECT_EQ(shared, 5u);  // all but the marker, the collapsed narrations and the previewed results
    }
  }

  const RenderResult r = render(m, 100000);
  const ContextMessage last = m.history.messages.back();
  // The rendering keeps the element it took. Editing the history's last message through mut_back
  // afterwards changes the history only.
  ASSERT_EQ(r.rendered.turns.back(), last);
  m.history.messages.mut_back().content = Content(std::string("changed after rendering"));
  EXPECT_EQ(r.rendered.turns.back(), last);
  EXPECT_NE(m.history.messages.back(), last);

  // A collapsed narration is made once per message: later renderings (here with the history
  // grown) share the same element; a change to its message makes a new one.
  ASSERT_EQ(text_of(r.rendered.turns[2]), kCollapsedNarration);  // history message 1
  append_history_message(m, user("more"), 3);
  const RenderResult grown = render(m, 100000);
  ASSERT_EQ(text_of(grown.rendered.turns[2]), kCollapsedNarration);
  // The collapsed turn for history message 1 is the same element, with the same stamp, in a
  // rendering of the grown history.
  EXPECT_EQ(&grown.rendered.turns[2], &r.rendered.turns[2]);
  EXPECT_EQ(grown.rendered.turns.stamp(2), r.rendered.turns.stamp(2));
  // Rewriting message 1 makes a new collapsed element. It is equal in value, since both hold the
  // shared narration text, but it carries a new stamp.
  m.history.messages.mut(1).content = Content(std::string(70, 'o'));
  const RenderResult changed = render(m, 100000);
  EXPECT_EQ(changed.rendered.turns[2], r.rendered.turns[2]);  // collapsed alike
  EXPECT_NE(changed.rendered.turns.stamp(2), r.rendered.turns.stamp(2));
}

TEST(ContextRendering, ResumedTurnAndFrozenPrefix) {
  ContextManager m = fresh_manager();
  // A history that opens with a tool result gets a User "[context resumed]" turn in front. That
  // turn is counted by its estimate, for a total of 1 + 3 × 2 + that estimate.
  append_history_message(m, tool_result("X", "x"), 2);
  append_history_message(m, user("u"), 2);
  append_history_message(m, text_message(MessageRole::Assistant, "a"), 2);
  RenderResult r = render(m, 1000);
  ASSERT_EQ(r.rendered.turns.size(), 4u);
  EXPECT_EQ(text_of(r.rendered.turns[0]), "[context resumed]");
  EXPECT_EQ(r.rendered.turns[0].role, MessageRole::User);
  EXPECT_EQ(r.projected_tokens, 1u + 6u + m.counter().count("[context resumed]"));
  EXPECT_FALSE(r.rendered.frozen_prefix_len.has_value());  // before any compaction

  m.plain.frozen_history_len = 1;
  // The frozen prefix counts rendered turns, so one frozen message plus the marker gives 2.
  EXPECT_EQ(render(m, 1000).rendered.frozen_prefix_len, 2u);
  m.plain.frozen_history_len = 3;  // nothing at or past the frozen length
  EXPECT_FALSE(render(m, 1000).rendered.frozen_prefix_len.has_value());
}

TEST(ContextRendering, ProjectionMembers) {
  ContextManager m = fresh_manager();
  // An empty manager still writes the four system and turn members, sorted, with empty values.
  RenderResult r = render(m, 10);
  auto text = rendered_context_projection_json(r.rendered);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"system_knowledge":"","system_stable":"","system_text":"","turns":[]})");

  m.system.messages.push_back(text_message(MessageRole::System, "S"));
  m.knowledge.push_back(unkeyed_knowledge("K", 1));
  m.plain.signals = {"sig"};
  append_history_message(m, assistant_calling("", {"c"}), 1);
  // A budget of 1 overflows the fixed context. Its required_tokens is the projected total less the
  // call's 1 token and the marker's estimate; the marker is there because the history opens with
  // an assistant call. The system text joins the stable and knowledge parts with a blank line, and
  // the signal becomes the user state turn.
  r = render(m, 1);
  text = rendered_context_projection_json(r.rendered);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            R"({"budget_overflow":{"max_tokens":1,"overflow_kind":"fixed_context","required_tokens":)" +
                std::to_string(r.projected_tokens - 1 - m.counter().count("[context resumed]")) +
                R"(},"state_turn":{"content":"sig\n\nProceed.","role":"user"},"system_knowledge":"K","system_stable":"S","system_text":"S\n\nK","turns":[{"content":"[context resumed]","role":"user"},{"content":"","role":"assistant","tool_calls":[{"arguments":{},"id":"c","name":"run"}]}]})");
}

}  // namespace
}  // namespace tc::context::renderer_test
