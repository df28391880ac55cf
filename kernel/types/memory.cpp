#include "types/memory.hpp"

#include "json/record_impl.hpp"
#include "unicode/properties.hpp"
#include "util/saturating.hpp"
#include <limits>
#include <unordered_set>

namespace tc {

RecallDerivation derive_recall_lifecycle(const std::vector<MemoryRecallPrior>& priors, std::uint64_t recalled_at,
                                         std::optional<std::uint64_t> promotion_threshold) {
  RecallDerivation out;
  std::unordered_set<std::string_view> seen;
  for (const MemoryRecallPrior& p : priors) {
    if (!seen.insert(p.record_id).second) continue;
    const std::uint64_t count =
        saturating_add(p.recall_count, 1);
    out.recalls.push_back({p.record_id, count, recalled_at});
    if (promotion_threshold && !p.pinned && p.recall_count < *promotion_threshold && count >= *promotion_threshold)
      out.promotions.push_back({p.record_id, count});
  }
  return out;
}

namespace {

// Counts the scalar values of `text` and tells whether every one is White_Space. A
// malformed byte counts as one character that is not white space.
struct NameShape {
  std::uint64_t chars = 0;
  bool all_white_space = true;
};

NameShape name_shape(std::string_view text) {
  NameShape shape;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::int32_t c = unicode::next_scalar(text, i);
    ++shape.chars;
    if (c < 0 || !unicode::is_white_space(static_cast<char32_t>(c))) shape.all_white_space = false;
  }
  return shape;
}

}  // namespace

std::optional<std::string> admit_memory_write(const config::ResolvedMemoryPolicy& limits, std::string_view name,
                                              std::uint64_t content_bytes) {
  if (!limits.validation_enabled) return std::nullopt;
  const NameShape shape = name_shape(name);
  if (shape.all_white_space) return std::string("memory name must not be empty");
  if (shape.chars > limits.max_name_length)
    return "memory name exceeds " + std::to_string(limits.max_name_length) + " characters";
  if (content_bytes > limits.max_content_bytes)
    return "memory content exceeds " + std::to_string(limits.max_content_bytes) + " bytes";
  return std::nullopt;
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
