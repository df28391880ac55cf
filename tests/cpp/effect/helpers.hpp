// Shared helpers of the effect-format tests: read a record, print its canonical and
// compact forms, and check that both forms read back to the same record.
#pragma once

#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"

namespace tc::effect_test {

inline std::string canonical(const json::Json& v) {
  auto text = wire::canonical_json_text(v);
  return text ? *text : "not canonical: " + text.error().message;
}

template <class T>
std::string canonical_of(const T& record) {
  return canonical(json::to_value(record));
}

// Reads T from the text (as a parsed value when `as_value`, else as buffered content) and
// answers its canonical text, or the refusal. The canonical text and the compact text
// must both read back to the same record; a difference is reported instead.
template <class T>
std::string reread(std::string_view text, bool as_value = true) {
  auto tree = as_value ? json::parse_value_text(text) : json::parse_content_text(text);
  if (!tree) return "syntax: " + tree.error().to_string();
  auto r = as_value ? json::read_value<T>(*tree) : json::read_content<T>(*tree);
  if (!r) return r.error().to_string();
  const std::string canon = canonical_of(*r);
  const std::string compact = json::to_compact(*r);
  for (const std::string& written : {canon, compact}) {
    auto again = json::read_text<T>(written);
    if (!again) return "written form does not read: " + again.error().to_string() + " in " + written;
    if (!(*again == *r)) return "written form reads differently: " + written;
  }
  return canon;
}

}  // namespace tc::effect_test
