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

#include <string>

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

std::string message_float_text(double x);
std::string describe_float_text(double x);
std::string compact_float_text(double x);

}  // namespace tc::json
