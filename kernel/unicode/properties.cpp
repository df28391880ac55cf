/*
 * Answers Unicode property queries and lower-cases UTF-8 text from generated tables. A two-stage
 * lookup turns each code point into a 16-bit word: its low five bits hold the general category and
 * the higher bits hold flags. next_scalar decodes one scalar at a time. to_lower copies unmapped
 * scalars and ill-formed bytes as they are, picks a sigma form from the surrounding letters, and
 * otherwise appends the mapping found in a sorted table.
 */
#include "unicode/properties.hpp"

#include <algorithm>

#include "unicode/tables.hpp"
#include "unicode/utf8.hpp"
#include "util/invariant.hpp"

namespace tc::unicode {

namespace {

// The flag bits above the category's five (tokenizer/tools/gen_unicode_tables.mjs).
constexpr std::uint16_t kCategoryBits = 0x1F;
constexpr std::uint16_t kWhiteSpaceBit = 1u << 5;
constexpr std::uint16_t kGraphemeExtendBit = 1u << 6;
constexpr std::uint16_t kAlphabeticBit = 1u << 7;
constexpr std::uint16_t kCasedBit = 1u << 8;
constexpr std::uint16_t kCaseIgnorableBit = 1u << 9;
constexpr std::uint16_t kLowerMappedBit = 1u << 10;

constexpr char32_t kCodePoints = 0x110000;
// The block index must hold one entry per block of 2^kBlockShift code points up to U+10FFFF, so
// properties_of may index it for any c it lets through.
static_assert(sizeof(tables::kBlockOf) / sizeof(tables::kBlockOf[0]) == kCodePoints >> tables::kBlockShift);

std::uint16_t properties_of(char32_t c) {
  // Past U+10FFFF the word is 0: category Unassigned and no flags.
  if (c >= kCodePoints) return 0;
  const unsigned block = tables::kBlockOf[c >> tables::kBlockShift];
  const char32_t low = c & ((char32_t{1} << tables::kBlockShift) - 1);
  // The top bits of c pick a block number and the low bits an offset in that block's slice of
  // kBlocks. That entry then indexes the packed word in kValues.
  return tables::kValues[tables::kBlocks[(static_cast<std::size_t>(block) << tables::kBlockShift) + low]];
}

bool is_trail(unsigned char b) { return (b & 0xC0) == 0x80; }

std::size_t encoded_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// The scalar whose well-formed sequence ends just before s[end], or -1 when the bytes there
// end no well-formed sequence.
std::int32_t previous_scalar(std::string_view s, std::size_t end) {
  // Backs over up to three continuation bytes to a lead byte and decodes forward from it; only a
  // sequence ending exactly at end counts. For C3 A9 with end 2, A9 is skipped and C3 decodes to
  // 0xE9, ending at 2.
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    if (is_trail(static_cast<unsigned char>(s[end - length]))) continue;
    std::size_t i = end - length;
    const std::int32_t c = next_scalar(s, i);
    return i == end ? c : -1;
  }
  return -1;
}

// Whether a cased letter comes next in the direction given, past case-ignorable ones: the
// context of a capital sigma. A character both cased and case-ignorable counts as ignorable;
// an ill-formed sequence ends the search.
bool cased_letter_before(std::string_view s, std::size_t end) {
  while (end > 0) {
    const std::int32_t c = previous_scalar(s, end);
    if (c < 0) return false;
    const std::uint16_t p = properties_of(static_cast<char32_t>(c));
    if (!(p & kCaseIgnorableBit)) return (p & kCasedBit) != 0;
    // A well-formed scalar's byte length equals encoded_length, so this steps back exactly over
    // it.
    end -= encoded_length(static_cast<char32_t>(c));
  }
  return false;
}

bool cased_letter_after(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    const std::int32_t c = next_scalar(s, i);
    if (c < 0) return false;
    const std::uint16_t p = properties_of(static_cast<char32_t>(c));
    if (!(p & kCaseIgnorableBit)) return (p & kCasedBit) != 0;
  }
  return false;
}

}  // namespace

std::string_view version() { return tables::kVersion; }

GeneralCategory general_category(char32_t c) {
  return static_cast<GeneralCategory>(properties_of(c) & kCategoryBits);
}
bool is_white_space(char32_t c) { return (properties_of(c) & kWhiteSpaceBit) != 0; }
bool is_grapheme_extend(char32_t c) { return (properties_of(c) & kGraphemeExtendBit) != 0; }
bool is_alphabetic(char32_t c) { return (properties_of(c) & kAlphabeticBit) != 0; }
bool is_cased(char32_t c) { return (properties_of(c) & kCasedBit) != 0; }
bool is_case_ignorable(char32_t c) { return (properties_of(c) & kCaseIgnorableBit) != 0; }

std::int32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // The caller must keep i below s.size(), because the first byte is read without a check.
  const unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  // The length of the sequence and the range its first continuation byte must lie in (which
  // excludes overlong forms, surrogates and values above U+10FFFF).
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // C0, C1, F5 to FF and stray continuation bytes fail here, after one byte.
    return -1;
  }
  // 0x7F >> length keeps the lead's payload bits: 0x1F, 0x0F or 0x07. For C3 A9 this gives 0x03,
  // then (0x03 << 6) | 0x29 gives 0xE9.
  std::int32_t c = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if (i >= s.size()) return -1;
    const unsigned char b = byte(i);
    // A failing byte is not consumed, so it starts the next read.
    if (b < low || b > high) return -1;
    low = 0x80;
    high = 0xBF;
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  return c;
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const std::int32_t c = next_scalar(text, i);
    const std::uint16_t p = c < 0 ? 0 : properties_of(static_cast<char32_t>(c));
    if (!(p & kLowerMappedBit)) {
      out.append(text.substr(start, i - start));
    } else if (c == 0x3A3) {
      // The final form is chosen when a cased letter comes before and none comes after, skipping
      // case-ignorable characters. The last sigma of ΟΔΟΣ becomes ς, while a word-initial Σ
      // becomes σ.
      const bool final_form = cased_letter_before(text, start) && !cased_letter_after(text, i);
      unicode::append_utf8(out, final_form ? U'\u03C2' : U'\u03C3');
    } else {
      const char32_t cp = static_cast<char32_t>(c);
      const auto* m = std::lower_bound(std::begin(tables::kLower), std::end(tables::kLower), cp,
                                       [](const tables::LowerMapping& e, char32_t x) { return e.code_point < x; });
      TC_INVARIANT(m != std::end(tables::kLower) && m->code_point == cp, "a code point marked as lower-cased has a mapping");
      for (char32_t l : m->lower) {
        // Mappings shorter than the array end with a zero entry.
        if (l == 0) break;
        unicode::append_utf8(out, l);
      }
    }
  }
  return out;
}

}  // namespace tc::unicode
