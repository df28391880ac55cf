/*
 * Derives recall bookkeeping for a batch of recalled records and writes memory scopes and recall
 * lists as members of a compact JSON object. Codecs for the four memory records come from their
 * record specs.
 */
#include "types/memory.hpp"

#include "json/record_impl.hpp"
#include "util/saturating.hpp"
#include <limits>
#include <unordered_set>

namespace tc {

RecallDerivation derive_recall_lifecycle(const std::vector<MemoryRecallPrior>& priors, std::uint64_t recalled_at,
                                         std::optional<std::uint64_t> promotion_threshold) {
  RecallDerivation out;
  // The views point into `priors`, which outlives the set. A record_id repeated after its first
  // occurrence is skipped, so its count is never bumped twice.
  std::unordered_set<std::string_view> seen;
  for (const MemoryRecallPrior& p : priors) {
    if (!seen.insert(p.record_id).second) continue;
    const std::uint64_t count =
        saturating_add(p.recall_count, 1);
    out.recalls.push_back({p.record_id, count, recalled_at});
    // Example: with threshold 3, an unpinned prior with count 2 gets new count 3 and a promotion.
    // A prior with count 3 gets 4 but no promotion, because it had already crossed the threshold.
    if (promotion_threshold && !p.pinned && p.recall_count < *promotion_threshold && count >= *promotion_threshold)
      out.promotions.push_back({p.record_id, count});
  }
  return out;
}

void write_memory_scope_field_json(json::CompactWriter& w, const MemoryScope& scope) {
  w.key("scope");
  json::Codec<MemoryScope>::write(w, scope);
}

void write_memory_recalls_field_json(json::CompactWriter& w, const std::vector<MemoryRecallLifecycle>& recalls) {
  w.key("recalls");
  json::Codec<std::vector<MemoryRecallLifecycle>>::write(w, recalls);
}

}  // namespace tc

TC_JSON_RECORD_CODEC(tc::MemoryScope)
TC_JSON_RECORD_CODEC(tc::MemoryRecallLifecycle)
TC_JSON_RECORD_CODEC(tc::MemoryRecallPrior)
TC_JSON_RECORD_CODEC(tc::MemoryPromotion)
