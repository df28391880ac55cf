// Turn units of the history and the Unicode text helpers of the context engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/partitions.hpp"

namespace tc::context {

// A half-open range [start, end) of history message indices; start < end.
struct TurnUnit {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const TurnUnit&, const TurnUnit&) = default;
};

// Cuts the history into contiguous turn units (a user request, the assistant's tool-call
// round with its results, and the final answer); empty for an empty history.
std::vector<TurnUnit> segment_turn_units(const std::vector<ContextMessage>& messages);

// Full Unicode lower-casing of a UTF-8 text (a character may become several).
std::string unicode_lower(std::string_view text);
// U+3400..U+4DBF, U+4E00..U+9FFF, U+F900..U+FAFF, U+20000..U+3134F.
bool is_cjk_ideograph(char32_t c);
// Alphabetic or numeric in the Unicode sense.
bool is_unicode_alnum(char32_t c);

}  // namespace tc::context
