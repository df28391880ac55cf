// The JSON reader's error and the vocabulary of its refusals.
//
// An error met while reading JSON text carries the reader's position (line from 1, column
// in bytes) and is displayed with " at line {} column {}"; readers of a parsed value or of
// buffered content leave the position unset (line 0) and display the message alone.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "util/result.hpp"

namespace tc::json {

struct Error {
  std::string message;
  std::uint64_t line = 0;    // 0: no position
  std::uint64_t column = 0;

  bool has_position() const { return line != 0; }
  // The message followed by " at line {} column {}" when positioned.
  std::string to_string() const;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Read = Result<T, Error>;

// How a reader describes JSON null inside "invalid type" refusals: most say "null", some
// Parts' readers say "unit value".
enum class NullWord : std::uint8_t { Null, UnitValue };

// "null" / "unit value", "boolean `true`", "integer `-3`", "floating point `5.0`",
// "string \"...\"" (quoted-text rule), "sequence", "map".
std::string describe(const Json& v, NullWord null_word = NullWord::Null);
std::string describe_null(NullWord w);
std::string describe_bool(bool b);
std::string describe_u64(std::uint64_t n);
std::string describe_i64(std::int64_t n);
std::string describe_float(double d);
std::string describe_string(std::string_view s);

// The quoted form of a text inside messages: double quotes, backslash before " and \,
// the escapes \t \r \n \0, \u{...} (lower-case hex) for other non-printable characters,
// printable characters (ASCII or not) as they are.
std::string quote_text(std::string_view s);

// Name lists: "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; an empty list gives
// "there are no fields"-style callers their own wording.
std::string name_list(std::span<const std::string_view> names);
std::string name_list(std::initializer_list<std::string_view> names);

// The reader's message templates (unpositioned; a text reader adds the position).
Error missing_field(std::string_view field);
Error duplicate_field(std::string_view field);
Error unknown_field(std::string_view field, std::span<const std::string_view> expected);
Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
Error invalid_type(std::string_view unexpected, std::string_view expected);
Error invalid_value(std::string_view unexpected, std::string_view expected);
Error invalid_length(std::uint64_t length, std::string_view expected);
Error custom(std::string message);

// Expecting texts.
std::string struct_expecting(std::string_view name);                          // "struct X"
std::string struct_with_elements(std::string_view name, std::size_t fields);  // "struct X with N elements"
std::string variant_index_range(std::size_t variants);                        // "variant index 0 <= i < N"

}  // namespace tc::json
