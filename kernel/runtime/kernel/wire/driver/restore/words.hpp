// A stored vocabulary word matched against a live enumeration's names: exact and
// case-sensitive, the position of the matching name as the value.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tc::driver {

template <class E, std::size_t N>
std::optional<E> match_word(const std::array<std::string_view, N>& names, std::string_view word) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == word) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace tc::driver
