// Reading pieces shared by the context documents.
//
// Every context record is read as an object (members in any order, unknown members
// refused unless the record says otherwise) or as a positional array that must hold
// exactly one value per member. The array rule is stricter than the record toolkit's
// default (which lets trailing optional members be left off), so these records use
// `StrictRecordCodec` as their codec.
//
// Enumeration words differ between the two reader families: buffered content takes a
// string or a one-member object {"word": null | {}} and reports other shapes as invalid
// type/value; JSON text takes a string or {"word": null} only and reports every other
// shape as "expected value", the way the text reader reports a value it cannot start.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/source.hpp"

namespace tc::context {

// Reads an enumeration word from the next value, by the rules of the source's family.
json::Read<std::size_t> read_context_word(json::Source& s, std::span<const std::string_view> names);

template <class E>
struct ContextWordCodec {
  static constexpr bool declared = true;  // written as the plain name, as a declared enumeration is
  static Status<json::Error> read(json::Source& s, E& out) {
    TC_TRY_ASSIGN(std::size_t i, read_context_word(s, json::EnumSpec<E>::names));
    out = static_cast<E>(i);
    return Ok{};
  }
  static json::Json to_value(E e) { return json::Json(name(e)); }
  static void write(json::CompactWriter& w, E e) { w.string(name(e)); }
  static std::string_view name(E e) { return json::EnumSpec<E>::names[static_cast<std::size_t>(e)]; }
};

// Object form as the record toolkit reads it; array form with exactly one value per member
// ("invalid length k, expected struct X with N elements" when short; surplus refused by
// the family's rule). Runs over the record's compiled declaration (TC_JSON_RECORD_CODEC).
template <class T>
struct StrictRecordCodec {
  // Written as the declaration writes it (the value and compact forms of the toolkit).
  static constexpr bool declared = true;
  static Status<json::Error> read(json::Source& s, T& out) {
    return json::detail::read_record(s, &out, json::record_info_of<T>(), true);
  }
  static json::Json to_value(const T& in) { return json::record_to_value(in); }
  static void write(json::CompactWriter& w, const T& in) {
    w.begin_object();
    json::record_write_members(w, in);
    w.end_object();
  }
};

// Runs a codec over a JSON text reader positioned before a value, leaving the reader after
// it; a refusal carries the reader's position.
template <class T>
json::Read<T> parse_with_codec(json::TextReader& r) {
  json::TextSource src(r);
  T out{};
  if (auto st = json::Codec<T>::read(src, out); !st) return Err{r.fix(std::move(st).error())};
  return out;
}

// Runs a codec over buffered content (document order, repeated keys kept).
template <class T>
json::Read<T> read_with_codec(const json::Json& content) {
  return json::read_content<T>(content);
}

using json::next_element_with_codec;

}  // namespace tc::context
