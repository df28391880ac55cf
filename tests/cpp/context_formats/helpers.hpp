// Small drivers for the context format tests: run a text reader over a whole document, or a
// buffered reader over content parsed from text, and give the value or the error's text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace ctxtest {

// Reads a whole document with `parse` (a reader of JSON text at the reader's position);
// nothing but whitespace may follow.
template <class F>
auto parse_doc(std::string_view text, F parse) -> decltype(parse(std::declval<tc::json::TextReader&>())) {
  tc::json::TextReader r(text);
  auto v = parse(r);
  if (!v) return v;
  if (auto end = r.end_document(); !end) return tc::Err{std::move(end).error()};
  return v;
}

// Parses `text` as buffered content and hands it to `read`.
template <class F>
auto read_doc(std::string_view text, F read) -> decltype(read(std::declval<const tc::json::Json&>())) {
  auto content = tc::json::parse_content_text(text);
  EXPECT_TRUE(content.ok()) << text;
  return read(*content);
}

// The error text of a failed read ("" when it succeeded).
template <class R>
std::string error_of(const R& r) {
  if (r) return "";
  return r.error().to_string();
}

// The message alone, without the position.
template <class R>
std::string message_of(const R& r) {
  if (r) return "";
  return r.error().message;
}

}  // namespace ctxtest
