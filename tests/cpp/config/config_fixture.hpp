// Shared helpers of the configuration tests: read a document from JSON text as buffered
// content, resolve it against the defaults, and write the resolved form canonically.
#pragma once

#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/config/fields.hpp"
#include "runtime/kernel/wire/config/readers.hpp"
#include "runtime/kernel/wire/config/resolve.hpp"
#include "runtime/kernel/wire/config/writer.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"

namespace tc::config::testing {

// The reader's message, or "ok".
inline std::string read_message(std::string_view text) {
  auto content = json::parse_content_text(text);
  if (!content) return "syntax: " + content.error().to_string();
  auto r = read_operation_config(*content);
  return r ? "ok" : r.error().to_string();
}

inline OperationConfig read_config(std::string_view text) {
  return read_operation_config(json::parse_content_text(text).value()).value();
}

inline Checked<ResolvedOperationConfig> resolve_text(std::string_view text) {
  return resolve_operation_config(read_config(text), default_operation_config(), absolute_input_bounds());
}

// The refusal's message, or "ok".
inline std::string refusal(std::string_view text) {
  auto r = resolve_text(text);
  return r ? "ok" : r.error().message;
}

inline std::string canonical(const json::Json& v) { return wire::canonical_json_text(v).value(); }

inline std::string canonical_config(const ResolvedOperationConfig& c) { return canonical(write_operation_config(c)); }

// A document with the smallest host support plus the given members (text after a comma).
inline std::string doc(std::string_view members = "", std::string_view supported = R"("call_provider")") {
  std::string s = R"({"host_effect_support":{"supported":[)" + std::string(supported) + "]}";
  if (!members.empty()) s += "," + std::string(members);
  return s + "}";
}

}  // namespace tc::config::testing
