#include "json/reader.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "json/utf8.hpp"

namespace tc::json {

namespace {

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<unsigned char> TextReader::skip_whitespace() {
  while (index_ < text_.size() && is_ws(static_cast<unsigned char>(text_[index_]))) ++index_;
  return peek();
}

TextReader::Position TextReader::position_of(std::size_t i) const {
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < i; ++k) {
    if (text_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return {line, i - line_start};
}

Error TextReader::error(std::string message) const {
  Position p = position_of(index_);
  return Error{std::move(message), p.line, p.column};
}

Error TextReader::peek_error(std::string message) const {
  Position p = position_of(std::min(index_ + 1, text_.size()));
  return Error{std::move(message), p.line, p.column};
}

Error TextReader::fix(Error e) const {
  if (e.has_position()) return e;
  Position p = position_of(index_);
  e.line = p.line;
  e.column = p.column;
  return e;
}

Status<Error> TextReader::enter() {
  if (depth_ >= max_depth_) return Err{peek_error("recursion limit exceeded")};
  ++depth_;
  return Ok{};
}

Status<Error> TextReader::parse_literal(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return Err{error("EOF while parsing a value")};
    char c = text_[index_++];
    if (c != expected) return Err{error("expected ident")};
  }
  return Ok{};
}

Status<Error> TextReader::parse_escape(std::string& out) {
  // The cursor is past the backslash.
  if (at_end()) return Err{error("EOF while parsing a string")};
  char c = text_[index_++];
  switch (c) {
    case '"': out += '"'; return Ok{};
    case '\\': out += '\\'; return Ok{};
    case '/': out += '/'; return Ok{};
    case 'b': out += '\b'; return Ok{};
    case 'f': out += '\f'; return Ok{};
    case 'n': out += '\n'; return Ok{};
    case 'r': out += '\r'; return Ok{};
    case 't': out += '\t'; return Ok{};
    case 'u': break;
    default: return Err{error("invalid escape")};
  }
  auto hex4 = [&]() -> Read<std::uint32_t> {
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return Err{error("EOF while parsing a string")};
      int h = hex_value(static_cast<unsigned char>(text_[index_++]));
      if (h < 0) return Err{error("invalid escape")};
      n = n * 16 + static_cast<std::uint32_t>(h);
    }
    return n;
  };
  TC_TRY_ASSIGN(std::uint32_t n1, hex4());
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return Err{error("lone leading surrogate in hex escape")};
  if (n1 >= 0xD800 && n1 <= 0xDBFF) {
    if (at_end()) return Err{error("EOF while parsing a string")};
    if (text_[index_] != '\\') { ++index_; return Err{error("unexpected end of hex escape")}; }
    ++index_;
    if (at_end()) return Err{error("EOF while parsing a string")};
    if (text_[index_] != 'u') { ++index_; return Err{error("unexpected end of hex escape")}; }
    ++index_;
    TC_TRY_ASSIGN(std::uint32_t n2, hex4());
    if (n2 < 0xDC00 || n2 > 0xDFFF) return Err{error("lone leading surrogate in hex escape")};
    append_utf8(out, 0x10000 + ((n1 - 0xD800) << 10) + (n2 - 0xDC00));
    return Ok{};
  }
  append_utf8(out, n1);
  return Ok{};
}

Read<std::string> TextReader::parse_string() {
  ++index_;  // opening quote
  std::string out;
  for (;;) {
    std::size_t start = index_;
    while (index_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    std::string_view run = text_.substr(start, index_ - start);
    if (!valid_utf8(run)) {
      // Position the refusal just past the first malformed sequence.
      std::size_t k = 0;
      while (k < run.size()) {
        std::size_t before = k;
        if (decode_utf8_lossy(run, k) == 0xFFFD && !(run.substr(before, 3) == "\xEF\xBF\xBD")) {
          index_ = start + k;
          return Err{error("invalid unicode code point")};
        }
      }
    }
    out.append(run);
    if (at_end()) return Err{error("EOF while parsing a string")};
    unsigned char c = static_cast<unsigned char>(text_[index_++]);
    if (c == '"') return out;
    if (c == '\\') {
      TC_TRY(parse_escape(out));
      continue;
    }
    return Err{error("control character (\\u0000-\\u001F) found while parsing a string")};
  }
}

Read<Json> TextReader::parse_number() {
  bool negative = false;
  std::size_t start = index_;
  if (text_[index_] == '-') {
    negative = true;
    ++index_;
  }
  if (at_end()) return Err{error("EOF while parsing a value")};
  unsigned char c = static_cast<unsigned char>(text_[index_++]);
  std::uint64_t significand = 0;
  bool overflow = false;
  if (c == '0') {
    if (auto p = peek(); p && *p >= '0' && *p <= '9') return Err{peek_error("invalid number")};
  } else if (c >= '1' && c <= '9') {
    significand = c - '0';
    while (auto p = peek()) {
      if (*p < '0' || *p > '9') break;
      unsigned digit = *p - '0';
      if (!overflow && significand > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + digit;
      ++index_;
    }
  } else {
    return Err{error("invalid number")};
  }
  bool is_float = overflow;
  if (auto p = peek(); p && *p == '.') {
    is_float = true;
    ++index_;
    auto d = peek();
    if (!d) return Err{peek_error("EOF while parsing a value")};
    if (*d < '0' || *d > '9') return Err{peek_error("invalid number")};
    while (auto q = peek()) {
      if (*q < '0' || *q > '9') break;
      ++index_;
    }
  }
  if (auto p = peek(); p && (*p == 'e' || *p == 'E')) {
    is_float = true;
    ++index_;
    if (auto s = peek(); s && (*s == '+' || *s == '-')) ++index_;
    if (at_end()) return Err{error("EOF while parsing a value")};
    unsigned char d = static_cast<unsigned char>(text_[index_++]);
    if (d < '0' || d > '9') return Err{error("invalid number")};
    while (auto q = peek()) {
      if (*q < '0' || *q > '9') break;
      ++index_;
    }
  }
  if (!is_float) {
    if (!negative) return Json::u64(significand);
    if (significand == 0) return Json::f64(-0.0);  // "-0" is a float
    if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1)
      return Json::i64(static_cast<std::int64_t>(0 - significand));
    // Beyond the signed range: a float.
  }
  double value = 0;
  std::string_view lexeme = text_.substr(start, index_ - start);
  const char* first = lexeme.data() + (negative ? 1 : 0);
  auto res = std::from_chars(first, lexeme.data() + lexeme.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // Decide overflow from underflow by the decimal exponent of the first non-zero digit.
    long long exp10 = 0, int_digits = 0;
    bool seen_nonzero = false, in_fraction = false;
    long long leading_fraction_zeros = 0;
    std::size_t k = 0;
    std::string_view body(first, static_cast<std::size_t>(lexeme.data() + lexeme.size() - first));
    for (; k < body.size() && body[k] != 'e' && body[k] != 'E'; ++k) {
      char ch = body[k];
      if (ch == '.') { in_fraction = true; continue; }
      if (!in_fraction) { if (seen_nonzero || ch != '0') { seen_nonzero = true; ++int_digits; } }
      else if (!seen_nonzero) { if (ch == '0') ++leading_fraction_zeros; else seen_nonzero = true; }
    }
    if (k < body.size()) {
      std::string_view e = body.substr(k + 1);
      bool eneg = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
      for (char ch : e) { exp10 = std::min<long long>(exp10 * 10 + (ch - '0'), 1LL << 40); }
      if (eneg) exp10 = -exp10;
    }
    long long magnitude = int_digits > 0 ? int_digits - 1 + exp10 : -leading_fraction_zeros - 1 + exp10;
    if (magnitude > 0) return Err{error("number out of range")};
    value = 0.0;
  }
  return Json::f64(negative ? -value : value);
}

Read<Json> TextReader::parse_tree(bool as_content) {
  auto c = skip_whitespace();
  if (!c) return Err{peek_error("EOF while parsing a value")};
  switch (*c) {
    case 'n': ++index_; TC_TRY(parse_literal("ull")); return Json();
    case 't': ++index_; TC_TRY(parse_literal("rue")); return Json(true);
    case 'f': ++index_; TC_TRY(parse_literal("alse")); return Json(false);
    case '"': { TC_TRY_ASSIGN(std::string s, parse_string()); return Json(std::move(s)); }
    case '[': {
      TC_TRY(enter());
      ++index_;
      Json arr = Json::array();
      for (bool first = true;; first = false) {
        TC_TRY_ASSIGN(bool more, has_next_element(first));
        if (!more) break;
        TC_TRY_ASSIGN(Json e, parse_tree(as_content));
        arr.push(std::move(e));
      }
      leave();
      TC_TRY(end_array());
      return arr;
    }
    case '{': {
      TC_TRY(enter());
      ++index_;
      Json obj = Json::object();
      for (bool first = true;; first = false) {
        TC_TRY_ASSIGN(std::optional<std::string> key, next_key(first));
        if (!key) break;
        TC_TRY(expect_colon());
        TC_TRY_ASSIGN(Json v, parse_tree(as_content));
        obj.push_member(std::move(*key), std::move(v));
      }
      if (!as_content) normalize_members(obj.as_object());
      leave();
      TC_TRY(end_object());
      return obj;
    }
    default:
      if (*c == '-' || (*c >= '0' && *c <= '9')) return parse_number();
      return Err{peek_error("expected value")};
  }
}

Read<Json> TextReader::parse_content() { return parse_tree(true); }
Read<Json> TextReader::parse_value() { return parse_tree(false); }

Status<Error> TextReader::skip_value() {
  // Iterative: a stack of open containers ('[' or '{'), no depth limit.
  std::vector<char> open;
  for (;;) {
    auto c = skip_whitespace();
    if (!c) return Err{peek_error("EOF while parsing a value")};
    switch (*c) {
      case 'n': ++index_; TC_TRY(parse_literal("ull")); break;
      case 't': ++index_; TC_TRY(parse_literal("rue")); break;
      case 'f': ++index_; TC_TRY(parse_literal("alse")); break;
      case '"': TC_TRY(parse_string()); break;
      case '[': {
        ++index_;
        TC_TRY_ASSIGN(bool more, has_next_element(true));
        if (more) { open.push_back('['); continue; }
        TC_TRY(end_array());
        break;
      }
      case '{': {
        ++index_;
        TC_TRY_ASSIGN(std::optional<std::string> key, next_key(true));
        if (key) { TC_TRY(expect_colon()); open.push_back('{'); continue; }
        TC_TRY(end_object());
        break;
      }
      default:
        if (*c == '-' || (*c >= '0' && *c <= '9')) { TC_TRY(parse_number()); break; }
        return Err{peek_error("expected value")};
    }
    // A value is complete: close every container that ends here.
    for (;;) {
      if (open.empty()) return Ok{};
      if (open.back() == '[') {
        TC_TRY_ASSIGN(bool more, has_next_element(false));
        if (more) break;
        TC_TRY(end_array());
      } else {
        TC_TRY_ASSIGN(std::optional<std::string> key, next_key(false));
        if (key) { TC_TRY(expect_colon()); break; }
        TC_TRY(end_object());
      }
      open.pop_back();
    }
  }
}

Read<std::optional<std::string>> TextReader::next_key(bool first) {
  auto c = skip_whitespace();
  if (!c) return Err{peek_error("EOF while parsing an object")};
  if (*c == '}') return std::optional<std::string>{};
  if (!first) {
    if (*c != ',') return Err{peek_error("expected `,` or `}`")};
    ++index_;
    c = skip_whitespace();
    if (!c) return Err{peek_error("EOF while parsing a value")};
    if (*c == '}') return Err{peek_error("trailing comma")};
  }
  if (*c != '"') return Err{peek_error("key must be a string")};
  TC_TRY_ASSIGN(std::string key, parse_string());
  return std::optional<std::string>{std::move(key)};
}

Status<Error> TextReader::expect_colon() {
  auto c = skip_whitespace();
  if (!c) return Err{peek_error("EOF while parsing an object")};
  if (*c != ':') return Err{peek_error("expected `:`")};
  ++index_;
  return Ok{};
}

Read<bool> TextReader::has_next_element(bool first) {
  auto c = skip_whitespace();
  if (!c) return Err{peek_error("EOF while parsing a list")};
  if (*c == ']') return false;
  if (!first) {
    if (*c != ',') return Err{peek_error("expected `,` or `]`")};
    ++index_;
    c = skip_whitespace();
    if (c && *c == ']') return Err{peek_error("trailing comma")};
  }
  return true;
}

Status<Error> TextReader::end_object() {
  auto c = skip_whitespace();
  if (!c) return Err{peek_error("EOF while parsing an object")};
  if (*c == '}') { ++index_; return Ok{}; }
  if (*c == ',') return Err{peek_error("trailing comma")};
  return Err{peek_error("trailing characters")};
}

Status<Error> TextReader::end_array() {
  auto c = skip_whitespace();
  if (!c) return Err{peek_error("EOF while parsing a list")};
  if (*c == ']') { ++index_; return Ok{}; }
  if (*c == ',') {
    ++index_;
    auto d = skip_whitespace();
    if (d && *d == ']') return Err{peek_error("trailing comma")};
    return Err{peek_error("trailing characters")};
  }
  return Err{peek_error("trailing characters")};
}

Status<Error> TextReader::end_document() {
  if (skip_whitespace()) return Err{peek_error("trailing characters")};
  return Ok{};
}

Read<Json> parse_value_text(std::string_view text, unsigned max_depth) {
  TextReader r(text, max_depth);
  TC_TRY_ASSIGN(Json v, r.parse_value());
  TC_TRY(r.end_document());
  return v;
}

Read<Json> parse_content_text(std::string_view text, unsigned max_depth) {
  TextReader r(text, max_depth);
  TC_TRY_ASSIGN(Json v, r.parse_content());
  TC_TRY(r.end_document());
  return v;
}

}  // namespace tc::json
