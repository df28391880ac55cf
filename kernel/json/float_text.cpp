#include "json/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/invariant.hpp"

namespace tc::json {

bool short_scaled(double a, std::uint64_t& digits, int& decimals) {
  if (!(a >= 1e-5 && a < 1e15)) return false;
  double scale = 1;
  for (int k = 0; k <= 7; ++k, scale *= 10) {
    const double y = a * scale;
    if (y >= 1e15) return false;
    // The nearest integer, ties to even, as std::nearbyint gives it in the default
    // rounding mode, without its library call: below 2^52, adding 2^52 leaves no
    // fraction bits, so the sum is rounded to an integer and the difference is exact.
    const double r = (y + 0x1p52) - 0x1p52;
    if (r / scale != a) continue;
    digits = static_cast<std::uint64_t>(r);
    decimals = k;
    return true;
  }
  return false;
}

namespace {

// The shortest digits of |x| when they are at most fifteen, with at most seven after the
// point, and |x| lies in [1e-5, 1e15): the fewest fractional digits k for which the
// integer D nearest |x| * 10^k reads back as |x| (D / 10^k is one correctly rounded
// division). Two decimals of at most fifteen digits never read as the same double, so
// this is the one decimal std::to_chars finds; other values go to std::to_chars at once.
bool short_digits(double a, ShortestDigits& out) {
  std::uint64_t d = 0;
  int k = 0;
  if (!short_scaled(a, d, k)) return false;
  int zeros = 0;
  while (d % 10 == 0) {
    d /= 10;
    ++zeros;
  }
  char* end = std::to_chars(out.digits, out.digits + sizeof out.digits, d).ptr;
  out.count = static_cast<int>(end - out.digits);
  out.exponent = out.count + zeros - 1 - k;
  return true;
}

}  // namespace

ShortestDigits shortest_digits(double x) {
  TC_INVARIANT(std::isfinite(x), "shortest decimal digits exist only for finite values");
  ShortestDigits out;
  out.negative = std::signbit(x);
  if (x == 0) return out;
  if (short_digits(std::fabs(x), out)) return out;
  // "d.ddde±XX": the digits without the point, trailing zeros dropped, then the exponent.
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  const char* p = buf;
  int n = 0;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.') out.digits[n++] = *p;
  while (n > 1 && out.digits[n - 1] == '0') --n;
  out.count = n;
  ++p;  // 'e'
  const bool negative_exponent = *p == '-';
  ++p;  // the exponent's sign is always written
  int e = 0;
  for (; p < res.ptr; ++p) e = e * 10 + (*p - '0');
  out.exponent = negative_exponent ? -e : e;
  return out;
}

ShortestDecimal shortest_decimal(double x) {
  const ShortestDigits d = shortest_digits(x);
  ShortestDecimal out;
  out.negative = d.negative;
  out.digits.assign(d.digits, static_cast<std::size_t>(d.count));
  out.exponent = d.exponent;
  return out;
}

char* write_positional(char* p, const ShortestDigits& d, std::string_view whole_suffix) {
  const int n = d.count, m = d.exponent;
  const auto put = [&p](const char* from, int k) {
    std::memcpy(p, from, static_cast<std::size_t>(k));
    p += k;
  };
  if (n == 1 && d.digits[0] == '0') {
    *p++ = '0';
    put(whole_suffix.data(), static_cast<int>(whole_suffix.size()));
  } else if (m < 0) {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', static_cast<std::size_t>(-m - 1));
    p += -m - 1;
    put(d.digits, n);
  } else if (m < n - 1) {
    put(d.digits, m + 1);
    *p++ = '.';
    put(d.digits + m + 1, n - m - 1);
  } else {
    put(d.digits, n);
    std::memset(p, '0', static_cast<std::size_t>(m - n + 1));
    p += m - n + 1;
    put(whole_suffix.data(), static_cast<int>(whole_suffix.size()));
  }
  return p;
}

std::string positional_text(const ShortestDecimal& d, const char* whole_suffix) {
  ShortestDigits digits;
  digits.negative = d.negative;
  digits.count = static_cast<int>(d.digits.size());
  digits.exponent = d.exponent;
  d.digits.copy(digits.digits, sizeof digits.digits);
  const std::string_view suffix(whole_suffix);
  std::string s(static_cast<std::size_t>(digits.count + std::abs(d.exponent) + 2) + suffix.size(), '\0');
  s.resize(static_cast<std::size_t>(write_positional(s.data(), digits, suffix) - s.data()));
  return s;
}

char* write_compact_float(char* p, double x) {
  TC_INVARIANT(std::isfinite(x), "the compact writer is never given a non-finite float");
  // Positional for a first-digit exponent from -5 to 15, otherwise "d.ddde-N" / "d.ddde16".
  const ShortestDigits d = shortest_digits(x);
  if (d.negative) *p++ = '-';
  if (d.exponent >= -5 && d.exponent <= 15) return write_positional(p, d, ".0");
  *p++ = d.digits[0];
  if (d.count > 1) {
    *p++ = '.';
    std::memcpy(p, d.digits + 1, static_cast<std::size_t>(d.count - 1));
    p += d.count - 1;
  }
  *p++ = 'e';
  return std::to_chars(p, p + 8, d.exponent).ptr;
}

void append_compact_float(std::string& out, double x) {
  char buf[40];
  out.append(buf, static_cast<std::size_t>(write_compact_float(buf, x) - buf));
}

std::string message_float_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  ShortestDecimal d = shortest_decimal(x);
  std::string s(d.negative ? "-" : "");
  s += positional_text(d, "");
  return s;
}

std::string describe_float_text(double x) {
  std::string s = message_float_text(x);
  if (std::isfinite(x) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string compact_float_text(double x) {
  std::string s;
  append_compact_float(s, x);
  return s;
}

}  // namespace tc::json
