// Shared helpers of the input-format tests: read a record from text, buffered content or a
// parsed value and show the outcome as "ok" or the refusal text; print canonical JSON.
#pragma once

#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"

namespace tc::testing {

template <class T>
std::string outcome(const json::Read<T>& r) {
  return r.ok() ? "ok" : r.error().to_string();
}

template <class T>
std::string from_text(std::string_view text) {
  return outcome(json::read_text<T>(text));
}
template <class T>
std::string from_content(std::string_view text) {
  auto tree = json::parse_content_text(text);
  if (!tree) return "syntax: " + tree.error().to_string();
  return outcome(json::read_content<T>(*tree));
}
template <class T>
std::string from_value(std::string_view text) {
  auto tree = json::parse_value_text(text);
  if (!tree) return "syntax: " + tree.error().to_string();
  return outcome(json::read_value<T>(*tree));
}

template <class T>
T content_of(std::string_view text) {
  return json::read_content<T>(json::parse_content_text(text).value()).value();
}

inline std::string canonical(const json::Json& v) { return wire::canonical_json_text(v).value(); }

// Reads T from content, writes its canonical value and prints it.
template <class T>
std::string rewritten(std::string_view text) {
  return canonical(json::to_value(content_of<T>(text)));
}

}  // namespace tc::testing
