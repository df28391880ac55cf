#include "json/writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "json/float_text.hpp"
#include "json/prefetch.hpp"
#include "json/string_block.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The compact text of a value tree, objects in their stored member order. Iterative: an
// open array or object is a frame holding its next child.
void write_tree(BlockOutput& out, const Json& root) {
  struct Frame {
    const Json* element;  // an array's current element, or null in an object
    const Json* elements_end;
    const Member* member;  // an object's current member
    const Member* members_end;
  };
  // The open frames: on the stack up to a usual nesting, then on the heap (most trees are
  // shallow, and a write allocates nothing but its text).
  class Frames {
   public:
    bool empty() const { return size_ == 0; }
    Frame& back() { return data_[size_ - 1]; }
    void pop_back() { --size_; }
    void push_back(const Frame& f) {
      if (size_ == capacity_) {
        heap_.resize(2 * capacity_);
        if (data_ == inline_) std::copy(inline_, inline_ + size_, heap_.begin());
        data_ = heap_.data();
        capacity_ = heap_.size();
      }
      data_[size_++] = f;
    }

   private:
    enum : std::size_t { kInline = 16 };  // (a local class has no static data members)
    Frame inline_[kInline];  // not zeroed: only pushed frames are read
    std::vector<Frame> heap_;
    Frame* data_ = inline_;
    std::size_t size_ = 0;
    std::size_t capacity_ = kInline;
  };
  Frames stack;
  const Json* v = &root;
  for (;;) {
    switch (v->type()) {
      case Type::Null: out.append("null", 4); break;
      case Type::Bool: v->as_bool() ? out.append("true", 4) : out.append("false", 5); break;
      case Type::U64: out.u64(v->as_u64()); break;
      case Type::I64: out.i64(v->as_i64()); break;
      case Type::F64:
        if (!std::isfinite(v->as_f64())) {
          out.append("null", 4);
        } else {
          char* p = out.room(40);
          out.commit(write_compact_float(p, v->as_f64()));
        }
        break;
      case Type::String: write_string(out, v->as_string()); break;
      case Type::Array: {
        const Array& a = v->as_array();
        out.push_back('[');
        if (a.empty()) {
          out.push_back(']');
          break;
        }
        stack.push_back({a.data(), a.data() + a.size(), nullptr, nullptr});
        v = a.data();
        if (a.size() > 1) detail::prefetch_payload(a[1]);
        continue;
      }
      case Type::Object: {
        const Object& o = v->as_object();
        out.push_back('{');
        if (o.empty()) {
          out.push_back('}');
          break;
        }
        stack.push_back({nullptr, nullptr, o.data(), o.data() + o.size()});
        write_key(out, o[0].key, true);
        v = &o[0].value;
        if (o.size() > 1) detail::prefetch_payload(o[1].value);
        continue;
      }
    }
    // The next child, closing every container that is done.
    for (;;) {
      if (stack.empty()) return;
      Frame& f = stack.back();
      if (f.element) {
        if (++f.element != f.elements_end) {
          out.push_back(',');
          v = f.element;
          if (f.element + 1 != f.elements_end) detail::prefetch_payload(f.element[1]);
          break;
        }
        out.push_back(']');
      } else {
        if (++f.member != f.members_end) {
          write_key(out, f.member->key, false);
          v = &f.member->value;
          if (f.member + 1 != f.members_end) detail::prefetch_payload(f.member[1].value);
          break;
        }
        out.push_back('}');
      }
      stack.pop_back();
    }
  }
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

#if defined(__SSE2__)
namespace {

// Whether the sixteen bytes at p can be loaded whole when fewer of them belong to the
// text: a load that stays inside one page cannot fault, and the bytes past the text are
// masked off. AddressSanitizer would report such a load, so its builds gather the bytes.
#if defined(__SANITIZE_ADDRESS__)
#define TC_JSON_WRITER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TC_JSON_WRITER_ASAN 1
#endif
#endif
inline bool whole_load_stays_in_page([[maybe_unused]] const char* p) {
#if defined(TC_JSON_WRITER_ASAN)
  return false;
#else
  return (reinterpret_cast<std::uintptr_t>(p) & 4095) <= 4096 - 16;
#endif
}

// The n < 16 bytes at p in the low lanes of a vector (the others unspecified), gathered
// with overlapping word loads in registers: a vector load of bytes just stored one by one
// would wait for the stores.
inline __m128i load_short(const char* p, std::size_t n) {
  std::uint64_t lo = 0, hi = 0;
  if (n >= 8) {
    std::memcpy(&lo, p, 8);
    if (n > 8) {
      std::memcpy(&hi, p + n - 8, 8);
      hi >>= 8 * (16 - n);
    }
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    lo = a | (std::uint64_t{b} << (8 * (n - 4)));
  } else if (n >= 2) {
    std::uint16_t a, b;
    std::memcpy(&a, p, 2);
    std::memcpy(&b, p + n - 2, 2);
    lo = a | (std::uint64_t{b} << (8 * (n - 2)));
  } else if (n == 1) {
    lo = static_cast<unsigned char>(p[0]);
  }
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// The escapes of the bytes a JSON string escapes (those below 0x20, then the quotation
// mark and the backslash), each padded to eight bytes and followed by its length.
struct EscapeText {
  char text[7];
  std::uint8_t size;
};
constexpr std::array<EscapeText, 34> kEscapeTexts = [] {
  constexpr char hex[] = "0123456789abcdef";
  std::array<EscapeText, 34> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], 0}, 6};
  t['\b'] = {{'\\', 'b'}, 2};
  t['\t'] = {{'\\', 't'}, 2};
  t['\n'] = {{'\\', 'n'}, 2};
  t['\f'] = {{'\\', 'f'}, 2};
  t['\r'] = {{'\\', 'r'}, 2};
  t[32] = {{'\\', '"'}, 2};
  t[33] = {{'\\', '\\'}, 2};
  return t;
}();

// Writes the escape of byte c at d (eight bytes stored, so two bytes of room past a
// six-byte escape); returns the end. A table instead of a switch: the kinds of escape in a
// text follow no pattern a branch predictor could learn.
inline char* write_escape(char* d, unsigned char c) {
  const unsigned index = c < 0x20 ? c : c == '"' ? 32u : 33u;
  const EscapeText& e = kEscapeTexts[index];
  std::memcpy(d, &e, 8);
  return d + e.size;
}

// Copies n bytes (at most 64) from s to d, reading none past s + n: sixteen bytes a
// step, the last step overlapping the one before; shorter runs as copy_short does.
inline void copy_run(char* d, const char* s, std::size_t n) {
  if (n < 16) {
    copy_short(d, s, n);
    return;
  }
  for (std::size_t k = 0; k + 16 < n; k += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16)));
}

}  // namespace
#endif

namespace {

// BlockOutput::quoted past its one-chunk case.
[[gnu::noinline]] void quote_to_block(BlockOutput& out, std::string_view text) {
  const std::size_t n = text.size();
#if defined(__SSE2__)
  // Up to 64 bytes (keys, ids, most values): the escapes of the whole text found first as
  // one bit mask, then the plain runs between them copied and each escape written.
  if (n <= 64) {
    const char* p = text.data();
    std::uint64_t mask = 0;
    std::size_t c = 0;
    for (; c + 16 <= n; c += 16)
      mask |= std::uint64_t{escape_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + c)))} << c;
    if (c < n) {
      const std::size_t len = n - c;
      const __m128i v = whole_load_stays_in_page(p + c) ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + c))
                                                        : load_short(p + c, len);
      mask |= std::uint64_t{escape_mask(v) & ((1u << len) - 1)} << c;
    }
    char* d = out.room(6 * n + 2 + 16);
    *d++ = '"';
    std::size_t i = 0;
    for (; mask; mask &= mask - 1) {
      const std::size_t e = static_cast<std::size_t>(std::countr_zero(mask));
      copy_run(d, p + i, e - i);
      d = write_escape(d + (e - i), static_cast<unsigned char>(p[e]));
      i = e + 1;
    }
    copy_run(d, p + i, n - i);
    d += n - i;
    *d++ = '"';
    out.commit(d);
    return;
  }
  // Longer texts whose every byte could take an escape still fit in the block: sixteen
  // bytes a step, each chunk stored whole and the cursor moved past its plain bytes only.
  if (n <= BlockOutput::kBlockBytes / 8) {
    const char* p = text.data();
    char* d = out.room(6 * n + 2 + 16);
    *d++ = '"';
    std::size_t i = 0;
    while (i < n) {
      const std::size_t len = n - i < 16 ? n - i : 16;
      __m128i v;
      if (len == 16 || whole_load_stays_in_page(p + i)) {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      } else {
        v = load_short(p + i, len);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
      const unsigned mask = escape_mask(v) & ((1u << len) - 1);
      if (mask == 0) {
        d += len;
        i += len;
        continue;
      }
      const unsigned k = static_cast<unsigned>(std::countr_zero(mask));
      d = write_escape(d + k, static_cast<unsigned char>(p[i + k]));
      i += k + 1;
    }
    *d++ = '"';
    out.commit(d);
    return;
  }
#else
  // Short texts without escapes (names, ids, most values) go straight into the block.
  if (n <= 64 && !needs_escape(text.data(), n)) {
    char* d = out.room(n + 2);
    d[0] = '"';
    if (n <= 16) copy_short(d + 1, text.data(), n);
    else std::memcpy(d + 1, text.data(), n);
    d[n + 1] = '"';
    out.commit(d + n + 2);
    return;
  }
#endif
  quote_into(out, text);
}

}  // namespace

void BlockOutput::quoted(std::string_view text) {
#if defined(__SSE2__)
  // Keys, ids and most short values: one chunk without an escape, one load and one store.
  const std::size_t n = text.size();
  if (n - 1 < 16 && kBlockBytes - used_ >= 16 + 2 && (n == 16 || whole_load_stays_in_page(text.data()))) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
    if ((escape_mask(v) & ((1u << n) - 1)) == 0) {
      char* d = block_ + used_;
      d[0] = '"';
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 1), v);
      d[n + 1] = '"';
      used_ += n + 2;
      return;
    }
  }
#endif
  quote_to_block(*this, text);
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

ScratchText::ScratchText() {
  thread_local std::string shared;
  thread_local bool busy = false;
  if (!busy) {
    busy = true;
    busy_ = &busy;
    text_ = &shared;
    text_->clear();
  }
}

ScratchText::~ScratchText() {
  if (!busy_) return;
  if (text_->capacity() > kKeepBytes) std::string().swap(*text_);
  *busy_ = false;
}

std::string to_compact_json(const Json& v) {
  // Written into the thread's scratch text and copied out once at its exact size: no
  // sizing pass over the tree, and no growth of a fresh string.
  ScratchText scratch;
  {
    BlockOutput block(scratch.text());
    write_tree(block, v);
  }
  return scratch.text();
}

}  // namespace tc::json
