// Small UTF-8 helpers shared by the reader, the message texts and the kernel's checks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tc::json {

// Decodes the character at s[i] and advances i past it. An invalid sequence yields
// U+FFFD and advances by one byte. Never reads past the end of s.
char32_t decode_utf8_lossy(std::string_view s, std::size_t& i);

// True when s is well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool valid_utf8(std::string_view s);

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t c);

// The number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view s);

}  // namespace tc::json
