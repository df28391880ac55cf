// Memory scopes and recall bookkeeping: the records the kernel uses when it speaks about
// stored memories, and the recall function behind the memory authority.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/writer.hpp"

namespace tc {

struct MemoryScope {
  std::string tenant_id;
  std::string namespace_;
  friend bool operator==(const MemoryScope&, const MemoryScope&) = default;
};

// One record's recall bookkeeping after a recall; both numbers are plain JSON integers.
struct MemoryRecallLifecycle {
  std::string record_id;
  std::uint64_t recall_count = 0;
  std::uint64_t last_recalled_at = 0;
  friend bool operator==(const MemoryRecallLifecycle&, const MemoryRecallLifecycle&) = default;
};

// One recalled record as the bookkeeping sees it before the recall.
struct MemoryRecallPrior {
  std::string record_id;
  std::uint64_t recall_count = 0;
  bool pinned = false;
  friend bool operator==(const MemoryRecallPrior&, const MemoryRecallPrior&) = default;
};

struct MemoryPromotion {
  std::string record_id;
  std::uint64_t recall_count = 0;
  friend bool operator==(const MemoryPromotion&, const MemoryPromotion&) = default;
};

struct RecallDerivation {
  std::vector<MemoryRecallLifecycle> recalls;
  std::vector<MemoryPromotion> promotions;
};

// Walks the priors in order, counting the first occurrence of each record_id once: the new
// count is the prior count plus one (saturating at the largest u64) and last_recalled_at is
// `recalled_at`. With a threshold, an unpinned prior whose count crosses it
// (prior < threshold <= new) is also promoted. Never fails.
RecallDerivation derive_recall_lifecycle(const std::vector<MemoryRecallPrior>& priors, std::uint64_t recalled_at,
                                         std::optional<std::uint64_t> promotion_threshold);

// Compact text writers: members of an enclosing object (a comma unless first).
void write_memory_scope_field_json(json::CompactWriter& w, const MemoryScope& scope);
void write_memory_recalls_field_json(json::CompactWriter& w, const std::vector<MemoryRecallLifecycle>& recalls);

}  // namespace tc

namespace tc::json {

template <>
struct RecordSpec<MemoryScope> {
  static constexpr std::string_view name = "MemoryScope";
  static constexpr auto fields =
      Fields{req("tenant_id", &MemoryScope::tenant_id), req("namespace", &MemoryScope::namespace_)};
};
template <>
struct RecordSpec<MemoryRecallLifecycle> {
  static constexpr std::string_view name = "MemoryRecallLifecycle";
  static constexpr auto fields = Fields{req("record_id", &MemoryRecallLifecycle::record_id),
                                        req("recall_count", &MemoryRecallLifecycle::recall_count),
                                        req("last_recalled_at", &MemoryRecallLifecycle::last_recalled_at)};
};
template <>
struct RecordSpec<MemoryRecallPrior> {
  static constexpr std::string_view name = "MemoryRecallPrior";
  static constexpr auto fields =
      Fields{req("record_id", &MemoryRecallPrior::record_id), def("recall_count", &MemoryRecallPrior::recall_count),
             def("pinned", &MemoryRecallPrior::pinned)};
};
template <>
struct RecordSpec<MemoryPromotion> {
  static constexpr std::string_view name = "MemoryPromotion";
  static constexpr auto fields =
      Fields{req("record_id", &MemoryPromotion::record_id), req("recall_count", &MemoryPromotion::recall_count)};
};

}  // namespace tc::json
