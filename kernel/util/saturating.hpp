#pragma once

// Counter and token arithmetic that stops at the type's largest value (or at 0 going down)
// instead of wrapping.

#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace tc {

template <std::unsigned_integral T>
constexpr T saturating_add(T a, std::type_identity_t<T> b) noexcept {
  return a > std::numeric_limits<T>::max() - b ? std::numeric_limits<T>::max() : static_cast<T>(a + b);
}

// a - b, or 0 when b is larger.
template <std::unsigned_integral T>
constexpr T saturating_sub(T a, std::type_identity_t<T> b) noexcept {
  return a > b ? static_cast<T>(a - b) : T{0};
}

template <std::unsigned_integral T>
constexpr T saturating_mul(T a, std::type_identity_t<T> b) noexcept {
  return b != 0 && a > std::numeric_limits<T>::max() / b ? std::numeric_limits<T>::max() : static_cast<T>(a * b);
}

template <std::unsigned_integral T>
constexpr void saturating_increment(T& n) noexcept {
  if (n != std::numeric_limits<T>::max()) ++n;
}

// v in the narrower type To, held at To's largest value.
template <std::unsigned_integral To, std::unsigned_integral From>
constexpr To saturating_cast(From v) noexcept {
  static_assert(std::numeric_limits<From>::max() >= std::numeric_limits<To>::max(), "a narrowing conversion");
  return v > From{std::numeric_limits<To>::max()} ? std::numeric_limits<To>::max() : static_cast<To>(v);
}

// A non-negative share of a token count, truncated; NaN and negatives give 0.
constexpr std::uint32_t saturating_u32(double x) noexcept {
  if (!(x > 0)) return 0;
  if (x >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(x);
}

}  // namespace tc
