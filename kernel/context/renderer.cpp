/*
 * Renders the prompt of one provider call from a context manager without changing the history. The
 * system messages and knowledge texts form the system text, and the task state forms a closing
 * state turn. History turn units are then walked newest first, and each message is marked as
 * included, collapsed or paged out until an unprotected unit no longer fits the budget. The chosen
 * units are laid out in history order, unchanged ones as shared history elements. render_context
 * keeps one memo of the last result in the manager when the manager's own counter is used. The
 * projection functions write the prompt as canonical JSON with "turns" appended last.
 */
#include "context/renderer.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include "context/execution_json.hpp"
#include "context/measurement.hpp"
#include "context/task_state.hpp"
#include "context/utility.hpp"
#include "json/record.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "unicode/utf8.hpp"
#include "util/saturating.hpp"

namespace tc::context {

namespace {

// Counted in Unicode scalars by unicode::count_scalars, not in bytes, so 40 multi-byte characters
// also qualify.
constexpr std::size_t kNarrationMinChars = 40;

// The separator goes in only once `out` holds text, so the first non-empty piece is never preceded
// by one.
void join_text(std::string& out, std::string_view piece, std::string_view sep) {
  if (!out.empty()) out += sep;
  out += piece;
}

// The text before the first '(': "read(a.txt)" gives "read", and an entry without '(' is returned
// whole.
std::string_view action_name(std::string_view entry) {
  const std::size_t paren = entry.find('(');
  return paren == std::string_view::npos ? entry : entry.substr(0, paren);
}

// Builds the status line from up to the last three actions, a STOP item when the newest action
// repeats, the next step, and the newest directive. When none of these apply, only the goal is
// shown.
std::string status_line(const TaskState& t) {
  std::vector<std::string> items;
  const auto& recent = t.recent_actions;
  if (!recent.empty()) {
    std::string did = "did: ";
    // With five recent actions, `from` is 2 and indices 2, 3 and 4 are shown; with three or fewer,
    // all are shown.
    const std::size_t from = recent.size() > 3 ? recent.size() - 3 : 0;
    for (std::size_t i = from; i < recent.size(); ++i) {
      if (i > from) did += " \xE2\x86\x92 ";
      did += action_name(recent[i]);
    }
    items.push_back(std::move(did));
    std::size_t run = 0;
    // Counts back from the newest entry while entries equal it, comparing whole entries with their
    // arguments. [x(1), y(2), y(2)] gives a run of 2, while [y(1), y(2)] gives 1 because the
    // arguments differ.
    for (auto it = recent.rbegin(); it != recent.rend() && *it == recent.back(); ++it) ++run;
    if (run >= 2) {
      items.push_back("STOP: `" + std::string(action_name(recent.back())) + "` repeated " + std::to_string(run) +
                      "\xC3\x97 unchanged \xE2\x80\x94 do something different or report");
    }
  }
  // current_step is zero-based and is shown one-based, so step 0 reads "step 1". An index past the
  // plan, or a step already done, falls back to the generic item.
  if (t.current_step && *t.current_step < t.plan.size() && !t.plan[*t.current_step].done) {
    items.push_back("next: step " + std::to_string(*t.current_step + 1) + " \xE2\x80\x94 " +
                    t.plan[*t.current_step].label);
  } else if (!recent.empty()) {
    items.push_back("next: advance the goal");
  }
  if (!t.directives.empty()) items.push_back("must: " + t.directives.back());
  if (items.empty()) return "\xE2\x86\x92 focus: " + t.goal;
  std::string line = "\xE2\x86\x92 ";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) line += " \xC2\xB7 ";
    line += items[i];
  }
  return line;
}

// The message as rendered, and whether the rendering changed it.
struct RenderedMessage {
  // Empty when the message is unchanged or is a collapse candidate; in both cases the caller takes
  // the turn from elsewhere.
  ContextMessage message;
  // Set when the message shown differs from the history's own.
  bool changed = false;
  // Set when at least one previewed tool result has its payload paged out rather than collapsed;
  // it decides between the PageOut and Collapse selections.
  bool paged_out = false;
  // An assistant message whose narration collapses if long enough (the caller decides and
  // takes the collapsed message from the cache; `message` is then empty).
  bool collapse_candidate = false;
};

// The message as the rendering shows it; an unchanged message is left out (empty): the
// caller shares the history's element instead.
RenderedMessage render_history_message(const ContextMessage& source, const PayloadHandleTable& handles,
                                       bool unit_protected, bool collapse) {
  // Only parts content can hold tool results. A result is previewed when its call_id names a
  // handle whose payload is paged out or collapsed.
  if (const auto* parts = std::get_if<std::vector<ContentPart>>(&source.content)) {
    const auto previewed = [&](const ContentPart& part) -> const PayloadHandle* {
      const auto* tr = std::get_if<ToolResultPart>(&part);
      if (tr == nullptr) return nullptr;
      const PayloadHandle* h = find_handle_by_source(handles, tr->call_id);
      return h != nullptr && (is_paged_out(h->residency) || is_collapsed(h->residency)) ? h : nullptr;
    };
    if (std::any_of(parts->begin(), parts->end(), previewed)) {
      // The whole message is copied, and only the previewed tool results are then replaced by
      // truncated previews; other parts stay as they are.
      RenderedMessage out{source, true, false};
      for (ContentPart& part : std::get<std::vector<ContentPart>>(out.message.content)) {
        const PayloadHandle* h = previewed(part);
        if (h == nullptr) continue;
        auto& tr = std::get<ToolResultPart>(part);
        tr.output = truncate_tool_output_preview(tr.output, tr.call_id);
        if (is_paged_out(h->residency)) out.paged_out = true;
      }
      // Returning here means a message with previewed results is never also a narration collapse
      // candidate.
      return out;
    }
  }
  // Only the caller's cache decides whether the narration really collapses; this check just rules
  // out protected units, text-less content, non-assistant roles and messages without tool calls.
  if (!unit_protected && collapse && source.role == MessageRole::Assistant && !source.tool_calls.empty() &&
      std::holds_alternative<std::string>(source.content)) {
    return RenderedMessage{{}, true, false, true};
  }
  // Default: unchanged, with an empty message, so the history element itself is shared.
  return RenderedMessage{};
}

ContextMessage user_text(std::string text) { return ContextMessage{MessageRole::User, Content(std::move(text)), {}}; }

}  // namespace

// Rejects the marker text itself so that an already collapsed message is not collapsed again;
// parts content never collapses.
bool narration_collapses(const ContextMessage& source) {
  const auto* text = std::get_if<std::string>(&source.content);
  return text != nullptr && *text != kCollapsedNarration && unicode::count_scalars(*text) >= kNarrationMinChars;
}

// Keeps the role and the tool calls; only the text is replaced.
ContextMessage collapse_narration(const ContextMessage& source) {
  return ContextMessage{source.role, Content(std::string(kCollapsedNarration)), source.tool_calls};
}

// Signals are joined with single newlines, and block, signals and status line with blank lines.
// The status line is added only when a goal is set, and the text always ends with "Proceed.".
std::optional<std::string> render_state_turn_text(const ContextManager& m) {
  const std::string block = render_task_state(m.plain.task_state);
  std::string signals;
  for (std::size_t i = 0; i < m.plain.signals.size(); ++i) {
    if (i > 0) signals += "\n";
    signals += m.plain.signals[i];
  }
  // The check looks at the signal list, not the joined text, so one queued signal is enough to
  // give a turn.
  if (block.empty() && m.plain.signals.empty()) return std::nullopt;
  std::string text;
  if (!block.empty()) join_text(text, block, "\n\n");
  if (!signals.empty()) join_text(text, signals, "\n\n");
  if (!m.plain.task_state.goal.empty()) join_text(text, status_line(m.plain.task_state), "\n\n");
  text += "\n\nProceed.";
  return text;
}

namespace {

// The knowledge slots' texts joined as the prompt shows them; empty texts still take their
// place between separators.
std::string knowledge_text(const ContextManager& m) {
  // Slots whose content is parts are skipped entirely and take no separator.
  std::string out;
  bool first = true;
  for (const KnowledgeSlot& slot : m.knowledge) {
    const auto* text = std::get_if<std::string>(&slot.message.content);
    if (text == nullptr) continue;
    if (!first) out += "\n\n";
    first = false;
    out += *text;
  }
  return out;
}

// `system_knowledge` and `state_text` are knowledge_text(m) and render_state_turn_text(m).
RenderResult render(const ContextManager& m, std::uint32_t input_budget, const TokenCounting& counter,
                    std::uint64_t recent_turns_kept, const PayloadHandleTable& handles, std::uint32_t frozen_history_len,
                    bool collapse_old_assistant_narration, std::string system_knowledge,
                    std::optional<std::string> state_text) {
  RenderResult result;
  RenderedPrompt& r = result.rendered;

  // Fixed part.
  // Empty texts still take their place between separators.
  {
    // Only text system messages take part, joined with blank lines.
    bool first = true;
    for (const ContextMessage& msg : m.system.messages) {
      const auto* text = std::get_if<std::string>(&msg.content);
      if (text == nullptr) continue;
      if (!first) r.system_stable += "\n\n";
      first = false;
      r.system_stable += *text;
    }
    r.system_knowledge = std::move(system_knowledge);
  }
  // With no stable text, system_text is the knowledge text alone with no leading separator; with
  // neither, it stays empty.
  if (!r.system_stable.empty()) r.system_text = r.system_stable;
  if (!r.system_knowledge.empty()) join_text(r.system_text, r.system_knowledge, "\n\n");

  if (state_text) r.state_turn = user_text(std::move(*state_text));
  // The fixed cost is charged before any history. remaining is floored at 0, so a fixed part
  // larger than the budget leaves 0 for history.
  std::uint32_t fixed = counter.count(r.system_text);
  if (r.state_turn) fixed = saturating_add(fixed, estimate_content_tokens(counter, *r.state_turn));
  std::uint32_t remaining = saturating_sub(input_budget, fixed);
  std::uint32_t total = fixed;

  // History, newest unit first.
  const auto& history = m.history.messages;
  // Messages the walk never accepts keep the default selection, "history_budget_selection" with
  // Omit.
  result.selections.assign(history.size(), HistorySelection{});
  const std::vector<TurnUnit> units = segment_turn_units(history);
  const std::size_t n_units = units.size();
  // With 5 units and 2 turns kept, units 3 and 4 are protected. Keeping 5 or more makes
  // first_protected 0, so every unit is protected.
  const std::size_t first_protected =
      recent_turns_kept >= n_units ? 0 : n_units - static_cast<std::size_t>(recent_turns_kept);
  // Per history message (one allocation each, not per unit): its rendering, whether that
  // changed it, and what selecting its unit would record.
  std::vector<ContextMessage> rendered_messages(history.size());
  // Collapsed narrations are the cache's shared elements: `collapsed` holds them, and
  // collapsed_at the position there of each history message's (npos when none).
  constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // Holds only collapsed narrations taken from the cache, each shared rather than copied, so that
  // a turn can point at it.
  CowVector<ContextMessage> collapsed;
  std::vector<std::size_t> collapsed_at(history.size(), npos);
  // One flag per history message, later copied into turn_sources and used to choose between the
  // moved rendering and the shared element.
  std::vector<unsigned char> changed(history.size(), 0);
  // Filled for every message of a unit and copied into result.selections only when the unit is
  // accepted.
  std::vector<HistorySelection> picks(history.size());
  std::vector<bool> unit_rendered(n_units, false);
  std::size_t rendered_count = 0;
  // Visits units from n_units-1 down to 0, so the newest are charged against the budget first.
  for (std::size_t u = n_units; u-- > 0;) {
    const TurnUnit unit = units[u];
    const bool unit_protected = u >= first_protected;
    std::uint32_t tokens = 0;
    for (std::size_t i = unit.start; i < unit.end; ++i) {
      RenderedMessage rm =
          render_history_message(history[i], handles, unit_protected, collapse_old_assistant_narration);
      if (rm.collapse_candidate) {
        // When the cache says the narration does not collapse, rm.changed is false and the message
        // takes the unchanged path below.
        rm.changed = m.message_cache.narration_collapses(CachedPartition::History, history, i);
        if (rm.changed) {
          // Each history message is visited once per walk, so this adds at most one shared element
          // per message.
          if (collapsed_at[i] == npos) {
            collapsed_at[i] = collapsed.size();
            collapsed.push_back_shared(m.message_cache.collapsed_narration(CachedPartition::History, history, i), 0);
          }
          picks[i] = {"history_projected_compaction", ContextSelectionAction::Collapse};
          tokens = saturating_add(tokens, m.message_cache.collapsed_estimate(CachedPartition::History, history, i,
                                                                             counter));
          changed[i] = 1;
          // Skips the assignments below: rendered_messages[i] stays empty and the turn comes from
          // `collapsed`.
          continue;
        }
      }
      if (!rm.changed) {
        picks[i] = {"history_rendered", ContextSelectionAction::Include};
        // An unchanged message is charged its cached measurement; a changed one is charged an
        // estimate of the text actually shown.
        tokens = saturating_add(tokens, m.message_cache.measured_tokens(CachedPartition::History, m.history, i, counter));
      } else {
        picks[i] = rm.paged_out ? HistorySelection{"history_payload_paged_out", ContextSelectionAction::PageOut}
                                : HistorySelection{"history_projected_compaction", ContextSelectionAction::Collapse};
        tokens = saturating_add(tokens, m.message_cache.rendered_estimate(CachedPartition::History, history, i,
                                                                    rm.message, counter));
      }
      changed[i] = rm.changed ? 1 : 0;
      rendered_messages[i] = std::move(rm.message);
    }
    // A unit measuring zero tokens is omitted whole, even when protected, and the walk goes on to
    // older units.
    if (tokens == 0) {
      for (std::size_t i = unit.start; i < unit.end; ++i) {
        result.selections[i] = {"history_zero_measurement", ContextSelectionAction::Omit};
      }
      continue;
    }
    // The first unprotected unit that does not fit ends the walk, so older units are not tried
    // even if they are smaller. Protected units are taken even past the budget, which later shows
    // as a ProtectedTail overflow.
    if (!unit_protected && tokens > remaining) break;
    for (std::size_t i = unit.start; i < unit.end; ++i) result.selections[i] = picks[i];
    remaining = saturating_sub(remaining, tokens);
    total = saturating_add(total, tokens);
    unit_rendered[u] = true;
    rendered_count += unit.end - unit.start;
  }

  std::vector<std::size_t> indices;  // history index of every rendered message
  indices.reserve(rendered_count);
  // Walking the units in ascending order puts the turns in history order, although they were
  // chosen newest first.
  for (std::size_t u = 0; u < n_units; ++u) {
    if (!unit_rendered[u]) continue;
    for (std::size_t i = units[u].start; i < units[u].end; ++i) indices.push_back(i);
  }
  // The +1 leaves room for the resume marker.
  r.turns.reserve(rendered_count + 1);
  result.turn_sources.reserve(rendered_count + 1);
  // A prompt does not open with an assistant or tool turn: a marker goes first.
  const MessageRole first_role = indices.empty() ? MessageRole::User : history[indices.front()].role;
  const bool resumed = first_role == MessageRole::Assistant || first_role == MessageRole::Tool;
  if (resumed) {
    ContextMessage marker = user_text(std::string(kContextResumed));
    // The marker's tokens enter total but were never charged against remaining, so they alone can
    // push total past the budget.
    total = saturating_add(total, estimate_content_tokens(counter, marker));
    r.turns.push_back(std::move(marker));
    result.turn_sources.push_back(std::nullopt);
  }
  for (const std::size_t i : indices) {
    // Collapsed narrations and unchanged messages are shared rather than copied, and only changed
    // renderings are moved in.
    if (collapsed_at[i] != npos) {
      r.turns.push_back_shared(collapsed, collapsed_at[i]);
    } else if (changed[i] != 0) {
      r.turns.push_back(std::move(rendered_messages[i]));
    } else {
      r.turns.push_back_shared(history, i);
    }
    result.turn_sources.push_back(RenderResult::TurnSource{i, changed[i] != 0});
  }
  for (std::size_t pos = 0; pos < indices.size(); ++pos) {
    if (indices[pos] >= frozen_history_len) {
      // Counts the turns rendered from history below frozen_history_len, plus the marker when
      // present. With indices [4,5,6,7], frozen length 6 and a marker, the value is 2+1=3. When
      // the first rendered message is already past the frozen length, or none is, it stays unset.
      if (pos > 0) r.frozen_prefix_len = static_cast<std::uint32_t>(pos + (resumed ? 1 : 0));
      break;
    }
  }
  result.projected_tokens = total;
  if (total > input_budget) {
    // When the fixed part alone exceeds the budget, it is reported with the fixed count; otherwise
    // the excess came from protected units or the marker, and total is reported.
    r.budget_overflow = fixed > input_budget
                            ? ContextBudgetOverflow{ContextOverflowKind::FixedContext, fixed, input_budget}
                            : ContextBudgetOverflow{ContextOverflowKind::ProtectedTail, total, input_budget};
  }
  return result;
}

}  // namespace

// Everything the rendering reads, as the memo compares it: the arguments, the stamps of the
// system and history messages and of the history's measurements (equal stamps, the same
// elements unchanged), the handle table's size and refs stamp (the sources and residencies
// the previews are decided by), and the texts taken from the knowledge slots and the task
// state and signals.
struct RenderMemoInputs {
  std::uint32_t input_budget = 0;
  // The manager's own counter, held so that its address names it while the memo lasts.
  std::shared_ptr<const TokenCounting> counter;
  std::uint64_t recent_turns_kept = 0;
  std::uint32_t frozen_history_len = 0;
  bool collapse = false;
  // The size and the refs stamp of the handle table stand for the residencies that decide which
  // results are previewed.
  std::size_t handle_count = 0;
  std::uint64_t handle_refs_stamp = 0;
  std::vector<std::uint64_t> system_stamps;
  std::vector<std::uint64_t> history_stamps;
  std::vector<std::uint64_t> measurement_stamps;
  std::string system_knowledge;
  std::optional<std::string> state_text;
  friend bool operator==(const RenderMemoInputs&, const RenderMemoInputs&) = default;
};

struct RenderMemoEntry {
  RenderMemoInputs inputs;
  RenderResult result;
};

namespace {

// One stamp per element; equal stamps mean the element is unchanged, so comparing these vectors
// replaces comparing the messages.
template <class T>
std::vector<std::uint64_t> stamps_of(const CowVector<T>& items) {
  std::vector<std::uint64_t> out(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out[i] = items.stamp(i);
  return out;
}

}  // namespace

// A foreign counter always renders afresh and leaves the memo alone. Otherwise the key is built,
// including the knowledge and state texts, on every call.
RenderResult render_context(const ContextManager& m, std::uint32_t input_budget, const TokenCounting& counter,
                            std::uint64_t recent_turns_kept, const PayloadHandleTable& handles,
                            std::uint32_t frozen_history_len, bool collapse_old_assistant_narration) {
  // Rendered with another counter than the manager's own, the prompt is not kept.
  if (&counter != m.token_counter.get()) {
    return render(m, input_budget, counter, recent_turns_kept, handles, frozen_history_len,
                  collapse_old_assistant_narration, knowledge_text(m), render_state_turn_text(m));
  }
  RenderMemoInputs inputs{input_budget,
                          m.token_counter,
                          recent_turns_kept,
                          frozen_history_len,
                          collapse_old_assistant_narration,
                          handles.size(),
                          handles.refs_stamp(),
                          stamps_of(m.system.messages),
                          stamps_of(m.history.messages),
                          stamps_of(m.history.measurements),
                          knowledge_text(m),
                          render_state_turn_text(m)};
  // A reference into the manager's single memo slot that is writable through the const manager.
  // Since only one entry is kept, alternating between two argument sets renders on every call.
  std::shared_ptr<RenderMemoEntry>& memo = m.render_memo.entry;
  // A hit returns a copy of the kept result; the turns inside it share their elements.
  if (memo && memo->inputs == inputs) return memo->result;
  RenderResult result = render(m, input_budget, counter, recent_turns_kept, handles, frozen_history_len,
                               collapse_old_assistant_narration, inputs.system_knowledge, inputs.state_text);
  // The result is copied into the memo and also returned.
  memo = std::make_shared<RenderMemoEntry>(RenderMemoEntry{std::move(inputs), result});
  return result;
}

// Compares the six members besides turns.
bool same_prompt_but_turns(const RenderedPrompt& a, const RenderedPrompt& b) {
  return a.system_stable == b.system_stable && a.system_knowledge == b.system_knowledge &&
         a.state_turn == b.state_turn && a.frozen_prefix_len == b.frozen_prefix_len && a.system_text == b.system_text &&
         a.budget_overflow == b.budget_overflow;
}

// Parts go through json::to_value, and tool calls are written only when present, so the object has
// two or three members.
json::Json message_to_projection_json(const ContextMessage& message) {
  json::Json v = json::Json::object();
  v.set("role", json::Json(message_role_name(message.role)));
  if (const auto* text = std::get_if<std::string>(&message.content)) {
    v.set("content", *text);
  } else {
    json::Json parts = json::Json::array();
    for (const ContentPart& part : std::get<std::vector<ContentPart>>(message.content)) {
      parts.push(json::to_value(part));
    }
    v.set("content", std::move(parts));
  }
  if (!message.tool_calls.empty()) v.set("tool_calls", tool_calls_execution_json(message.tool_calls));
  return v;
}

// The optional members are written only when set. The required members guarantee the object is
// never empty, so the ",\"turns\"" appended later always follows another member.
Result<std::string, std::string> projection_text_before_turns(const RenderedPrompt& rendered) {
  json::Json v = json::Json::object();
  v.set("system_text", rendered.system_text);
  v.set("system_stable", rendered.system_stable);
  v.set("system_knowledge", rendered.system_knowledge);
  if (rendered.state_turn) v.set("state_turn", message_to_projection_json(*rendered.state_turn));
  if (rendered.frozen_prefix_len) v.set("frozen_prefix_len", json::Json::u64(*rendered.frozen_prefix_len));
  if (rendered.budget_overflow) {
    json::Json o = json::Json::object();
    o.set("overflow_kind", json::Json(overflow_kind_name(rendered.budget_overflow->overflow_kind)));
    o.set("required_tokens", json::Json::u64(rendered.budget_overflow->required_tokens));
    o.set("max_tokens", json::Json::u64(rendered.budget_overflow->max_tokens));
    v.set("budget_overflow", std::move(o));
  }
  auto text = wire::canonical_json_text(v);
  // Only the writer's error message is passed on.
  if (!text) return Err{text.error().message};
  std::string out = std::move(text).value();
  out.pop_back();  // the closing brace: "turns" sorts after every other member
  return out;
}

Status<std::string> write_projection_turn(const ContextMessage& turn, std::string& out) {
  // Written at the depth the turn has inside the projection, so the text matches what the whole
  // document would hold there.
  auto written = wire::write_canonical_json(message_to_projection_json(turn), kProjectionTurnDepth, out);
  if (!written) return Err{written.error().message};
  return Ok{};
}

Result<std::string, std::string> rendered_context_projection_json(const RenderedPrompt& rendered) {
  // The default writer converts every turn afresh; callers that kept turn texts can pass their own
  // writer instead.
  return rendered_context_projection_json(
      rendered, [&](std::size_t k, std::string& out) { return write_projection_turn(rendered.turns[k], out); });
}

}  // namespace tc::context
