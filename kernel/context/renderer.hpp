// Rendering of the prompt of a provider call: the stable system text, the knowledge text,
// the history turns that fit the input budget (old narration collapsed, results whose
// payload left the context previewed) and one volatile state turn ending in "Proceed.".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/formats/measurement.hpp"
#include "context/formats/selection.hpp"
#include "context/manager.hpp"
#include "json/value.hpp"
#include "util/cow_vector.hpp"
#include "util/result.hpp"

namespace tc::context {

struct ContextBudgetOverflow {
  ContextOverflowKind overflow_kind = ContextOverflowKind::FixedContext;
  std::uint32_t required_tokens = 0;
  std::uint32_t max_tokens = 0;
  friend bool operator==(const ContextBudgetOverflow&, const ContextBudgetOverflow&) = default;
};

// The rendered context of one provider call. The first five members are what the
// call_provider effect carries; system_text and budget_overflow enter only the projection.
// (same_prompt_but_turns below compares every member but the turns: keep it in step.)
// A turn the history gives unchanged is the history's own element, shared (see CowVector):
// the prompt owns it as the history does, so it stays valid whatever the history does later.
struct RenderedPrompt {
  std::string system_stable;
  std::string system_knowledge;
  CowVector<ContextMessage> turns;
  std::optional<ContextMessage> state_turn;
  std::optional<std::uint32_t> frozen_prefix_len;
  std::string system_text;
  std::optional<ContextBudgetOverflow> budget_overflow;
  friend bool operator==(const RenderedPrompt&, const RenderedPrompt&) = default;
};

// What the rendering decided for one history message.
struct HistorySelection {
  std::string_view reason = "history_budget_selection";
  ContextSelectionAction action = ContextSelectionAction::Omit;
  friend bool operator==(const HistorySelection&, const HistorySelection&) = default;
};

struct RenderResult {
  RenderedPrompt rendered;
  std::vector<HistorySelection> selections;  // one per history message, in history order
  std::uint32_t projected_tokens = 0;
  // Parallel to rendered.turns: the history index of the message a turn was rendered from
  // (absent for the resume marker), and whether the rendering changed it.
  struct TurnSource {
    std::size_t history_index = 0;
    bool changed = false;
  };
  std::vector<std::optional<TurnSource>> turn_sources;
};

inline constexpr std::string_view kCollapsedNarration =
    "[earlier narration collapsed; tool call(s) preserved below \xE2\x80\x94 current progress is in the TASK STATE "
    "block]";
inline constexpr std::string_view kContextResumed = "[context resumed]";

// Whether an old assistant message calling tools has its narration collapsed when its unit is
// not protected: text of at least 40 characters that is not the marker already.
bool narration_collapses(const ContextMessage& source);
// The message with its narration replaced by kCollapsedNarration, its tool calls kept.
ContextMessage collapse_narration(const ContextMessage& source);

// Reads the manager only; the same state and arguments always give the same result. A turn
// rendered unchanged shares the history's element rather than copying it.
RenderResult render_context(const ContextManager& m, std::uint32_t input_budget, const TokenCounting& counter,
                            std::uint64_t recent_turns_kept, const PayloadHandleTable& handles,
                            std::uint32_t frozen_history_len, bool collapse_old_assistant_narration);

// Whether two prompts agree in every member but their turns.
bool same_prompt_but_turns(const RenderedPrompt& a, const RenderedPrompt& b);

// The text of the state turn (block, signals, status line, "Proceed."), or nothing when
// the block is empty and no signal is queued.
std::optional<std::string> render_state_turn_text(const ContextManager& m);

// {"role", "content" (text or parts, tool results with their output), "tool_calls" only
// when present}.
json::Json message_to_projection_json(const ContextMessage& message);

// The canonical JSON text of the projection, or the canonical writer's refusal.
Result<std::string, std::string> rendered_context_projection_json(const RenderedPrompt& rendered);

// Nesting depth at which a turn stands inside the projection (root object 1, turns array 2).
inline constexpr std::uint64_t kProjectionTurnDepth = 3;

// The same text with the canonical text of turn k appended by `write_turn(k, out)`, which
// must append what the canonical writer gives for message_to_projection_json of that turn
// at kProjectionTurnDepth (so callers can reuse texts they kept).
template <class WriteTurn>
Result<std::string, std::string> rendered_context_projection_json(const RenderedPrompt& rendered,
                                                                  WriteTurn&& write_turn);

// Appends the canonical text of a turn's projection at kProjectionTurnDepth.
Status<std::string> write_projection_turn(const ContextMessage& turn, std::string& out);

// The projection without its turns, written canonically: the text of every member of the
// projection but "turns" (which sorts last), without the closing brace.
Result<std::string, std::string> projection_text_before_turns(const RenderedPrompt& rendered);

template <class WriteTurn>
Result<std::string, std::string> rendered_context_projection_json(const RenderedPrompt& rendered,
                                                                  WriteTurn&& write_turn) {
  TC_TRY_ASSIGN(std::string out, projection_text_before_turns(rendered));
  out += ",\"turns\":[";
  for (std::size_t k = 0; k < rendered.turns.size(); ++k) {
    if (k > 0) out.push_back(',');
    TC_TRY(write_turn(k, out));
  }
  out += "]}";
  return out;
}

}  // namespace tc::context
