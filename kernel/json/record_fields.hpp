// Key identifiers of records declared for the JSON record toolkit: a key maps to the
// member's position in declaration order, any other key is refused with the record's
// unknown-field message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/record.hpp"
#include "unicode/utf8.hpp"

namespace tc::json {

// Maps a member name of record T to its position in T's declaration, or refuses it with
// "unknown field `{}`, expected {}" listing T's members in declaration order.
template <class T>
Read<std::size_t> identify_record_field(std::string_view name) {
  static constexpr auto names = record_field_names<T>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return Err{unknown_field(name, names)};
}

// The same over a key given as bytes; invalid UTF-8 in the shown key becomes U+FFFD.
template <class T>
Read<std::size_t> identify_record_field_bytes(std::string_view name_bytes) {
  static constexpr auto names = record_field_names<T>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name_bytes) return i;
  return Err{unknown_field(unicode::lossy_utf8(name_bytes), names)};
}

}  // namespace tc::json
