// The texts of a binary64 value. All digits come from std::to_chars (shortest round trip).
//
//   message_float_text   the system's own messages: positional, no ".0" (5, 1.5, 0.0001,
//                        10000000000000000), "inf", "-inf", "NaN"
//   describe_float_text  inside "floating point `{}`": the message text plus ".0" when it has
//                        no decimal point (5.0, 1e16 -> 10000000000000000.0); non-finite bare
//   compact_float_text   the compact writer: positional for a first-digit exponent from -5
//                        to 15 with ".0" on whole values ("2.0", "0.00001"), otherwise
//                        exponent form without "+" ("1e16", "1.5e-7"); finite values only
//
// The canonical float text lives with the canonical writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tc::json {

// The shortest decimal that reads back as the same finite value: significant digits
// d1..dn without trailing zeros, and the decimal exponent of d1.
struct ShortestDecimal {
  bool negative = false;
  std::string digits;  // "0" for zero
  int exponent = 0;    // value = 0.d1d2...dn * 10^(exponent + 1)
};
ShortestDecimal shortest_decimal(double x);

// Positional rendering of a ShortestDecimal without sign; `whole_suffix` is appended to a
// whole value (".0" or "").
std::string positional_text(const ShortestDecimal& d, const char* whole_suffix);

// The shortest digits again, without allocating: at most 17 significant digits.
struct ShortestDigits {
  bool negative = false;
  int count = 1;      // digits used in `digits`
  int exponent = 0;   // as in ShortestDecimal
  char digits[24] = {'0'};
};
ShortestDigits shortest_digits(double x);
// For a in [1e-5, 1e15): the fewest decimals k (0 to 7) for which the integer nearest
// a * 10^k reads back as a (its quotient by 10^k, one correctly rounded division); that
// integer goes to `digits` (trailing zeros included), k to `decimals`. False when there
// is none, or a is outside the range. shortest_digits takes its digits from here first.
bool short_scaled(double a, std::uint64_t& digits, int& decimals);
// Writes the positional text of d without sign at p, `whole_suffix` after a whole value,
// and returns the end. Room needed: count + |exponent| + 2 + the suffix's length.
char* write_positional(char* p, const ShortestDigits& d, std::string_view whole_suffix);
// Writes compact_float_text(x) at p (room for 40 bytes) and returns the end.
char* write_compact_float(char* p, double x);
// Appends compact_float_text(x) to out.
void append_compact_float(std::string& out, double x);

std::string message_float_text(double x);
std::string describe_float_text(double x);
std::string compact_float_text(double x);

}  // namespace tc::json
