#include <cstring>

#include "tokenizer/cl100k.hpp"

namespace tc::tokenizer {

std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = p[i];
    if (c < 0x80) {
      // ASCII: then eight bytes at a time while they stay ASCII.
      ++i;
      std::uint64_t w;
      while (i + 8 <= n && (std::memcpy(&w, p + i, 8), (w & 0x8080808080808080ull) == 0)) i += 8;
      continue;
    }
    if (c < 0xE0) {  // two bytes: C2..DF, then a continuation byte
      if (c < 0xC2 || n - i < 2 || (p[i + 1] & 0xC0) != 0x80) return i;
      i += 2;
      continue;
    }
    if (c < 0xF0) {  // three bytes: U+0800..U+FFFF without the surrogates
      if (n - i < 3 || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) return i;
      const unsigned top = (c & 0x0F) << 6 | (p[i + 1] & 0x3F);  // code point >> 6
      if (top < 0x20 || (top >= 0x360 && top < 0x380)) return i;
      i += 3;
      continue;
    }
    // four bytes: U+10000..U+10FFFF
    if (c > 0xF4 || n - i < 4 || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80 ||
        (p[i + 3] & 0xC0) != 0x80)
      return i;
    const unsigned top = (c & 0x07) << 6 | (p[i + 1] & 0x3F);  // code point >> 12
    if (top < 0x10 || top > 0x10F) return i;
    i += 4;
  }
  return std::nullopt;
}

}  // namespace tc::tokenizer
