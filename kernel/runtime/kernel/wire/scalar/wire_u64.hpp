// WireU64: an unsigned 64-bit quantity that travels as a JSON string of canonical
// decimal digits ("0", "42", "18446744073709551615"), never as a JSON number.
//
// Two ways to hold one in a record declared with the JSON record toolkit:
//   - a member of type `WireU64` (or std::optional<WireU64>, null meaning absent) reads
//     and writes through json::Codec<WireU64>;
//   - a plain std::uint64_t member with
//       req("step_seq", &R::step_seq).read_with(read_u64_decimal_member)
//                                     .write_with(u64_decimal_value, write_u64_decimal)
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/source.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tc::wire {

struct WireU64 {
  std::uint64_t value = 0;
  friend auto operator<=>(const WireU64&, const WireU64&) = default;
};

inline constexpr std::string_view kWireU64Expecting = "a canonical decimal string encoding a u64";

// The canonical decimal text of a value.
std::string u64_decimal_text(std::uint64_t n);

// Parses canonical decimal digits; refusals are JSON-read errors under the category
// "wire scalar rejected" (empty, non-digit, leading zero, out of range; in that order).
json::Read<std::uint64_t> parse_u64_decimal(std::string_view text);

// Reads a WireU64 from the next value of a source (refusals positioned by text sources).
Status<json::Error> read_u64_decimal_member(json::Source& s, std::uint64_t& out);
// The same for an optional member: null gives none.
Status<json::Error> read_optional_u64_decimal_member(json::Source& s, std::optional<std::uint64_t>& out);

// The three forms.
json::Read<std::uint64_t> read_u64_decimal(const json::Json& content);
json::Read<std::uint64_t> read_u64_decimal_value(const json::Json& value);
json::Read<std::uint64_t> read_u64_decimal_json(json::TextReader& reader);

// Writers: the decimal text as a JSON string (an absent optional as null).
json::Json u64_decimal_value(const std::uint64_t& n);
void write_u64_decimal(json::CompactWriter& w, const std::uint64_t& n);
json::Json optional_u64_decimal_value(const std::optional<std::uint64_t>& n);
void write_optional_u64_decimal(json::CompactWriter& w, const std::optional<std::uint64_t>& n);

}  // namespace tc::wire

template <>
struct tc::json::Codec<tc::wire::WireU64> {
  static constexpr std::string_view expecting = tc::wire::kWireU64Expecting;
  static Status<Error> read(Source& s, tc::wire::WireU64& out) { return tc::wire::read_u64_decimal_member(s, out.value); }
  static Json to_value(const tc::wire::WireU64& v) { return tc::wire::u64_decimal_value(v.value); }
  static void write(CompactWriter& w, const tc::wire::WireU64& v) { tc::wire::write_u64_decimal(w, v.value); }
};
