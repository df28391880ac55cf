// The Unicode character properties the kernel reads and the full lower-case mapping, from
// tables generated at build time out of the Unicode character database (the version the
// system's ICU carries, which the tests compare every code point against).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tc::unicode {

// The version of the character database the tables come from, e.g. "15.0.0".
std::string_view version();

// General_Category, numbered as ICU's UCharCategory numbers it.
enum class GeneralCategory : std::uint8_t {
  Unassigned = 0, UppercaseLetter, LowercaseLetter, TitlecaseLetter, ModifierLetter, OtherLetter,
  NonspacingMark, EnclosingMark, SpacingMark, DecimalNumber, LetterNumber, OtherNumber,
  SpaceSeparator, LineSeparator, ParagraphSeparator, Control, Format, PrivateUse, Surrogate,
  DashPunctuation, OpenPunctuation, ClosePunctuation, ConnectorPunctuation, OtherPunctuation,
  MathSymbol, CurrencySymbol, ModifierSymbol, OtherSymbol, InitialPunctuation, FinalPunctuation,
};

// A value above U+10FFFF is Unassigned and has none of the binary properties.
GeneralCategory general_category(char32_t c);
bool is_white_space(char32_t c);
bool is_grapheme_extend(char32_t c);
bool is_alphabetic(char32_t c);
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

// Decodes the well-formed UTF-8 sequence at s[i] and advances i past it. At an ill-formed
// sequence it returns -1 and advances past its maximal well-formed prefix, at least one byte
// (the sequences U+FFFD replaces one by one).
std::int32_t next_scalar(std::string_view s, std::size_t& i);

// The full lower-case mapping of UTF-8 text, without language-specific rules: a capital sigma
// at the end of a word becomes the final form. Ill-formed bytes are copied unchanged.
std::string to_lower(std::string_view text);

}  // namespace tc::unicode
