// The compact JSON writer: members in the order they are written, no whitespace, strings
// with the escapes of canonical JSON (\" \\ \b \t \n \f \r, other bytes below 0x20 as
// \u00xx in lower-case hex, everything else as its UTF-8 bytes), floats in the compact
// form of compact_float_text (a non-finite float is written null).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace tc::json {

// Appends `text` as a quoted JSON string.
void append_quoted(std::string& out, std::string_view text);

// Output through a block on the stack: small pieces are copied into the block, which is
// handed to `drain` whenever it fills and when the output is flushed or destroyed. Writers
// of long texts use it to append to a string in large pieces, or to hash a text without
// holding all of it.
class BlockOutput {
 public:
  using Drain = void (*)(void* target, std::string_view bytes);
  static constexpr std::size_t kBlockBytes = 16384;

  BlockOutput(Drain drain, void* target) : drain_(drain), target_(target) {}
  // Drains into `out`, appending.
  explicit BlockOutput(std::string& out);
  BlockOutput(const BlockOutput&) = delete;
  BlockOutput& operator=(const BlockOutput&) = delete;
  ~BlockOutput() { flush(); }

  void push_back(char c) {
    if (used_ == kBlockBytes) flush();
    block_[used_++] = c;
  }
  void append(const char* p, std::size_t n) {
    if (n <= kBlockBytes - used_) {
      std::memcpy(block_ + used_, p, n);
      used_ += n;
    } else {
      append_long(p, n);
    }
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  // At least `n` (at most kBlockBytes) free bytes; `commit` names the end of what was written there.
  char* room(std::size_t n) {
    if (kBlockBytes - used_ < n) flush();
    return block_ + used_;
  }
  void commit(char* end) { used_ = static_cast<std::size_t>(end - block_); }
  void flush() {
    if (used_ == 0) return;
    drain_(target_, std::string_view(block_, used_));
    used_ = 0;
  }

  // `text` as a quoted JSON string, as append_quoted writes it.
  void quoted(std::string_view text);
  void u64(std::uint64_t n);
  void i64(std::int64_t n);

 private:
  void append_long(const char* p, std::size_t n);

  Drain drain_;
  void* target_;
  std::size_t used_ = 0;
  char block_[kBlockBytes];
};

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
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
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

// A string kept per thread for writing a text of unknown size, cleared for each use: growing
// a fresh string through every doubling maps, copies and unmaps each large block, which
// costs several times the writing itself. Copy the text out at its exact size; a buffer
// grown past kKeepBytes is let go afterwards. A use while another is open on the same
// thread gets a string of its own.
class ScratchText {
 public:
  static constexpr std::size_t kKeepBytes = std::size_t{8} << 20;
  ScratchText();
  ScratchText(const ScratchText&) = delete;
  ScratchText& operator=(const ScratchText&) = delete;
  ~ScratchText();
  std::string& text() { return *text_; }

 private:
  std::string own_;
  std::string* text_ = &own_;
  bool* busy_ = nullptr;
};

// The compact text of a value tree.
std::string to_compact_json(const Json& v);

}  // namespace tc::json
