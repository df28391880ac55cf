/*
 * Implements the manager's small mutations and its knowledge reference tracking. Each history
 * message appended is reduced to its text and terms; knowledge slots it references through their
 * key or shared terms get a use and the current reference step, which score_knowledge_entry later
 * turns into retention scores. Tool results become payload handles with ids from next_handle_id.
 * Knowledge insertions here go through upsert_knowledge, which keeps knowledge_tokens the wrapped
 * sum of slot counts, while the boundary code in knowledge.cpp applies pending bodies and
 * evictions.
 */
#include "context/manager.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>

#include "context/compression.hpp"
#include "context/measurement.hpp"
#include "context/utility.hpp"
#include "json/writer.hpp"
#include "unicode/utf8.hpp"
#include "util/invariant.hpp"
#include "util/saturating.hpp"

namespace tc::context {

TC_COPY_RECORD_MEMBERS_DEFINE(TaskState);
TC_CHECK_MEMBER_TABLE(TaskState, TC_TASK_STATE_MEMBERS)

TC_COPY_RECORD_MEMBERS_DEFINE(ContextManager);
TC_CHECK_MEMBER_TABLE(ContextManager, TC_CONTEXT_MANAGER_MEMBERS)
TC_CHECK_MEMBER_TABLE(PayloadHandle, TC_PAYLOAD_HANDLE_MEMBERS)
TC_CHECK_MEMBER_TABLE(KnowledgeSlot, TC_KNOWLEDGE_SLOT_MEMBERS)
TC_CHECK_MEMBER_TABLE(PendingKnowledge, TC_PENDING_KNOWLEDGE_MEMBERS)
TC_CHECK_MEMBER_TABLE(MeasuredPartition, TC_MEASURED_PARTITION_MEMBERS)

namespace {

// An update keeps its newest 8 directives.
constexpr std::size_t kMaxDirectives = 8;
// Cap on the bytes of a tool output kept in a preview.
constexpr std::size_t kPreviewBytes = 160;

// The texts a message offers to knowledge references, joined with single spaces.
std::string reference_text(const ContextMessage& m) {
  std::vector<std::string_view> pieces;
  std::vector<std::string> owned;  // compact argument texts
  // `pieces` holds views into `owned`'s strings; reserving one slot per tool call keeps `owned`
  // from reallocating, which would move short strings and leave those views dangling.
  owned.reserve(m.tool_calls.size());
  if (const auto* text = std::get_if<std::string>(&m.content)) {
    pieces.push_back(*text);
  } else {
    for (const ContentPart& part : std::get<std::vector<ContentPart>>(m.content)) {
      if (const auto* t = std::get_if<TextPart>(&part)) {
        pieces.push_back(t->text);
      } else if (const auto* tr = std::get_if<ToolResultPart>(&part)) {
        pieces.push_back(tr->output);
      } else if (const auto* img = std::get_if<ImagePart>(&part)) {
        // Of an image, only a durable URL source gives text.
        if (const auto* url = std::get_if<DurableUrlSource>(&img->source)) pieces.push_back(url->url);
      }
    }
  }
  for (const CoreToolCall& call : m.tool_calls) {
    pieces.push_back(call.name);
    json::Json args = call.arguments;
    json::content_to_value(args);
    // The compact JSON of the arguments follows the tool name.
    owned.push_back(json::to_compact_json(args));
    pieces.push_back(owned.back());
  }
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += pieces[i];
  }
  return out;
}

// Calls `emit` with each term of `text`, repeats included: every alphanumeric run lowered, and
// for a run holding a CJK ideograph also each pair of adjacent characters.
template <typename Emit>
void for_each_term(std::string_view text, Emit&& emit) {
  std::string word;  // raw UTF-8 of the current run
  auto end_word = [&] {
    if (word.empty()) return;
    std::string lower = unicode_lower(word);
    bool cjk = false;
    // Stops at the first CJK ideograph in the run.
    for (std::size_t i = 0; i < lower.size() && !cjk;) cjk = is_cjk_ideograph(unicode::decode_utf8_lossy(lower, i));
    if (cjk) {
      std::size_t first = 0;
      std::size_t second = 0;
      unicode::decode_utf8_lossy(lower, second);  // the second character's start
      // E.g. "東京都" emits "東京" and "京都" here, then the whole run below; a one-character run has no
      // pair.
      for (std::size_t third = second; second < lower.size(); first = second, second = third) {
        unicode::decode_utf8_lossy(lower, third);
        emit(lower.substr(first, third - first));
        if (third >= lower.size()) break;
      }
    }
    emit(std::move(lower));
    word.clear();
  };
  // Runs split on any non-alphanumeric code point; decode_utf8_lossy advances i past the one it
  // reads.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = unicode::decode_utf8_lossy(text, i);
    if (is_unicode_alnum(c)) {
      word.append(text.substr(at, i - at));
    } else {
      end_word();
    }
  }
  // Flushes a run that reaches the end of the text.
  end_word();
}

// The distinct terms of a text for the shared-term test: hashed, so that a long text costs time
// linear in its size.
std::unordered_set<std::string> term_set(std::string_view text) {
  std::unordered_set<std::string> terms;
  for_each_term(text, [&](std::string term) { terms.insert(std::move(term)); });
  return terms;
}

void insert_handle(ContextManager& m, PayloadHandle handle) {
  // A handle whose id is already in the table is replaced in place.
  if (std::optional<std::size_t> i = m.handles.position_of_id(handle.id)) {
    m.handles.replace(*i, std::move(handle));
    return;
  }
  m.handles.push_back(std::move(handle));
}

// The post-increment wraps to 0 after the u32 maximum; insert_handle then replaces whichever
// handle holds a repeated id.
std::uint32_t take_handle_id(ContextManager& m) { return m.plain.next_handle_id++; }  // wraps

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view prefix_at_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // E.g. limit 160 with a 3-byte character at bytes 159 to 161: text[160] is a continuation byte,
  // so the prefix ends at 159 without cutting the character.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::vector<std::string> reference_terms(std::string_view text) {
  // Unlike term_set, an ordered set, so the terms come out sorted and distinct.
  std::set<std::string, std::less<>> terms;
  for_each_term(text, [&](std::string term) { terms.insert(std::move(term)); });
  return {terms.begin(), terms.end()};
}

ContextManagerSettings context_manager_settings(const config::ResolvedOperationConfig& config) {
  return ContextManagerSettings{config.execution_policy.max_context_tokens, config.context_policy.knowledge_budget_ppm,
                                config.context_policy.collapse_old_assistant_narration, config.skill_catalog,
                                config.feature_policy};
}

ContextManager make_context_manager(const ContextManagerSettings& settings,
                                    std::shared_ptr<const TokenCounting> counter) {
  ContextManager m;
  m.max_context_tokens = settings.max_context_tokens;
  // The prompt window starts equal to the pressure's denominator.
  m.window_tokens = settings.max_context_tokens;
  m.collapse_old_assistant_narration = settings.collapse_old_assistant_narration;
  // Parts per million to a fraction: 250000 becomes 0.25.
  m.knowledge_budget = static_cast<double>(settings.knowledge_budget_ppm) / 1000000.0;
  m.skill_catalog = settings.skill_catalog;
  m.features = settings.features;
  m.compaction_strategies = default_compaction_strategies();
  m.token_counter = std::move(counter);
  return m;
}

void queue_context_prompt(ContextManager& m, std::string text) {
  m.plain.signals.push_back(std::move(text));
  saturating_increment(m.plain.state_generation);
}

void apply_task_update(ContextManager& m, const input::TaskUpdate& update) {
  TaskState& t = m.plain.task_state;
  if (update.plan) {
    // A new plan replaces the old one wholesale, every step not done.
    t.plan.clear();
    for (const std::string& label : *update.plan) t.plan.push_back(PlanStep{label, false});
  }
  if (update.current_step) t.current_step = *update.current_step;
  if (update.progress) t.progress = *update.progress;
  if (update.scratchpad) t.scratchpad = *update.scratchpad;
  if (update.blocked_on) t.blocked_on = *update.blocked_on;
  if (update.preserved_refs) t.preserved_refs = *update.preserved_refs;
  if (update.directives) {
    const auto& d = *update.directives;
    // E.g. 10 directives skip 2 and keep the last 8; 8 or fewer are kept whole.
    const std::size_t skip = d.size() > kMaxDirectives ? d.size() - kMaxDirectives : 0;
    t.directives.assign(d.begin() + static_cast<std::ptrdiff_t>(skip), d.end());
  }
}

void append_history_message(ContextManager& m, ContextMessage message, std::uint32_t tokens,
                            std::optional<std::uint32_t> output_tokens) {
  saturating_increment(m.plain.state_generation);
  // Advanced before the scan, so every reference this message makes carries the new step.
  saturating_increment(m.plain.knowledge_reference_step);
  const std::uint64_t step = m.plain.knowledge_reference_step;

  // Only knowledge slots that stay past the boundary are scored; without one the message's terms
  // are not needed.
  const bool scored = std::any_of(m.knowledge.begin(), m.knowledge.end(),
                                  [](const KnowledgeSlot& slot) { return !slot.plain.evict_at_boundary; });
  // Without an unmarked slot no reference text is built, and the scan below is skipped.
  const std::string ref = scored ? reference_text(message) : std::string();
  if (!ref.empty()) {
    const auto terms = term_set(ref);
    if (!terms.empty()) {
      // Lower-cased once for the key test below.
      const std::string lower_ref = unicode_lower(ref);
      for (KnowledgeSlot& slot : m.knowledge) {
        if (slot.plain.evict_at_boundary) continue;
        // A key of at least 3 bytes references the slot when it appears case-insensitively
        // anywhere in the message text: key "user:prefs" matches "see USER:PREFS".
        bool referenced = slot.plain.key && slot.plain.key->size() >= 3 &&
                          lower_ref.find(unicode_lower(*slot.plain.key)) != std::string::npos;
        if (!referenced) {
          const auto slot_terms = term_set(reference_text(slot.message));
          std::size_t shared = 0;
          // Counts the slot's distinct terms that the message also has: a one-term slot needs 1, a
          // larger slot 2, and a slot with no terms is never referenced this way.
          for (const std::string& term : slot_terms) shared += terms.count(term);
          referenced = (slot_terms.size() == 1 && shared >= 1) || (slot_terms.size() >= 2 && shared >= 2);
        }
        if (referenced) {
          saturating_increment(slot.plain.use_count);
          slot.plain.last_used_step = step;
        }
      }
    }
  }

  if (const auto* parts = std::get_if<std::vector<ContentPart>>(&message.content)) {
    // A given output count belongs to one tool result, so a multi-part message must carry none.
    TC_INVARIANT(!output_tokens || parts->size() == 1, "a known output count belongs to a message of one tool result");
    for (const ContentPart& part : *parts) {
      const auto* tr = std::get_if<ToolResultPart>(&part);
      if (tr == nullptr) continue;
      // Each tool-result part gets its own new handle, resident, sourced by its call id and
      // counted at least 1 token.
      const std::uint32_t id = take_handle_id(m);
      const std::uint32_t count = std::max<std::uint32_t>(1, output_tokens ? *output_tokens : m.counter().count(tr->output));
      insert_handle(m, PayloadHandle{id, PayloadHandleKind::ToolResult, ResidentPayload{}, {count, tr->call_id}});
    }
  }
  // The message goes into the history after its handles are registered, with the caller's count.
  append_measured_message(m.history, std::move(message), tokens);
}

std::optional<PayloadResidency> set_handle_residency(ContextManager& m, std::string_view source,
                                                     PayloadHandleKind kind, std::uint32_t tokens,
                                                     PayloadResidency residency) {
  // A handle already holding this source keeps its id and takes the new count and residency; its
  // former residency is returned.
  if (std::optional<std::size_t> i = m.handles.position_of_source(source)) {
    m.handles.set_tokens(*i, tokens);
    return m.handles.set_residency(*i, std::move(residency));
  }
  // Otherwise a new handle is made with the next id.
  const std::uint32_t id = take_handle_id(m);
  insert_handle(m, PayloadHandle{id, kind, std::move(residency), {tokens, std::string(source)}});
  return std::nullopt;
}

std::string truncate_tool_output_preview(std::string_view text, std::string_view call_id) {
  std::string suffix = "Call the read_result tool with call_id \"";
  suffix += call_id;
  suffix += "\" to re-read the full result.]";
  std::string_view body = text;
  // One trailing "\n" or "\r\n" is ignored when finding the last line.
  if (!body.empty() && body.back() == '\n') {
    body.remove_suffix(1);
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  }
  const std::size_t nl = body.rfind('\n');
  const std::string_view last = nl == std::string_view::npos ? body : body.substr(nl + 1);
  // An output whose last line is already this call's marker is returned as is, so previewing twice
  // does not stack markers; a marker for another call id does not match.
  if (last.starts_with("[Output truncated:") && last.ends_with(suffix)) return std::string(text);

  const std::string_view kept = prefix_at_boundary(text, kPreviewBytes);
  std::string out(kept);
  out += "\xE2\x80\xA6\n[Output truncated: ";
  // Bytes of the whole text beyond the kept prefix: a 1000-byte ASCII output keeps 160 and reports
  // 840; a text of 160 bytes or less is kept whole and reports 0.
  out += std::to_string(text.size() - kept.size());
  out += " bytes omitted. ";
  out += suffix;
  return out;
}

// ---- knowledge slots ----

std::size_t upsert_knowledge(ContextManager& m, ContextMessage message, std::optional<std::string> key,
                             std::uint32_t tokens, bool pinned, KnowledgeReplacement replacement) {
  // Only a keyed insertion can match a slot; an unkeyed one is always appended.
  if (key) {
    for (std::size_t i = 0; i < m.knowledge.size(); ++i) {
      KnowledgeSlot& slot = m.knowledge[i];
      if (!slot.plain.key || *slot.plain.key != *key) continue;
      slot.plain.pinned = pinned;
      // Re-inserting a key cancels a pending eviction.
      slot.plain.evict_at_boundary = false;
      if (replacement == KnowledgeReplacement::Pending) {
        // Pending: the slot's count and knowledge_tokens stay as they are until
        // apply_knowledge_boundary swaps the body in; a later pending insertion overwrites an
        // earlier one.
        slot.pending = PendingKnowledge{std::move(message), tokens};
      } else {
        // Immediate: the total moves by the count difference with u32 wrapping, and any pending
        // body is dropped so a boundary cannot undo this one.
        m.knowledge_tokens = m.knowledge_tokens - slot.plain.tokens + tokens;
        slot.message = std::move(message);
        slot.plain.tokens = tokens;
        slot.pending.reset();
      }
      return i;
    }
  }
  // A key held by no slot, or no key at all, appends a new slot at the end.
  KnowledgeSlot slot;
  slot.message = std::move(message);
  slot.plain.key = std::move(key);
  slot.plain.tokens = tokens;
  slot.plain.pinned = pinned;
  m.knowledge.push_back(std::move(slot));
  m.knowledge_tokens += tokens;
  return m.knowledge.size() - 1;
}

std::size_t upsert_knowledge_entry(ContextManager& m, std::string key, std::string body, std::uint32_t tokens,
                                   bool pinned) {
  // An existing key gets the body as pending, so the knowledge in use stays the same until the
  // next boundary.
  return upsert_knowledge(m, ContextMessage{MessageRole::System, Content(std::move(body)), {}}, std::move(key),
                          tokens, pinned, KnowledgeReplacement::Pending);
}

std::size_t upsert_knowledge_slot(ContextManager& m, ContextMessage message, std::optional<std::string> key,
                                  std::uint32_t tokens, bool pinned) {
  return upsert_knowledge(m, std::move(message), std::move(key), tokens, pinned, KnowledgeReplacement::Immediate);
}

void seed_knowledge_entries(ContextManager& m, const std::vector<input::KnowledgeEntry>& entries) {
  for (const input::KnowledgeEntry& e : entries) {
    // A given count is used as is, even 0; only a counted one is raised to at least 1.
    const std::uint32_t tokens = e.tokens ? *e.tokens : std::max<std::uint32_t>(1, m.counter().count(e.content));
    // The generation advances once per entry.
    saturating_increment(m.plain.state_generation);
    upsert_knowledge(m, ContextMessage{MessageRole::System, Content(e.content), {}}, e.key, tokens, e.pinned,
                     KnowledgeReplacement::Immediate);
  }
}

bool mark_knowledge_entry_for_eviction(ContextManager& m, std::string_view key) {
  // Only the first slot with the key is marked, and a later upsert of that key clears the mark
  // again.
  for (KnowledgeSlot& slot : m.knowledge) {
    if (slot.plain.key && *slot.plain.key == key) {
      slot.plain.evict_at_boundary = true;
      // The pending body is dropped so the boundary removes the slot instead of swapping it.
      slot.pending.reset();
      return true;
    }
  }
  return false;
}

}  // namespace tc::context
