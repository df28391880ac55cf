// Knowledge upkeep: the retention score of a knowledge entry, the budget check that marks
// the lowest-scoring entries for eviction, the boundary sweep that swaps in pending bodies
// and removes marked entries, and the boundary rebuild of a renewal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "context/manager.hpp"

namespace tc::context {

// The kind weight of a key (the text before its first ":"; exact and case-sensitive).
std::int64_t knowledge_kind_weight(const std::optional<std::string>& key);

// Absent for an index out of range; the i64 maximum for a pinned entry; otherwise kind
// weight + use term + recency term − 4 × tokens.
std::optional<std::int64_t> score_knowledge_entry(const std::vector<KnowledgeSlot>& entries, std::size_t index,
                                                  std::uint64_t step);

// The knowledge budget: fraction × window, truncated to 32 bits.
std::uint32_t knowledge_budget_tokens(const ContextManager& m);

// The figures of the knowledge_budget_exceeded warning.
struct KnowledgeBudgetExcess {
  std::uint32_t used = 0;
  std::uint32_t budget = 0;
  friend bool operator==(const KnowledgeBudgetExcess&, const KnowledgeBudgetExcess&) = default;
};

// When knowledge exceeds its budget, marks the lowest-scoring entries (neither pinned nor
// skills) for eviction until the unmarked excess is within the budget. Returns the warning
// to report, once per stretch between boundaries.
std::optional<KnowledgeBudgetExcess> check_knowledge_budget(ContextManager& m);

// Swaps pending bodies in, removes marked entries (queueing the "[KNOWLEDGE] …" notice for
// removed keys and a sweep record when anything changed) and clears the budget warning.
void apply_knowledge_boundary(ContextManager& m);

// Renewal: signals emptied, the history cut to the newest messages that fit the carry-over
// budget, the sprint counted, and the boundary effects applied.
void rebuild_context_at_boundary(ContextManager& m);

}  // namespace tc::context
