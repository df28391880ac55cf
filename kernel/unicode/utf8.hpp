// Small UTF-8 helpers shared by the reader, the message texts and the kernel's checks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tc::unicode {

// decode_utf8_lossy for a byte at or above 0x80.
char32_t decode_utf8_sequence(std::string_view s, std::size_t& i);

// Decodes the character at s[i] and advances i past it. An invalid sequence yields
// U+FFFD and advances by one byte. Never reads past the end of s.
inline char32_t decode_utf8_lossy(std::string_view s, std::size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  return decode_utf8_sequence(s, i);
}

// True when s is well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool valid_utf8(std::string_view s);

// Reading s sequence by sequence from its start: the index of the first byte that does not
// begin a well-formed sequence, or s.size() when all of s is well formed.
std::size_t valid_utf8_prefix(std::string_view s);

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t c);

// bytes as text: each byte that does not begin a well-formed sequence becomes U+FFFD.
// Refusals quote a name given as raw bytes this way.
std::string lossy_utf8(std::string_view bytes);

// The number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view s);

}  // namespace tc::unicode
