// Small helpers shared by the input-format readers: the member-name identifiers that other
// layers call by name, and the switch of the null word for readers whose refusals describe
// JSON null as "unit value".
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "json/record.hpp"

namespace tc::input {

// Maps a member name of record T to its position in T's declaration, or refuses it with
// "unknown field `{}`, expected {}" listing T's members in declaration order.
template <class T>
json::Read<std::size_t> identify_record_field(std::string_view name) {
  static constexpr auto names = json::record_field_names<T>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return Err{json::unknown_field(name, names)};
}

// Runs `read` with the source describing JSON null by `word`, restoring the source's own
// word afterwards (also on failure).
template <class F>
Status<json::Error> with_null_word(json::Source& s, json::NullWord word, F&& read) {
  const json::NullWord saved = s.null_word;
  s.null_word = word;
  auto r = read();
  s.null_word = saved;
  return r;
}

}  // namespace tc::input
