// The hand-written pre-split: the cl100k_base pattern
//   (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*
//   |\s*[\r\n]+|\s+(?!\S)|\s+
// evaluated directly: at each position the alternatives are tried in order, with the same
// greedy and backtracking results the regular expression has (leftmost-first). Characters
// are classed by a two-level table built from the Unicode 16.0 letter and number ranges and
// the White_Space list. The scan checks the UTF-8 as it goes: it stops at the first byte
// that does not begin a well-formed sequence.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <vector>

namespace tc::tokenizer {

// kMalformed: no character, the bytes there are not well-formed UTF-8.
enum CharClass : std::uint8_t { kOther = 0, kLetter = 1, kNumber = 2, kSpace = 3, kMalformed = 5 };

// Classes of the ASCII bytes; kMultiByte marks the lead and continuation bytes of longer
// characters, which the tables decide.
inline constexpr std::uint8_t kMultiByte = 4;
inline constexpr auto kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b >= 0x80)
      t[b] = kMultiByte;
    else if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'))
      t[b] = kLetter;
    else if (b >= '0' && b <= '9')
      t[b] = kNumber;
    else if ((b >= '\t' && b <= '\r') || b == ' ')
      t[b] = kSpace;
    else
      t[b] = kOther;
  }
  return t;
}();

class CharClasses {
 public:
  CharClasses();

  CharClass of(char32_t c) const {
    return static_cast<CharClass>(blocks_[std::size_t(index_[c >> 8]) << 8 | (c & 0xFF)]);
  }

 private:
  std::vector<std::uint16_t> index_;  // code point >> 8 -> block
  std::vector<std::uint8_t> blocks_;  // 256 classes per block, identical blocks shared
};

// Class and byte length of the character at p, of the rem (at least 1) bytes left; kMalformed
// when they do not begin a well-formed sequence (no overlongs, no surrogates, nothing above
// U+10FFFF, none cut off by the end), the same sequences first_invalid_utf8 refuses.
inline CharClass class_at(const CharClasses& cc, const unsigned char* p, std::size_t rem, std::size_t& len) {
  const unsigned char b = p[0];
  if (b < 0x80) {
    len = 1;
    return static_cast<CharClass>(kByteClass[b]);
  }
  const auto continues = [](unsigned char x) { return (x & 0xC0) == 0x80; };
  char32_t c;
  if (b < 0xE0) {
    if (b < 0xC2 || rem < 2 || !continues(p[1])) return kMalformed;
    len = 2;
    c = (char32_t(b & 0x1F) << 6) | (p[1] & 0x3F);
  } else if (b < 0xF0) {
    if (rem < 3 || !continues(p[1]) || !continues(p[2])) return kMalformed;
    len = 3;
    c = (char32_t(b & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    if (c < 0x800 || (c >> 11) == (0xD800 >> 11)) return kMalformed;  // overlong, surrogate
  } else {
    if (b > 0xF4 || rem < 4 || !continues(p[1]) || !continues(p[2]) || !continues(p[3])) return kMalformed;
    len = 4;
    c = (char32_t(b & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    if (c < 0x10000 || c > 0x10FFFF) return kMalformed;
  }
  return cc.of(c);
}

// Length of the contraction after an apostrophe (at p, rem bytes), or 0.
inline std::size_t contraction_after(const unsigned char* p, std::size_t rem) {
  if (rem == 0) return 0;
  const unsigned char a = p[0] | 0x20;  // ASCII letters folded to lower case
  const unsigned char b = rem > 1 ? (p[1] | 0x20) : 0;
  switch (a) {
    case 's':
    case 't':
    case 'm':
    case 'd':
      return 1;
    case 'r':
    case 'v':
      return b == 'e' ? 2 : 0;
    case 'l':
      return b == 'l' ? 2 : 0;
    default:
      break;
  }
  // U+017F LATIN SMALL LETTER LONG S folds to s.
  if (p[0] == 0xC5 && rem > 1 && p[1] == 0xBF) return 2;
  return 0;
}

// Calls sink(begin, end) for every piece of text (n bytes at s), in order, up to the first
// byte that does not begin a well-formed UTF-8 sequence. Returns that byte's offset, or n when
// the text is well-formed. Every character is classed in order from the start and a malformed
// sequence is never part of a piece, so the scan stops exactly where first_invalid_utf8 points.
template <class Sink>
std::size_t scan_pieces(const CharClasses& cc, const unsigned char* s, std::size_t n, Sink&& sink) {
  std::size_t i = 0;
  while (i < n) {
    std::size_t l0, l1;
    const unsigned char b0 = s[i];
    const CharClass k0 = class_at(cc, s + i, n - i, l0);
    if (k0 == kMalformed) return i;
    std::size_t end;

    // The end of the run of characters of class k from j: ASCII bytes by the byte table,
    // longer characters by the Unicode tables.
    auto run_from = [&](std::size_t j, CharClass k) {
      std::size_t l;
      for (;;) {
        while (j < n && kByteClass[s[j]] == k) ++j;
        if (j < n && s[j] >= 0x80 && class_at(cc, s + j, n - j, l) == k) {
          j += l;
          continue;
        }
        return j;
      }
    };
    auto letters_from = [&](std::size_t j) { return run_from(j, kLetter); };
    auto others_then_newlines_from = [&](std::size_t j) {
      j = run_from(j, kOther);
      while (j < n && (s[j] == '\r' || s[j] == '\n')) ++j;
      return j;
    };

    // 's 't 're 've 'm 'll 'd, any case
    if (b0 == '\'') {
      if (std::size_t m = contraction_after(s + i + 1, n - i - 1)) {
        end = i + 1 + m;
        goto emit;
      }
    }
    // [^\r\n\p{L}\p{N}]?\p{L}+
    if (k0 == kLetter) {
      end = letters_from(i + l0);
      goto emit;
    }
    if (k0 != kNumber && b0 != '\r' && b0 != '\n' && i + l0 < n &&
        class_at(cc, s + i + l0, n - i - l0, l1) == kLetter) {
      end = letters_from(i + l0 + l1);
      goto emit;
    }
    // \p{N}{1,3}
    if (k0 == kNumber) {
      end = i + l0;
      for (int k = 0; k < 2 && end < n && class_at(cc, s + end, n - end, l1) == kNumber; ++k) end += l1;
      goto emit;
    }
    // ` ?[^\s\p{L}\p{N}]+[\r\n]*`
    if (k0 == kOther) {
      end = others_then_newlines_from(i + l0);
      goto emit;
    }
    if (b0 == ' ' && i + 1 < n && class_at(cc, s + i + 1, n - i - 1, l1) == kOther) {
      end = others_then_newlines_from(i + 1 + l1);
      goto emit;
    }
    {
      // White space (k0 == kSpace). The maximal run [i, j), its last newline and the start
      // of its last character decide between the three whitespace alternatives.
      std::size_t j = i, last_newline = n, last_start = i, l;
      while (j < n && class_at(cc, s + j, n - j, l) == kSpace) {
        if (s[j] == '\r' || s[j] == '\n') last_newline = j;
        last_start = j;
        j += l;
      }
      if (last_newline != n)
        end = last_newline + 1;  // \s*[\r\n]+ ends at the run's last newline
      else if (j == n || last_start == i)
        end = j;  // \s+(?!\S) at the end of text, or a single \s (\s+)
      else
        end = last_start;  // \s+(?!\S) leaves the last space to the next piece
    }
  emit:
    sink(i, end);
    i = end;
  }
  return n;
}

}  // namespace tc::tokenizer
