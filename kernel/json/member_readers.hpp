// Member readers shared by records of several folders (the scheduler's member records, the
// logical state's): a tagged union read as buffered content over its value, so that what the
// tag reader sets aside keeps the content rules ("expected N elements in sequence" for surplus
// elements after the tag), and queues written and read as arrays.
#pragma once

#include <deque>

#include "json/record.hpp"
#include "json/source.hpp"

namespace tc::json {

template <class T>
Status<json::Error> as_content(json::Source& s, T& out) {
  TC_TRY_ASSIGN(json::Json v, s.family() == json::Family::Value ? s.take_value() : s.take_content());
  json::TreeSource src(v, json::Family::Content);
  src.null_word = s.null_word;
  return json::Codec<T>::read(src, out);
}

// A queue member written and read as a JSON array, head first.
template <class T>
Status<json::Error> read_deque(json::Source& s, std::deque<T>& out) {
  return json::read_sequence(s, out);
}
template <class T>
json::Json deque_value(const std::deque<T>& q) {
  json::Json a = json::Json::array();
  for (const T& e : q) a.push(json::Codec<T>::to_value(e));
  return a;
}
template <class T>
void write_deque(json::CompactWriter& w, const std::deque<T>& q) {
  w.begin_array();
  for (const T& e : q) json::Codec<T>::write(w, e);
  w.end_array();
}

}  // namespace tc::json
