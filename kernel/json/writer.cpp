#include "json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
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

// True when one of the sixteen bytes at p needs an escape (one vector compare).
inline bool block_needs_escape(const char* p) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  Bytes v;
  std::memcpy(&v, p, 16);
  const auto escaped = (v == '"') | (v == '\\') | (v < 0x20);
  std::uint64_t halves[2];
  std::memcpy(halves, &escaped, 16);
  return (halves[0] | halves[1]) != 0;
}

// From i, past every whole block of sixteen, then eight, bytes that needs no escape.
inline std::size_t skip_plain_blocks(const char* p, std::size_t i, std::size_t n) {
  while (i + 16 <= n && !block_needs_escape(p + i)) i += 16;
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (word_needs_escape(w)) break;
    i += 8;
  }
  return i;
}

// The quoted form of `text` appended to `out` (a std::string or a BlockOutput): runs of
// bytes that need no escape are copied whole.
template <class Out>
void quote_into(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr auto kEscaped = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = t['\\'] = true;
    return t;
  }();
  const char* p = text.data();
  const std::size_t n = text.size();
  out.push_back('"');
  std::size_t run = 0, i = 0;
  while (i < n) {
    // Runs of bytes that need no escape: by blocks, then byte by byte.
    i = skip_plain_blocks(p, i, n);
    while (i < n && !kEscaped[static_cast<unsigned char>(p[i])]) ++i;
    if (i == n) break;
    const unsigned char c = static_cast<unsigned char>(p[i]);
    out.append(p + run, i - run);
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\t': out.append("\\t", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\f': out.append("\\f", 2); break;
      case '\r': out.append("\\r", 2); break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(u, 6);
      }
    }
    run = ++i;
  }
  out.append(p + run, n - run);
  out.push_back('"');
}

void drain_to_string(void* target, std::string_view bytes) { static_cast<std::string*>(target)->append(bytes); }

// Walks a value tree in writing order (objects in their stored member order) without
// recursion, calling on the visitor:
//   value(v)  for every value; an array or object is then entered
//   comma()   between the elements or members of a container
//   key(k)    before a member's value
//   close(c)  when an array (']') or object ('}') ends
template <class Visitor>
void walk_tree(const Json& root, Visitor& visit) {
  struct Frame {
    const Json* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const Json* v = &root;
  for (;;) {
    visit.value(*v);
    if (v->is_array() || v->is_object()) stack.push_back({v, 0});
    // The next child, closing every container that is done.
    v = nullptr;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.node->is_array()) {
        const Array& a = f.node->as_array();
        if (f.next < a.size()) {
          if (f.next) visit.comma();
          v = &a[f.next++];
          break;
        }
        visit.close(']');
      } else {
        const Object& o = f.node->as_object();
        if (f.next < o.size()) {
          if (f.next) visit.comma();
          const Member& m = o[f.next++];
          visit.key(m.key);
          v = &m.value;
          break;
        }
        visit.close('}');
      }
      stack.pop_back();
    }
    if (!v) return;
  }
}

// The compact text of a value tree.
void write_tree(BlockOutput& out, const Json& root) {
  struct Writer {
    BlockOutput& out;
    void value(const Json& v) {
      switch (v.type()) {
        case Type::Null: out.append("null", 4); break;
        case Type::Bool: v.as_bool() ? out.append("true", 4) : out.append("false", 5); break;
        case Type::U64: out.u64(v.as_u64()); break;
        case Type::I64: out.i64(v.as_i64()); break;
        case Type::F64:
          if (!std::isfinite(v.as_f64())) {
            out.append("null", 4);
          } else {
            char* p = out.room(40);
            out.commit(write_compact_float(p, v.as_f64()));
          }
          break;
        case Type::String: out.quoted(v.as_string()); break;
        case Type::Array: out.push_back('['); break;
        case Type::Object: out.push_back('{'); break;
      }
    }
    void comma() { out.push_back(','); }
    void key(const std::string& k) {
      out.quoted(k);
      out.push_back(':');
    }
    void close(char c) { out.push_back(c); }
  } writer{out};
  walk_tree(root, writer);
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  quote_into(out, text);
}

BlockOutput::BlockOutput(std::string& out) : drain_(drain_to_string), target_(&out) {}

void BlockOutput::append_long(const char* p, std::size_t n) {
  flush();
  if (n >= kBlockBytes / 2) {
    drain_(target_, std::string_view(p, n));
    return;
  }
  std::memcpy(block_, p, n);
  used_ = n;
}

namespace {

// True when a byte of p[0, n) needs an escape, for 1 <= n < 8: the bytes are gathered
// into one word (overlapping reads, the rest filled with a plain byte) and tested at once.
inline bool short_needs_escape(const char* p, std::size_t n) {
  constexpr std::uint64_t plain = 0x6161616161616161ULL;  // "aaaaaaaa"
  std::uint64_t w;
  if (n >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    w = lo | (std::uint64_t{hi} << 32);
  } else if (n >= 2) {
    std::uint16_t lo, hi;
    std::memcpy(&lo, p, 2);
    std::memcpy(&hi, p + n - 2, 2);
    w = (plain << 32) | (std::uint64_t{hi} << 16) | lo;
  } else {
    w = (plain << 8) | static_cast<unsigned char>(p[0]);
  }
  return word_needs_escape(w);
}

// True when a byte of p[0, n) needs an escape; the last word overlaps the one before.
inline bool needs_escape(const char* p, std::size_t n) {
  if (n < 8) return n > 0 && short_needs_escape(p, n);
  const std::size_t i = skip_plain_blocks(p, 0, n);
  if (i + 8 <= n) return true;  // stopped at a word that needs one
  if (i == n) return false;
  std::uint64_t w;
  std::memcpy(&w, p + n - 8, 8);
  return word_needs_escape(w);
}

// Copies n <= 16 bytes with at most two overlapping moves of a fixed size.
inline void copy_short(char* d, const char* s, std::size_t n) {
  if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else if (n >= 2) {
    std::memcpy(d, s, 2);
    std::memcpy(d + n - 2, s + n - 2, 2);
  } else if (n == 1) {
    d[0] = s[0];
  }
}

}  // namespace

void BlockOutput::quoted(std::string_view text) {
  // Short texts without escapes (names, ids, most values) go straight into the block.
  const std::size_t n = text.size();
  if (n <= 64 && kBlockBytes - used_ >= n + 2 && !needs_escape(text.data(), n)) {
    char* d = block_ + used_;
    d[0] = '"';
    if (n <= 16) copy_short(d + 1, text.data(), n);
    else std::memcpy(d + 1, text.data(), n);
    d[n + 1] = '"';
    used_ += n + 2;
    return;
  }
  quote_into(*this, text);
}

void BlockOutput::u64(std::uint64_t n) {
  char* p = room(24);
  commit(std::to_chars(p, p + 24, n).ptr);
}

void BlockOutput::i64(std::int64_t n) {
  char* p = room(24);
  commit(std::to_chars(p, p + 24, n).ptr);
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

void CompactWriter::u64(std::uint64_t n) {
  separate();
  char buf[24];
  out().append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
}

void CompactWriter::i64(std::int64_t n) {
  separate();
  char buf[24];
  out().append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
}

void CompactWriter::f64(double d) {
  separate();
  if (!std::isfinite(d)) out() += "null";
  else append_compact_float(out(), d);
}

void CompactWriter::value(const Json& root) {
  separate();
  BlockOutput block(out());
  write_tree(block, root);
}

namespace {

// The length of a string's quoted form.
std::size_t quoted_size(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t size = n + 2, i = 0;
  while (i < n) {
    i = skip_plain_blocks(p, i, n);
    const std::size_t end = std::min(n, i + 8);
    for (; i < end; ++i) {
      const unsigned char c = static_cast<unsigned char>(p[i]);
      if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') size += 1;
      else if (c < 0x20) size += 5;
    }
  }
  return size;
}

// The exact length of a tree's compact text.
std::size_t compact_size(const Json& root) {
  struct Sizer {
    std::size_t size = 0;
    char buf[40];
    void value(const Json& v) {
      switch (v.type()) {
        case Type::Null: size += 4; break;
        case Type::Bool: size += v.as_bool() ? 4 : 5; break;
        case Type::U64: size += static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v.as_u64()).ptr - buf); break;
        case Type::I64: size += static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v.as_i64()).ptr - buf); break;
        case Type::F64:
          size += std::isfinite(v.as_f64()) ? static_cast<std::size_t>(write_compact_float(buf, v.as_f64()) - buf) : 4;
          break;
        case Type::String: size += quoted_size(v.as_string()); break;
        case Type::Array:
        case Type::Object: size += 2; break;
      }
    }
    void comma() { ++size; }
    void key(const std::string& k) { size += quoted_size(k) + 1; }
    void close(char) {}
  } sizer;
  walk_tree(root, sizer);
  return sizer.size;
}

}  // namespace

std::string to_compact_json(const Json& v) {
  // The text's exact size is reserved first: one allocation, no growth, no slack.
  std::string out;
  out.reserve(compact_size(v));
  {
    BlockOutput block(out);
    write_tree(block, v);
  }
  return out;
}

}  // namespace tc::json
