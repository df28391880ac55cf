/*
 * Writes unsigned 64-bit values as JSON strings of canonical decimal digits and reads them back
 * strictly. parse_u64_decimal holds the text rules. read_u64_decimal_member switches on the peeked
 * type: it sends strings to the parser and refuses every other scalar with a message naming what
 * it found. The content, value and text forms wrap a source around that reader, and the text form
 * passes the error through the reader's fix. Writers always emit the string form, so a written
 * value parses back to the same number.
 */
#include "runtime/kernel/wire/scalar/wire_u64.hpp"

#include "json/float_text.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc::wire {

std::string u64_decimal_text(std::uint64_t n) { return std::to_string(n); }

json::Read<std::uint64_t> parse_u64_decimal(std::string_view text) {
  if (text.empty()) return Err{reject_wire_scalar("u64 decimal string is empty")};
  // Any non-digit is refused here, including a sign, a space or an exponent, as in "-1", " 1" or
  // "1e3".
  for (char c : text)
    if (c < '0' || c > '9')
      return Err{reject_wire_scalar_fmt("u64 must be a canonical decimal string, got {}", {json::quote_text(text)})};
  // This runs after the digit check, so "007" gets the leading-zero message while "0" on its own
  // is accepted.
  if (text.size() > 1 && text[0] == '0')
    return Err{reject_wire_scalar_fmt("u64 decimal string must not have leading zeros, got {}", {json::quote_text(text)})};
  std::uint64_t n = 0;
  for (char c : text) {
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Before each step this checks that n * 10 + digit stays within UINT64_MAX. For
    // "18446744073709551615" the last step has n = 1844674407370955161 and digit 5, and
    // (UINT64_MAX - 5) / 10 equals n, so the value is accepted. With a final digit of 6 the bound
    // drops to 1844674407370955160 and the value is refused.
    if (n > (UINT64_MAX - digit) / 10)
      return Err{reject_wire_scalar_fmt("u64 decimal string {} is out of range", {json::quote_text(text)})};
    n = n * 10 + digit;
  }
  return n;
}

Status<json::Error> read_u64_decimal_member(json::Source& s, std::uint64_t& out) {
  TC_TRY_ASSIGN(json::Type t, s.peek());
  switch (t) {
    case json::Type::String: {
      auto n = parse_u64_decimal(s.take_string());
      // Parser refusals carry no position; the source's fix attaches it.
      if (!n) return Err{s.fix(std::move(n).error())};
      out = *n;
      return Ok{};
    }
    case json::Type::Null:
      (void)s.take_scalar();
      return Err{s.fix(reject_wire_scalar("u64 must be a decimal string, got null"))};
    case json::Type::Bool:
      return Err{s.fix(reject_wire_scalar_fmt("u64 must be a decimal string, got the boolean {}",
                                              {s.take_scalar().as_bool() ? "true" : "false"}))};
    // A JSON number is refused even when its value is valid; 42 must be written as "42".
    case json::Type::U64:
      return Err{s.fix(reject_wire_scalar_fmt("u64 must be a decimal string, got the JSON number {}",
                                              {std::to_string(s.take_scalar().as_u64())}))};
    case json::Type::I64:
      return Err{s.fix(reject_wire_scalar_fmt("u64 must be a decimal string, got the JSON number {}",
                                              {std::to_string(s.take_scalar().as_i64())}))};
    case json::Type::F64:
      return Err{s.fix(reject_wire_scalar_fmt("u64 must be a decimal string, got the JSON number {}",
                                              {json::message_float_text(s.take_scalar().as_f64())}))};
    // Arrays and objects land here and are not consumed before the error.
    default:
      return Err{json::unexpected_here(s, kWireU64Expecting)};
  }
}

Status<json::Error> read_optional_u64_decimal_member(json::Source& s, std::optional<std::uint64_t>& out) {
  // read_nullable turns null into none before the member reader runs, so only required members
  // refuse null.
  return json::read_nullable(s, out, read_u64_decimal_member);
}

json::Read<std::uint64_t> read_u64_decimal(const json::Json& content) {
  json::TreeSource src(content, json::Family::Content);
  std::uint64_t n = 0;
  TC_TRY(read_u64_decimal_member(src, n));
  return n;
}

json::Read<std::uint64_t> read_u64_decimal_value(const json::Json& value) {
  json::TreeSource src(value, json::Family::Value);
  std::uint64_t n = 0;
  TC_TRY(read_u64_decimal_member(src, n));
  return n;
}

json::Read<std::uint64_t> read_u64_decimal_json(json::TextReader& reader) {
  json::TextSource src(reader);
  std::uint64_t n = 0;
  // Unlike the two tree forms, the error goes through the reader's fix before it is returned.
  if (auto r = read_u64_decimal_member(src, n); !r) return Err{reader.fix(std::move(r).error())};
  return n;
}

json::Json u64_decimal_value(const std::uint64_t& n) { return json::Json(u64_decimal_text(n)); }
void write_u64_decimal(json::CompactWriter& w, const std::uint64_t& n) { w.string(u64_decimal_text(n)); }
json::Json optional_u64_decimal_value(const std::optional<std::uint64_t>& n) {
  // An absent optional is written as a default json::Json, the null form; a present one as its
  // decimal string.
  return n ? u64_decimal_value(*n) : json::Json();
}
void write_optional_u64_decimal(json::CompactWriter& w, const std::optional<std::uint64_t>& n) {
  if (n) write_u64_decimal(w, *n);
  else w.null();
}

}  // namespace tc::wire
