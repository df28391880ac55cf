/*
 * Ranks knowledge entries and carries out the effects of a context boundary.
 * check_knowledge_budget only sets evict_at_boundary on the lowest-scoring eligible slots;
 * apply_knowledge_boundary later swaps pending bodies in, removes the marked slots and records the
 * sweep. rebuild_context_at_boundary is a renewal: it re-appends the system messages with their
 * measured counts, keeps the newest history that fits the carry-over budget, drops all signals but
 * interrupts, makes collapsed handles resident and then runs the knowledge boundary.
 * knowledge_tokens moves with the slots' counts by wrapping u32 arithmetic.
 */
#include "context/knowledge.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "context/compaction.hpp"
#include "context/measurement.hpp"
#include "util/saturating.hpp"

namespace tc::context {

namespace {

constexpr std::int64_t kPinnedScore = std::numeric_limits<std::int64_t>::max();

std::string join_keys(const std::vector<std::string>& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += keys[i];
  }
  return out;
}

}  // namespace

std::int64_t knowledge_kind_weight(const std::optional<std::string>& key) {
  if (!key) return 0;
  // find returns npos for a key without ":", so the whole key is the kind: "skill:x" weighs 3000,
  // "notes" weighs 0.
  const std::string_view kind = std::string_view(*key).substr(0, key->find(':'));
  if (kind == "user") return 1600;
  if (kind == "feedback") return 1800;
  if (kind == "memory" || kind == "project") return 1400;
  if (kind == "reference" || kind == "ref") return 1200;
  if (kind == "skill") return 3000;
  if (kind == "artifact") return 1700;
  return 0;
}

std::optional<std::int64_t> score_knowledge_entry(const std::vector<KnowledgeSlot>& entries, std::size_t index,
                                                  std::uint64_t step) {
  if (index >= entries.size()) return std::nullopt;
  const KnowledgeSlot& e = entries[index];
  if (e.plain.pinned) return kPinnedScore;
  std::int64_t use = 0;
  if (e.plain.use_count > 0) {
    const std::uint64_t uses = saturating_add(e.plain.use_count, 1);
    // The use term steps with floor(log2(use_count + 1)): 1 use gives 8192 × 2 = 16384, 3 uses
    // give 24576, 7 uses give 32768.
    use = 8192 * (1 + static_cast<std::int64_t>(std::bit_width(uses) - 1));
  }
  std::int64_t recency = 0;
  if (e.plain.last_used_step) {
    // The age is 0 when the last use is at or after `step`.
    const std::uint64_t age = step > *e.plain.last_used_step ? step - *e.plain.last_used_step : 0;
    // The maximum age is checked because age + 1 would wrap to 0; otherwise age 0 gives 4096 and
    // age 3 gives 1024.
    recency = age == std::numeric_limits<std::uint64_t>::max() ? 0 : static_cast<std::int64_t>(4096 / (age + 1));
  }
  // E.g. a "user:" entry used once 3 steps ago with 100 tokens: 1600 + 16384 + 1024 − 400 = 18608.
  return knowledge_kind_weight(e.plain.key) + use + recency - 4 * static_cast<std::int64_t>(e.plain.tokens);
}

std::uint32_t knowledge_budget_tokens(const ContextManager& m) {
  return saturating_u32(m.knowledge_budget * static_cast<double>(m.max_context_tokens));
}

std::optional<KnowledgeBudgetExcess> check_knowledge_budget(ContextManager& m) {
  // Written as !(x > 0) so that a NaN budget, like zero, turns the check off.
  if (!(m.knowledge_budget > 0)) return std::nullopt;
  const std::uint32_t budget = knowledge_budget_tokens(m);
  if (m.knowledge_tokens <= budget) return std::nullopt;
  std::uint64_t marked = 0;
  std::vector<std::pair<std::int64_t, std::size_t>> candidates;
  for (std::size_t i = 0; i < m.knowledge.size(); ++i) {
    const KnowledgeSlot& slot = m.knowledge[i];
    // Slots already marked are not candidates again; their tokens count as already leaving.
    if (slot.plain.evict_at_boundary) {
      marked += slot.plain.tokens;
      continue;
    }
    if (slot.plain.pinned || (slot.plain.key && slot.plain.key->starts_with("skill:"))) continue;
    candidates.emplace_back(*score_knowledge_entry(m.knowledge, i, m.plain.knowledge_reference_step), i);
  }
  // Ascending by score, then by index: the lowest scores are marked first.
  std::sort(candidates.begin(), candidates.end());
  // E.g. 1000 tokens, budget 600, 100 already marked: excess starts at 900; candidates of 200 and
  // 150 tokens bring it to 700 and then 550, and marking stops.
  std::uint64_t excess = saturating_sub<std::uint64_t>(m.knowledge_tokens, marked);
  for (const auto& [score, i] : candidates) {
    if (excess <= budget) break;
    m.knowledge[i].plain.evict_at_boundary = true;
    excess = excess > m.knowledge[i].plain.tokens ? excess - m.knowledge[i].plain.tokens : 0;
  }
  // Slots are marked on every call over budget, but the warning goes out once until
  // apply_knowledge_boundary clears the flag; its `used` includes marked tokens.
  if (m.plain.knowledge_budget_warned) return std::nullopt;
  m.plain.knowledge_budget_warned = true;
  return KnowledgeBudgetExcess{m.knowledge_tokens, budget};
}

void apply_knowledge_boundary(ContextManager& m) {
  bool changed = false;
  for (KnowledgeSlot& slot : m.knowledge) {
    if (!slot.pending) continue;
    // The pending body and count replace the slot's own; the total moves by their difference.
    PendingKnowledge pending = std::move(*slot.pending);
    slot.pending.reset();
    m.knowledge_tokens = m.knowledge_tokens + pending.tokens - slot.plain.tokens;  // wraps
    slot.message = std::move(pending.message);
    slot.plain.tokens = pending.tokens;
    changed = true;
  }
  KnowledgeSweepRecord record;
  std::vector<KnowledgeSlot> kept;
  bool removed = false;
  // Kept slots stay in their order; each removed one adds its key and tokens to the sweep record.
  for (KnowledgeSlot& slot : m.knowledge) {
    if (!slot.plain.evict_at_boundary) {
      kept.push_back(std::move(slot));
      continue;
    }
    removed = true;
    if (slot.plain.key) record.removed_keys.push_back(*slot.plain.key);
    record.tokens_freed += slot.plain.tokens;
  }
  m.knowledge = std::move(kept);
  if (removed) {
    m.knowledge_tokens -= record.tokens_freed;  // wraps, as the sum of the slots' counts does
    changed = true;
  }
  // A boundary that only swapped pending bodies still advances the generation and pushes a record
  // with no keys and 0 tokens freed; unkeyed removals free tokens but are not named in the notice.
  if (changed) {
    saturating_increment(m.plain.state_generation);
    if (!record.removed_keys.empty()) {
      m.plain.signals.push_back("[KNOWLEDGE] entries removed at this boundary: " + join_keys(record.removed_keys) +
                          " \xE2\x80\x94 re-fetch via the memory tool if still needed.");
    }
    m.plain.knowledge_sweeps.push_back(std::move(record));
  }
  // Cleared even when nothing changed, so the next over-budget check warns again.
  m.plain.knowledge_budget_warned = false;
}

void rebuild_context_at_boundary(ContextManager& m) {
  saturating_increment(m.plain.state_generation);
  const TokenCounting& counter = m.counter();

  // System messages are re-appended with their counts from the message cache.
  MeasuredPartition system;
  for (std::size_t i = 0; i < m.system.messages.size(); ++i) {
    const std::uint32_t tokens = m.message_cache.measured_tokens(CachedPartition::System, m.system, i, counter);
    append_measured_message(system, m.system.messages[i], tokens);
  }

  // E.g. with the defaults (0.05, 100), a 200000-token window carries 10000 tokens and a
  // 1000-token window carries 100.
  const std::uint32_t carry = std::max(
      m.compaction.carryover_min_tokens,
      saturating_u32(m.compaction.carryover_fraction * static_cast<double>(m.max_context_tokens)));
  std::vector<std::pair<std::size_t, std::uint32_t>> taken;  // newest first
  std::uint64_t sum = 0;
  for (std::size_t i = m.history.messages.size(); i-- > 0;) {
    const std::uint32_t tokens = m.message_cache.measured_tokens(CachedPartition::History, m.history, i, counter);
    // The walk stops at the first message that does not fit, so only a contiguous newest tail is
    // kept, even when older, smaller messages would fit.
    if (sum + tokens > carry) break;
    sum += tokens;
    taken.emplace_back(i, tokens);
  }
  // The kept turns start at a turn of their own: tool results whose call turn is left out
  // go with it, so that no result is kept without the call it answers.
  while (!taken.empty() && m.history.messages[taken.back().first].role == MessageRole::Tool) taken.pop_back();
  MeasuredPartition history;
  // `taken` is newest first; walking it backwards appends the messages oldest first.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    append_measured_message(history, m.history.messages.take(it->first), it->second);
  }

  m.system = std::move(system);
  m.history = std::move(history);
  // The renewed context starts without the notices waiting for the model, except a critical
  // signal's interrupt: the model must still learn that it was stopped.
  std::erase_if(m.plain.signals, [](const std::string& line) { return !line.starts_with(kInterruptTag); });
  saturating_increment(m.plain.sprint);

  prune_orphaned_handles(m);
  // Every collapsed handle is made resident again in the renewed context.
  for (std::size_t i = 0; i < m.handles.size(); ++i) {
    if (is_collapsed(m.handles[i].residency)) m.handles.set_residency(i, ResidentPayload{});
  }
  // May advance the state generation a second time, and clears the budget warning.
  apply_knowledge_boundary(m);
  // frozen_history_len becomes the number of history messages the renewal kept.
  m.plain.frozen_history_len = static_cast<std::uint32_t>(m.history.messages.size());
}

}  // namespace tc::context
