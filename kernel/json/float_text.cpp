#include "json/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "util/invariant.hpp"

namespace tc::json {

ShortestDecimal shortest_decimal(double x) {
  TC_INVARIANT(std::isfinite(x), "shortest decimal digits exist only for finite values");
  ShortestDecimal out;
  out.negative = std::signbit(x);
  if (x == 0) {
    out.digits.assign(1, '0');
    return out;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  for (char c : mantissa)
    if (c != '.') out.digits.push_back(c);
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  out.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  return out;
}

std::string positional_text(const ShortestDecimal& d, const char* whole_suffix) {
  const int n = static_cast<int>(d.digits.size());
  const int m = d.exponent;
  std::string s;
  if (d.digits == "0") return std::string("0") + whole_suffix;
  if (m < 0) {
    s = "0.";
    s.append(static_cast<std::size_t>(-m - 1), '0');
    s += d.digits;
  } else if (m < n - 1) {
    s = d.digits.substr(0, static_cast<std::size_t>(m + 1));
    s += '.';
    s += d.digits.substr(static_cast<std::size_t>(m + 1));
  } else {
    s = d.digits;
    s.append(static_cast<std::size_t>(m - n + 1), '0');
    s += whole_suffix;
  }
  return s;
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
  TC_INVARIANT(std::isfinite(x), "the compact writer is never given a non-finite float");
  ShortestDecimal d = shortest_decimal(x);
  std::string s = d.negative ? "-" : "";
  if (d.exponent >= -5 && d.exponent <= 15) return s + positional_text(d, ".0");
  s += d.digits[0];
  if (d.digits.size() > 1) {
    s += '.';
    s += d.digits.substr(1);
  }
  s += 'e';
  s += std::to_string(d.exponent);
  return s;
}

}  // namespace tc::json
