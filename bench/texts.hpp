// Text helpers of the benchmarks: joining parts and the envelope of one kernel input of
// operation "op".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "unicode/utf8.hpp"

namespace tc::bench {

// Texts are built by appending (g++ 12 at -O3 misreports chains of operator+ on strings).
inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

inline std::string envelope(std::string_view input_json, std::string_view input_id, std::uint64_t at) {
  const std::string time = std::to_string(at);
  return cat({R"({"operation_id":"op","input_id":")", input_id, R"(","observed_at_ms":")", time, R"(","input":)",
              input_json, "}"});
}

// Words of 1 to 8 random characters, each word in one script (Latin, accented Latin, Greek,
// Cyrillic, CJK, Hangul, Arabic, emoji), separated by spaces and now and then by `line_end`:
// at most `bytes` bytes, never a split character. Nearly every word is new to a tokenizer.
inline std::string multiscript_words(std::size_t bytes, std::uint64_t seed, std::string_view line_end) {
  static constexpr char32_t scripts[][2] = {
      {U'a', U'z'},           {U'\u00E0', U'\u00FF'}, {U'\u03B1', U'\u03C9'}, {U'\u0430', U'\u044F'},
      {U'\u4E00', U'\u9FFF'}, {U'\uAC00', U'\uD7A3'}, {U'\u0627', U'\u064A'}, {U'\U0001F600', U'\U0001F64F'}};
  std::mt19937_64 rng(seed);
  std::string s, word;
  s.reserve(bytes);
  for (;;) {
    const auto& r = scripts[rng() % std::size(scripts)];
    word.clear();
    for (auto k = 1 + rng() % 8; k > 0; --k) unicode::append_utf8(word, r[0] + static_cast<char32_t>(rng() % (r[1] - r[0] + 1)));
    word += rng() % 16 == 0 ? line_end : " ";
    if (s.size() + word.size() > bytes) break;
    s += word;
  }
  return s;
}

}  // namespace tc::bench
