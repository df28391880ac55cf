#include "unicode/utf8.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace tc::unicode {

namespace {

// Length of the well-formed sequence starting at s[i], or 0 when it is not well formed.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && (b(1) & 0xC0) == 0x80 ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80 || (b(3) & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// Reading sequence by sequence: the offset of the first byte that does not begin a
// well-formed sequence, or s.size().
std::size_t first_malformed(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time, then one sequence.
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(p[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t k = sequence_length(s, i);
    if (k == 0) return i;
    i += k;
  }
  return n;
}

// Well-formedness as a finite automaton whose state is a bit offset: the row of a byte holds,
// six bits per state, the state that byte leads to, so one step is one shift by the state.
// The reading above branches on each sequence's length, which text mixing scripts makes
// unpredictable; this one has no branch per byte, and only says whether the text is well
// formed (the reading above then finds where it is not).
namespace dfa {
enum State : std::uint8_t {
  kAccept = 0,
  kError = 6,
  kTail1 = 12,  // one continuation byte to come
  kTail2 = 18,
  kTail3 = 24,
  kAfterE0 = 30,  // A0..BF (no overlong), then one more
  kAfterED = 36,  // 80..9F (no surrogate), then one more
  kAfterF0 = 42,  // 90..BF (no overlong), then two more
  kAfterF4 = 48,  // 80..8F (nothing above U+10FFFF), then two more
};
constexpr State next(State s, unsigned b) {
  const bool cont = b >= 0x80 && b <= 0xBF;
  switch (s) {
    case kAccept:
      if (b < 0x80) return kAccept;
      if (b >= 0xC2 && b <= 0xDF) return kTail1;
      if (b == 0xE0) return kAfterE0;
      if (b == 0xED) return kAfterED;
      if (b >= 0xE1 && b <= 0xEF) return kTail2;
      if (b == 0xF0) return kAfterF0;
      if (b == 0xF4) return kAfterF4;
      if (b >= 0xF1 && b <= 0xF3) return kTail3;
      return kError;
    case kTail1: return cont ? kAccept : kError;
    case kTail2: return cont ? kTail1 : kError;
    case kTail3: return cont ? kTail2 : kError;
    case kAfterE0: return b >= 0xA0 && b <= 0xBF ? kTail1 : kError;
    case kAfterED: return b >= 0x80 && b <= 0x9F ? kTail1 : kError;
    case kAfterF0: return b >= 0x90 && b <= 0xBF ? kTail2 : kError;
    case kAfterF4: return b >= 0x80 && b <= 0x8F ? kTail2 : kError;
    case kError: break;
  }
  return kError;
}
constexpr auto kRows = [] {
  std::array<std::uint64_t, 256> rows{};
  constexpr State kStates[] = {kAccept, kError, kTail1, kTail2, kTail3, kAfterE0, kAfterED, kAfterF0, kAfterF4};
  for (unsigned b = 0; b < 256; ++b)
    for (State s : kStates) rows[b] |= std::uint64_t{next(s, b)} << s;
  return rows;
}();

bool well_formed(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::uint64_t state = kAccept;
  std::size_t i = 0;
  // Blocks of sixteen: skipped whole when ASCII between characters, else stepped through.
  while (i + 16 <= n) {
    std::uint64_t a, b;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, p + i + 8, 8);
    if (state == kAccept && ((a | b) & 0x8080808080808080ULL) == 0) {
      i += 16;
      continue;
    }
    for (std::size_t k = 0; k < 16; ++k) state = kRows[p[i + k]] >> (state & 63);
    state &= 63;
    if (state == kError) return false;
    i += 16;
  }
  for (; i < n; ++i) state = kRows[p[i]] >> (state & 63);
  return (state & 63) == kAccept;
}
}  // namespace dfa

}  // namespace

char32_t decode_utf8_sequence(std::string_view s, std::size_t& i) {
  std::size_t n = sequence_length(s, i);
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  char32_t c;
  switch (n) {
    case 1: c = b(0); break;
    case 2: c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
    case 3: c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
    case 4: c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F); break;
    default: ++i; return 0xFFFD;
  }
  i += n;
  return c;
}

std::size_t valid_utf8_prefix(std::string_view s) {
  // Well-formed text, the usual case, is read once by the automaton; malformed text once more
  // to find its first malformed sequence.
  return dfa::well_formed(s) ? s.size() : first_malformed(s);
}

bool valid_utf8(std::string_view s) { return valid_utf8_prefix(s) == s.size(); }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string lossy_utf8(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) append_utf8(out, decode_utf8_lossy(bytes, i));
  return out;
}

std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace tc::unicode
