// The compact JSON writer: members in the order they are written, no whitespace, strings
// with the escapes of canonical JSON (\" \\ \b \t \n \f \r, other bytes below 0x20 as
// \u00xx in lower-case hex, everything else as its UTF-8 bytes), floats in the compact
// form of compact_float_text (a non-finite float is written null).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace tc::json {

// Appends `text` as a quoted JSON string.
void append_quoted(std::string& out, std::string_view text);

class CompactWriter {
 public:
  CompactWriter() = default;
  explicit CompactWriter(std::string& out) : out_(&out) {}

  void begin_object() { separate(); out().push_back('{'); first_.push_back(true); }
  void end_object() { out().push_back('}'); first_.pop_back(); }
  void begin_array() { separate(); out().push_back('['); first_.push_back(true); }
  void end_array() { out().push_back(']'); first_.pop_back(); }
  // A member key inside an object; the next write is its value.
  void key(std::string_view k);

  void null() { separate(); out() += "null"; }
  void boolean(bool b) { separate(); out() += b ? "true" : "false"; }
  void u64(std::uint64_t n) { separate(); out() += std::to_string(n); }
  void i64(std::int64_t n) { separate(); out() += std::to_string(n); }
  void f64(double d);
  void string(std::string_view s) { separate(); append_quoted(out(), s); }
  // Already-encoded JSON text, written as one value.
  void raw(std::string_view json_text) { separate(); out() += json_text; }
  // A value tree, objects in their stored member order.
  void value(const Json& v);

  const std::string& text() const { return *out_; }
  std::string take() { return std::move(own_); }

 private:
  std::string& out() { return *out_; }
  void separate();

  std::string own_;
  std::string* out_ = &own_;
  std::vector<bool> first_;
  bool after_key_ = false;
};

// The compact text of a value tree.
std::string to_compact_json(const Json& v);

}  // namespace tc::json
