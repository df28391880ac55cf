#pragma once

// Token and counter arithmetic of the context manager: sums and conversions stop at the type's
// largest value instead of wrapping.

#include <cstdint>
#include <limits>

namespace tc::context {

inline std::uint32_t add_sat(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

inline std::uint32_t sub_floor(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// A non-negative share of a token count, truncated; NaN and negatives give 0.
inline std::uint32_t to_u32_clamped(double x) {
  if (!(x > 0)) return 0;
  if (x >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(x);
}

template <class T>
void saturating_increment(T& n) {
  if (n != std::numeric_limits<T>::max()) ++n;
}

}  // namespace tc::context
