#include "json/writer.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "json/float_text.hpp"

namespace tc::json {

namespace {

// True when one of the eight bytes of `w` is below 0x20, a quotation mark or a backslash
// (the bytes a JSON string escapes).
inline bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'));
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr auto kEscaped = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = t['\\'] = true;
    return t;
  }();
  const char* p = text.data();
  const std::size_t n = text.size();
  out.reserve(out.size() + n + 2);
  out.push_back('"');
  std::size_t run = 0, i = 0;
  while (i < n) {
    // Runs of bytes that need no escape: eight at a time, then byte by byte.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (word_needs_escape(w)) break;
      i += 8;
    }
    while (i < n && !kEscaped[static_cast<unsigned char>(p[i])]) ++i;
    if (i == n) break;
    const unsigned char c = static_cast<unsigned char>(p[i]);
    out.append(p + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    run = ++i;
  }
  out.append(p + run, n - run);
  out.push_back('"');
}

void CompactWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (first_.back()) first_.back() = false;
  else out().push_back(',');
}

void CompactWriter::key(std::string_view k) {
  separate();
  append_quoted(out(), k);
  out().push_back(':');
  after_key_ = true;
}

void CompactWriter::f64(double d) {
  separate();
  if (!std::isfinite(d)) out() += "null";
  else out() += compact_float_text(d);
}

void CompactWriter::value(const Json& root) {
  // Iterative: frames of (node, next child index).
  struct Frame { const Json* node; std::size_t next; };
  std::vector<Frame> stack;
  auto open = [&](const Json& v) {
    switch (v.type()) {
      case Type::Null: null(); return;
      case Type::Bool: boolean(v.as_bool()); return;
      case Type::U64: u64(v.as_u64()); return;
      case Type::I64: i64(v.as_i64()); return;
      case Type::F64: f64(v.as_f64()); return;
      case Type::String: string(v.as_string()); return;
      case Type::Array: begin_array(); stack.push_back({&v, 0}); return;
      case Type::Object: begin_object(); stack.push_back({&v, 0}); return;
    }
  };
  open(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.node->is_array()) {
      const Array& a = f.node->as_array();
      if (f.next == a.size()) { end_array(); stack.pop_back(); continue; }
      open(a[f.next++]);
    } else {
      const Object& o = f.node->as_object();
      if (f.next == o.size()) { end_object(); stack.pop_back(); continue; }
      const Member& m = o[f.next++];
      key(m.key);
      open(m.value);
    }
  }
}

std::string to_compact_json(const Json& v) {
  CompactWriter w;
  w.value(v);
  return w.take();
}

}  // namespace tc::json
