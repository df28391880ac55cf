#include "json/reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "unicode/utf8.hpp"

namespace tc::json {

namespace {

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Eight text bytes as a word, the first byte in the low bits.
inline std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// The high bit of each byte of `w` that ends a run of plain string bytes: below 0x20, a
// quotation mark or a backslash. The lowest flag is exact (a borrow only moves upwards),
// which is all the scanner uses.
inline std::uint64_t run_stops(std::uint64_t w) {
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  const std::uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
  return (below_space | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHighs;
}

}  // namespace

// A failed scan names its message and whether the byte under the cursor counts (the
// reader's `peek_error`) or not (`error`); the position is computed from the cursor only
// when the refusal is built.
struct Fault {
  const char* message = nullptr;
  bool peek = false;
  explicit operator bool() const { return message != nullptr; }
};

struct ReaderInternals {
  static Fault at(const char* message) { return Fault{message, false}; }
  static Fault past(const char* message) { return Fault{message, true}; }

  static Error refusal(const TextReader& r, Fault f) { return f.peek ? r.peek_error(f.message) : r.error(f.message); }

  // The bytes from `i` up to the first quotation mark, backslash or control byte (or the
  // end); `high` collects the top bits of the bytes passed, so a run that is all ASCII
  // needs no UTF-8 check.
  static std::size_t scan_run(std::string_view text, std::size_t i, std::uint64_t& high) {
    const char* p = text.data();
    const std::size_t n = text.size();
#if defined(__SSE2__)
    // Sixteen bytes a step: one compare for the three kinds of stop, and the byte masks
    // tell where the run ends and whether it held a byte above 0x7F.
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
    while (i + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
      const unsigned stop_mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
      const unsigned high_mask = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (stop_mask) {
        const unsigned k = static_cast<unsigned>(std::countr_zero(stop_mask));
        high |= high_mask & ((1u << k) - 1);
        return i + k;
      }
      high |= high_mask;
      i += 16;
    }
#else
    // Sixteen bytes a step (one vector compare each); the word that stops the run is found
    // below.
    using Bytes = unsigned char __attribute__((vector_size(16)));
    Bytes highs{};
    while (i + 16 <= n) {
      Bytes v;
      std::memcpy(&v, p + i, 16);
      const auto stops = (v == '"') | (v == '\\') | (v < 0x20);
      std::uint64_t halves[2];
      std::memcpy(halves, &stops, 16);
      if (halves[0] | halves[1]) break;
      highs |= v;
      i += 16;
    }
    {
      std::uint64_t halves[2];
      std::memcpy(halves, &highs, 16);
      high |= (halves[0] | halves[1]) & kHighs;
    }
#endif
    while (i + 8 <= n) {
      const std::uint64_t w = load_word(p + i);
      if (const std::uint64_t stops = run_stops(w)) {
        const unsigned k = static_cast<unsigned>(std::countr_zero(stops)) / 8;
        high |= w & ((std::uint64_t{1} << (8 * k)) - 1) & kHighs;
        return i + k;
      }
      high |= w & kHighs;
      i += 8;
    }
    for (; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(p[i]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      high |= c & 0x80;
    }
    return i;
  }

  // The run text_[start, end) read: a malformed UTF-8 sequence is refused just past its
  // first byte.
  static Fault check_run(TextReader& r, std::size_t start, std::size_t end, std::uint64_t high) {
    if (high == 0) return {};
    const std::size_t bad = unicode::valid_utf8_prefix(r.text_.substr(start, end - start));
    if (bad == end - start) return {};
    r.index_ = start + bad + 1;
    return at("invalid unicode code point");
  }

  // The cursor is past the backslash. With `out` null the escape is checked only.
  static Fault escape(TextReader& r, std::string* out) {
    const std::string_view t = r.text_;
    if (r.index_ >= t.size()) return at("EOF while parsing a string");
    // The one-letter escapes from a table: which of them a text holds follows no pattern
    // a branch predictor could learn.
    static constexpr auto kDecoded = [] {
      std::array<char, 256> d{};
      d['"'] = '"';
      d['\\'] = '\\';
      d['/'] = '/';
      d['b'] = '\b';
      d['f'] = '\f';
      d['n'] = '\n';
      d['r'] = '\r';
      d['t'] = '\t';
      return d;
    }();
    const unsigned char letter = static_cast<unsigned char>(t[r.index_++]);
    if (const char decoded = kDecoded[letter]) {
      if (out) out->push_back(decoded);
      return {};
    }
    if (letter != 'u') return at("invalid escape");
    std::uint32_t n1 = 0, n2 = 0;
    if (Fault f = hex4(r, n1)) return f;
    // A trailing surrogate with no leading one before it.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return at("lone trailing surrogate in hex escape");
    if (n1 >= 0xD800 && n1 <= 0xDBFF) {
      if (r.index_ >= t.size()) return at("EOF while parsing a string");
      if (t[r.index_++] != '\\') return at("unexpected end of hex escape");
      if (r.index_ >= t.size()) return at("EOF while parsing a string");
      if (t[r.index_++] != 'u') return at("unexpected end of hex escape");
      if (Fault f = hex4(r, n2)) return f;
      // The escape after a leading surrogate is no trailing one: the leading one is alone.
      if (n2 < 0xDC00 || n2 > 0xDFFF) return at("lone leading surrogate in hex escape");
      if (out) unicode::append_utf8(*out, 0x10000 + ((n1 - 0xD800) << 10) + (n2 - 0xDC00));
      return {};
    }
    if (out) unicode::append_utf8(*out, n1);
    return {};
  }

  static Fault hex4(TextReader& r, std::uint32_t& n) {
    for (int k = 0; k < 4; ++k) {
      if (r.index_ >= r.text_.size()) return at("EOF while parsing a string");
      const int h = hex_value(static_cast<unsigned char>(r.text_[r.index_++]));
      if (h < 0) return at("invalid escape");
      n = n * 16 + static_cast<std::uint32_t>(h);
    }
    return {};
  }

  // The thread's text for decoding strings with escapes (one allocation at the decoded
  // size instead of one per doubling); a long one is let go once copied out.
  static std::string& decoded_text() {
    thread_local std::string text;
    return text;
  }
  static void let_go_long_decoded() {
    std::string& text = decoded_text();
    if (text.capacity() > (std::size_t{1} << 18)) std::string().swap(text);
  }

  // The cursor is on the opening quote. `bytes` is the string's text: a view of the
  // document when it holds no escape, else of decoded_text() (valid until the next string
  // is read). With `decode` false an escaped string is checked only.
  static Fault string_bytes(TextReader& r, std::string_view& bytes, bool decode) {
    const std::string_view t = r.text_;
    const std::size_t start = ++r.index_;
    std::uint64_t high = 0;
    const std::size_t end = scan_run(t, start, high);
    if (end < t.size() && t[end] == '"') [[likely]] {
      // The common case: no escape, no copy here.
      if (Fault f = check_run(r, start, end, high)) return f;
      bytes = std::string_view(t.data() + start, end - start);
      r.index_ = end + 1;
      return {};
    }
    return escaped_string(r, start, end, high, decode, bytes);
  }

  // string_bytes past the first run, which ended at an escape, a control byte or the end.
  [[gnu::noinline]] static Fault escaped_string(TextReader& r, std::size_t start, std::size_t end, std::uint64_t high,
                                                bool decode, std::string_view& bytes) {
    const std::string_view t = r.text_;
    std::string* decoded = decode ? &decoded_text() : nullptr;
    if (decoded) decoded->clear();
    for (;;) {
      r.index_ = end;
      if (Fault f = check_run(r, start, end, high)) return f;
      if (decoded) decoded->append(t.data() + start, end - start);
      if (end >= t.size()) return at("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(t[r.index_++]);
      if (c == '"') {
        if (decoded) bytes = *decoded;
        return {};
      }
      if (c != '\\') return at("control character (\\u0000-\\u001F) found while parsing a string");
      if (Fault f = escape(r, decoded)) return f;
      start = r.index_;
      high = 0;
      end = scan_run(t, start, high);
    }
  }

  // The cursor is on the opening quote. The decoded text goes to `out` (replacing its
  // content); with `out` null the string is checked only.
  static Fault string(TextReader& r, std::string* out) {
    std::string_view bytes;
    if (Fault f = string_bytes(r, bytes, out != nullptr)) return f;
    if (out) {
      out->assign(bytes);
      let_go_long_decoded();
    }
    return {};
  }

  // A string whose text the caller keeps past the next string read: `bytes` views the
  // document, or, for a string holding escapes, `escaped`, which takes the decoded text.
  static Fault kept_string(TextReader& r, std::string_view& bytes, std::string& escaped) {
    if (Fault f = string_bytes(r, bytes, true)) return f;
    if (bytes.data() == decoded_text().data()) {
      escaped.assign(bytes);
      bytes = escaped;
      let_go_long_decoded();
    }
    return {};
  }

  // After the first letter of null, true or false.
  static Fault literal(TextReader& r, std::string_view rest) {
    const std::string_view t = r.text_;
    if (t.size() - r.index_ >= rest.size() && t.compare(r.index_, rest.size(), rest) == 0) {
      r.index_ += rest.size();
      return {};
    }
    for (char expected : rest) {
      if (r.index_ >= t.size()) return at("EOF while parsing a value");
      if (t[r.index_++] != expected) return at("expected ident");
    }
    return {};
  }

  // The cursor is on '-' or a digit. Integers are u64 when not negative, i64 when they fit;
  // "-0", fractions, exponents and integers beyond those ranges are floats.
  static Fault number(TextReader& r, Json& out) {
    const std::string_view t = r.text_;
    const std::size_t n = t.size();
    const char* p = t.data();
    std::size_t i = r.index_;
    const std::size_t start = i;
    const bool negative = p[i] == '-';
    if (negative) ++i;
    if (i >= n) {
      r.index_ = i;
      return at("EOF while parsing a value");
    }
    const unsigned char first = static_cast<unsigned char>(p[i++]);
    std::uint64_t significand = 0;
    bool overflow = false;  // the digits do not all fit the significand
    long long fraction_digits = 0;
    constexpr std::uint64_t kFastLimit = 100000000000000000;  // 10^17: one more digit still fits
    if (first == '0') {
      if (i < n && is_digit(static_cast<unsigned char>(p[i]))) {
        r.index_ = i;
        return past("invalid number");
      }
    } else if (first >= '1' && first <= '9') {
      significand = first - '0';
      // Nineteen digits always fit in u64; beyond them each digit is checked.
      const std::size_t plain_end = std::min(n, i + 18);
      while (i < plain_end && is_digit(static_cast<unsigned char>(p[i]))) significand = significand * 10 + (p[i++] - '0');
      while (i < n && is_digit(static_cast<unsigned char>(p[i]))) {
        const unsigned digit = static_cast<unsigned>(p[i] - '0');
        if (!overflow && significand > (UINT64_MAX - digit) / 10) overflow = true;
        if (!overflow) significand = significand * 10 + digit;
        ++i;
      }
    } else {
      r.index_ = i;
      return at("invalid number");
    }
    bool is_float = overflow;
    if (i < n && p[i] == '.') {
      is_float = true;
      ++i;
      if (i >= n) {
        r.index_ = i;
        return past("EOF while parsing a value");
      }
      if (!is_digit(static_cast<unsigned char>(p[i]))) {
        r.index_ = i;
        return past("invalid number");
      }
      // The fraction's digits join the significand while it stays below 10^18.
      while (i < n && is_digit(static_cast<unsigned char>(p[i]))) {
        if (significand < kFastLimit) {
          significand = significand * 10 + static_cast<unsigned>(p[i] - '0');
          ++fraction_digits;
        } else {
          overflow = true;  // too many digits for the quick path below
        }
        ++i;
      }
    }
    long long exponent = 0;
    if (i < n && (p[i] == 'e' || p[i] == 'E')) {
      is_float = true;
      ++i;
      const bool exponent_negative = i < n && p[i] == '-';
      if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
      if (i >= n) {
        r.index_ = i;
        return at("EOF while parsing a value");
      }
      if (!is_digit(static_cast<unsigned char>(p[i++]))) {
        r.index_ = i;
        return at("invalid number");
      }
      exponent = p[i - 1] - '0';
      while (i < n && is_digit(static_cast<unsigned char>(p[i]))) {
        if (exponent < 100000) exponent = exponent * 10 + (p[i] - '0');
        ++i;
      }
      if (exponent_negative) exponent = -exponent;
    }
    r.index_ = i;
    if (!is_float) {
      if (!negative) {
        out = Json::u64(significand);
        return {};
      }
      if (significand == 0) {  // "-0" is a float
        out = Json::f64(-0.0);
        return {};
      }
      if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        out = Json::i64(static_cast<std::int64_t>(0 - significand));
        return {};
      }
      // Beyond the signed range: a float.
    }
    // A significand of at most 53 bits scaled by at most 10^22 is one correctly rounded
    // operation on exact operands: the same double as the full conversion.
    const long long scale = exponent - fraction_digits;
    if (!overflow && significand <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
      static constexpr double kPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
      const double w = static_cast<double>(significand);
      const double value = scale < 0 ? w / kPowers[-scale] : w * kPowers[scale];
      out = Json::f64(negative ? -value : value);
      return {};
    }
    double value = 0;
    const char* body = p + start + (negative ? 1 : 0);
    const auto res = std::from_chars(body, p + i, value);
    if (res.ec == std::errc::result_out_of_range) {
      if (decimal_magnitude(std::string_view(body, static_cast<std::size_t>(p + i - body))) > 0)
        return at("number out of range");
      value = 0.0;
    }
    out = Json::f64(negative ? -value : value);
    return {};
  }

  // The decimal exponent of the first non-zero digit of a number's text (without sign):
  // tells an overflow from an underflow when from_chars reports either.
  static long long decimal_magnitude(std::string_view body) {
    long long exp10 = 0, int_digits = 0, leading_fraction_zeros = 0;
    bool seen_nonzero = false, in_fraction = false;
    std::size_t k = 0;
    for (; k < body.size() && body[k] != 'e' && body[k] != 'E'; ++k) {
      const char ch = body[k];
      if (ch == '.') {
        in_fraction = true;
        continue;
      }
      if (!in_fraction) {
        if (seen_nonzero || ch != '0') {
          seen_nonzero = true;
          ++int_digits;
        }
      } else if (!seen_nonzero) {
        if (ch == '0') ++leading_fraction_zeros;
        else seen_nonzero = true;
      }
    }
    if (k < body.size()) {
      std::string_view e = body.substr(k + 1);
      const bool eneg = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
      for (char ch : e) exp10 = std::min<long long>(exp10 * 10 + (ch - '0'), 1LL << 40);
      if (eneg) exp10 = -exp10;
    }
    return int_digits > 0 ? int_digits - 1 + exp10 : -leading_fraction_zeros - 1 + exp10;
  }

  // A scalar at the cursor (c is the byte there) into `out`, which holds null; false when
  // c does not start one.
  static bool scalar(TextReader& r, unsigned char c, Json& out, Fault& fault) {
    switch (c) {
      case 'n': ++r.index_; fault = literal(r, "ull"); return true;
      case 't': ++r.index_; fault = literal(r, "rue"); out = Json(true); return true;
      case 'f': ++r.index_; fault = literal(r, "alse"); out = Json(false); return true;
      case '"': {
        // Made in place from the text: assigning a temporary would move it and let it go.
        std::string_view bytes;
        fault = string_bytes(r, bytes, true);
        if (!fault) std::construct_at(&out, bytes);  // `out` is null: nothing to let go
        return true;
      }
      default:
        if (c == '-' || is_digit(c)) {
          fault = number(r, out);
          return true;
        }
        return false;
    }
  }

  // Opens an array or object: the cursor is on its bracket, which is consumed.
  static Fault open(TextReader& r) {
    if (r.depth_ >= r.max_depth_) return past("recursion limit exceeded");
    ++r.depth_;
    ++r.index_;
    return {};
  }

  // The key at the cursor, then the colon after it. The key's bytes go to `key` (as
  // string_bytes gives them); with `key` null the key is checked only.
  static Fault key_and_colon(TextReader& r, unsigned char c, std::string_view* key) {
    if (c != '"') return past("key must be a string");
    std::string_view ignored;
    if (Fault f = string_bytes(r, key ? *key : ignored, key != nullptr)) return f;
    const auto colon = r.skip_whitespace();
    if (!colon) return past("EOF while parsing an object");
    if (*colon != ':') return past("expected `:`");
    ++r.index_;
    return {};
  }

  // After an array element: the next byte, or the end of the array (cursor on ']').
  // Sets `more` when an element follows.
  static Fault after_element(TextReader& r, bool& more) {
    auto c = r.skip_whitespace();
    if (!c) return past("EOF while parsing a list");
    if (*c == ']') {
      more = false;
      return {};
    }
    if (*c != ',') return past("expected `,` or `]`");
    ++r.index_;
    c = r.skip_whitespace();
    if (c && *c == ']') return past("trailing comma");
    more = true;
    return {};
  }

  // After a member: the next key (its bytes in `key`, colon consumed) or the end of the
  // object (cursor on '}'). Sets `more` when a member follows.
  static Fault after_member(TextReader& r, bool& more, std::string_view* key) {
    auto c = r.skip_whitespace();
    if (!c) return past("EOF while parsing an object");
    if (*c == '}') {
      more = false;
      return {};
    }
    if (*c != ',') return past("expected `,` or `}`");
    ++r.index_;
    c = r.skip_whitespace();
    if (!c) return past("EOF while parsing a value");
    if (*c == '}') return past("trailing comma");
    more = true;
    return key_and_colon(r, *c, key);
  }

  // A stack of entries in one block of raw storage. Entries moved out of it own nothing
  // any more (a moved-from string, array or object is empty), so `forget_from` ends them
  // without a pass over their destructors; everything else goes through `truncate`.
  template <class T>
  class EntryStack {
   public:
    EntryStack() = default;
    EntryStack(const EntryStack&) = delete;
    EntryStack& operator=(const EntryStack&) = delete;
    ~EntryStack() { let_go(); }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    T* data() { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    T& back() { return data_[size_ - 1]; }
    bool empty() const { return size_ == 0; }

    template <class... Args>
    T& emplace_back(Args&&... args) {
      if (size_ == capacity_) [[unlikely]] grow();
      // An aggregate (a member) is built with braces: clang has no parenthesized
      // aggregate initialization yet.
      T* p;
      if constexpr (std::is_aggregate_v<T>) p = ::new (static_cast<void*>(data_ + size_)) T{std::forward<Args>(args)...};
      else p = std::construct_at(data_ + size_, std::forward<Args>(args)...);
      ++size_;
      return *p;
    }
    void pop_back() { std::destroy_at(data_ + --size_); }
    // Entries [base, size) were moved from: they end here without their destructors.
    void forget_from(std::size_t base) { size_ = base; }
    void truncate(std::size_t base) {
      std::destroy(data_ + base, data_ + size_);
      size_ = base;
    }
    void let_go() {
      truncate(0);
      ::operator delete(data_);
      data_ = nullptr;
      capacity_ = 0;
    }

   private:
    [[gnu::noinline]] void grow() {
      const std::size_t capacity = capacity_ ? 2 * capacity_ : 256;
      T* fresh = static_cast<T*>(::operator new(capacity * sizeof(T)));
      for (std::size_t i = 0; i < size_; ++i) std::construct_at(fresh + i, std::move(data_[i]));
      ::operator delete(data_);  // the moved-from entries own nothing
      data_ = fresh;
      capacity_ = capacity;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };

  // The scratch stacks of `tree`, kept per thread so that a parse starts with room left by
  // the last one (a stack grown past kScratchKeepBytes is let go afterwards: a document
  // with a few thousand top-level entries would otherwise grow its stack through every
  // doubling, moving the entries each time, on every parse).
  struct Frame {
    bool object;
    std::size_t base;  // where this container's children start on its scratch stack
    std::size_t slot;  // where the container itself goes on its parent's scratch stack
  };
  struct Scratch {
    std::vector<Frame> frames;
    EntryStack<Json> elements;
    EntryStack<Member> members;
    std::vector<std::uint32_t> order;
    bool busy = false;
  };
  static constexpr std::size_t kScratchKeepBytes = std::size_t{512} << 10;

  // A whole value, built with an explicit stack instead of recursion: each open array or
  // object is a frame; the children of every open container are read in place on two
  // shared scratch stacks and move into a container of exactly their number when it
  // closes (an object of a value in key order), so a container costs one allocation and
  // no regrowth. Nesting costs no native stack.
  static Fault tree(TextReader& r, bool as_content, bool canonical, Json& result) {
    thread_local Scratch shared;
    if (shared.busy) {  // never nested today; a nested parse gets stacks of its own
      Scratch own;
      return tree_on(r, as_content, canonical, result, own);
    }
    shared.busy = true;
    const Fault f = tree_on(r, as_content, canonical, result, shared);
    shared.frames.clear();
    shared.elements.truncate(0);
    shared.members.truncate(0);
    if (shared.elements.capacity() * sizeof(Json) > kScratchKeepBytes) shared.elements.let_go();
    if (shared.members.capacity() * sizeof(Member) > kScratchKeepBytes) shared.members.let_go();
    if (shared.order.capacity() * sizeof(std::uint32_t) > kScratchKeepBytes) std::vector<std::uint32_t>().swap(shared.order);
    let_go_long_decoded();
    shared.busy = false;
    return f;
  }

  // A member on the scratch stack under the key `key` (bytes from key_and_colon), its
  // value null.
  static Member& push_member(EntryStack<Member>& members, std::string_view key) {
    return members.emplace_back(std::string(key.data(), key.size()), Json());
  }

  static Fault tree_on(TextReader& r, bool as_content, bool canonical, Json& result, Scratch& st) {
    std::vector<Frame>& frames = st.frames;
    EntryStack<Json>& elements = st.elements;
    EntryStack<Member>& members = st.members;
    // Where the value being read goes (it holds null until then): `result`, or the last
    // entry of the innermost open container's scratch stack.
    constexpr std::size_t kRoot = SIZE_MAX;
    Json* dest = &result;
    const auto slot_index = [&]() -> std::size_t {
      if (frames.empty()) return kRoot;
      return frames.back().object ? members.size() - 1 : elements.size() - 1;
    };
    std::string_view key;
    for (;;) {
      auto c = r.skip_whitespace();
      if (!c) return past("EOF while parsing a value");
      Fault fault;
      if (scalar(r, *c, *dest, fault)) {
        if (fault) return fault;
        if (canonical) canonicalize_number(*dest);
      } else if (*c == '[') {
        if (Fault f = open(r)) return f;
        const auto d = r.skip_whitespace();
        if (!d) return past("EOF while parsing a list");
        if (*d != ']') {
          frames.push_back({false, elements.size(), slot_index()});
          dest = &elements.emplace_back();
          continue;
        }
        --r.depth_;
        ++r.index_;
        std::construct_at(dest, Array());
      } else if (*c == '{') {
        if (Fault f = open(r)) return f;
        const auto d = r.skip_whitespace();
        if (!d) return past("EOF while parsing an object");
        if (*d != '}') {
          const std::size_t slot = slot_index();
          if (Fault f = key_and_colon(r, *d, &key)) return f;
          frames.push_back({true, members.size(), slot});
          dest = &push_member(members, key).value;
          continue;
        }
        --r.depth_;
        ++r.index_;
        std::construct_at(dest, Object());
      } else {
        return past("expected value");
      }
      // A value is complete: close every container that ends here, then aim at the next
      // element or member.
      for (;;) {
        if (frames.empty()) return {};
        const Frame f = frames.back();
        bool more = false;
        if (!f.object) {
          if (Fault e = after_element(r, more)) return e;
          if (more) {
            dest = &elements.emplace_back();
            break;
          }
        } else {
          if (Fault e = after_member(r, more, &key)) return e;
          if (more) {
            dest = &push_member(members, key).value;
            break;
          }
        }
        // The closing bracket is under the cursor. The container is built in its slot,
        // which holds null (a slot stands below its children on a shared stack, so it
        // stays put).
        --r.depth_;
        ++r.index_;
        frames.pop_back();
        Json& slot = frames.empty()          ? result
                     : frames.back().object ? members[f.slot].value
                                            : elements[f.slot];
        if (!f.object) {
          Json* first = elements.data() + f.base;
          Json* last = elements.data() + elements.size();
          std::construct_at(&slot, Array(std::make_move_iterator(first), std::make_move_iterator(last)));
          elements.forget_from(f.base);
        } else {
          close_object(st, f.base, as_content, slot);
        }
      }
    }
  }

  // Moves members[base, end) of the scratch stack into an object built in `slot` (which
  // holds null): in document order for content, in key order with the last of repeated
  // keys for a value.
  static void close_object(Scratch& st, std::size_t base, bool as_content, Json& slot) {
    EntryStack<Member>& members = st.members;
    Member* first = members.data() + base;
    const std::size_t n = members.size() - base;
    if (as_content || members_sorted_unique(first, n)) {
      std::construct_at(&slot, Object(std::make_move_iterator(first), std::make_move_iterator(first + n)));
      members.forget_from(base);
      return;
    }
    std::uint32_t small[32];
    std::uint32_t* order = small;
    if (n > 32) {
      st.order.resize(n);
      order = st.order.data();
    }
    const std::size_t kept = member_key_order(first, n, order);
    Object obj;
    obj.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) obj.push_back(std::move(first[order[i]]));
    std::construct_at(&slot, std::move(obj));
    if (kept == n) members.forget_from(base);  // every member moved
    else members.truncate(base);  // repeated keys that lost are let go with the moved-from rest
  }

  // Skips one value without building it: iterative, no depth limit.
  static Fault skip(TextReader& r) {
    std::vector<bool> open;  // per open container: is it an object
    for (;;) {
      auto c = r.skip_whitespace();
      if (!c) return past("EOF while parsing a value");
      switch (*c) {
        case 'n': ++r.index_; if (Fault f = literal(r, "ull")) return f; break;
        case 't': ++r.index_; if (Fault f = literal(r, "rue")) return f; break;
        case 'f': ++r.index_; if (Fault f = literal(r, "alse")) return f; break;
        case '"': if (Fault f = string(r, nullptr)) return f; break;
        case '[': {
          ++r.index_;
          const auto d = r.skip_whitespace();
          if (!d) return past("EOF while parsing a list");
          if (*d != ']') {
            open.push_back(false);
            continue;
          }
          ++r.index_;
          break;
        }
        case '{': {
          ++r.index_;
          const auto d = r.skip_whitespace();
          if (!d) return past("EOF while parsing an object");
          if (*d != '}') {
            if (Fault f = key_and_colon(r, *d, nullptr)) return f;
            open.push_back(true);
            continue;
          }
          ++r.index_;
          break;
        }
        default: {
          Json ignored;
          if (*c != '-' && !is_digit(*c)) return past("expected value");
          if (Fault f = number(r, ignored)) return f;
        }
      }
      // A value is complete: close every container that ends here.
      for (;;) {
        if (open.empty()) return {};
        bool more = false;
        if (!open.back()) {
          if (Fault f = after_element(r, more)) return f;
        } else {
          if (Fault f = after_member(r, more, nullptr)) return f;
        }
        if (more) break;
        ++r.index_;  // the closing bracket
        open.pop_back();
      }
    }
  }
};

std::optional<unsigned char> TextReader::skip_whitespace_run() {
  while (index_ < text_.size() && is_ws(static_cast<unsigned char>(text_[index_]))) ++index_;
  return peek();
}

TextReader::Position TextReader::position_of(std::size_t i) const {
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < i; ++k) {
    if (text_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return {line, i - line_start};
}

Error TextReader::error(std::string message) const {
  Position p = position_of(index_);
  return Error{std::move(message), p.line, p.column};
}

Error TextReader::peek_error(std::string message) const {
  Position p = position_of(std::min(index_ + 1, text_.size()));
  return Error{std::move(message), p.line, p.column};
}

Error TextReader::fix(Error e) const {
  if (e.has_position()) return e;
  Position p = position_of(index_);
  e.line = p.line;
  e.column = p.column;
  return e;
}

Status<Error> TextReader::enter() {
  if (depth_ >= max_depth_) return Err{peek_error("recursion limit exceeded")};
  ++depth_;
  return Ok{};
}

Status<Error> TextReader::parse_literal(std::string_view rest) {
  if (Fault f = ReaderInternals::literal(*this, rest)) return Err{ReaderInternals::refusal(*this, f)};
  return Ok{};
}

Read<std::string> TextReader::parse_string() {
  std::string out;
  if (Fault f = ReaderInternals::string(*this, &out)) return Err{ReaderInternals::refusal(*this, f)};
  return out;
}

Read<Json> TextReader::parse_number() {
  Json out;
  if (Fault f = ReaderInternals::number(*this, out)) return Err{ReaderInternals::refusal(*this, f)};
  return out;
}

Read<Json> TextReader::parse_tree(bool as_content, bool canonical_numbers) {
  Json out;
  if (Fault f = ReaderInternals::tree(*this, as_content, canonical_numbers, out)) return Err{ReaderInternals::refusal(*this, f)};
  return out;
}

Read<Type> TextReader::parse_scalar(Json& value, std::string_view& text, std::string& escaped) {
  const auto c = skip_whitespace();
  if (!c) return Err{peek_error("EOF while parsing a value")};
  if (*c == '"') {
    if (Fault f = ReaderInternals::kept_string(*this, text, escaped)) return Err{ReaderInternals::refusal(*this, f)};
    return Type::String;
  }
  Fault fault;
  if (!ReaderInternals::scalar(*this, *c, value, fault)) return Err{peek_error("expected value")};
  if (fault) return Err{ReaderInternals::refusal(*this, fault)};
  return value.type();
}

Read<Json> TextReader::parse_content() { return parse_tree(true, false); }
Read<Json> TextReader::parse_value() { return parse_tree(false, false); }
Read<Json> TextReader::parse_canonical_value() { return parse_tree(false, true); }

Status<Error> TextReader::skip_value() {
  if (Fault f = ReaderInternals::skip(*this)) return Err{ReaderInternals::refusal(*this, f)};
  return Ok{};
}

Read<std::optional<std::string_view>> TextReader::next_key(bool first, std::string& escaped) {
  auto c = skip_whitespace();
  if (!c) return Err{peek_error("EOF while parsing an object")};
  if (*c == '}') return std::optional<std::string_view>{};
  if (!first) {
    if (*c != ',') return Err{peek_error("expected `,` or `}`")};
    ++index_;
    c = skip_whitespace();
    if (!c) return Err{peek_error("EOF while parsing a value")};
    if (*c == '}') return Err{peek_error("trailing comma")};
  }
  if (*c != '"') return Err{peek_error("key must be a string")};
  std::string_view key;
  if (Fault f = ReaderInternals::kept_string(*this, key, escaped)) return Err{ReaderInternals::refusal(*this, f)};
  return std::optional<std::string_view>{key};
}

Status<Error> TextReader::expect_colon() {
  auto c = skip_whitespace();
  if (!c) return Err{peek_error("EOF while parsing an object")};
  if (*c != ':') return Err{peek_error("expected `:`")};
  ++index_;
  return Ok{};
}

Read<bool> TextReader::has_next_element(bool first) {
  auto c = skip_whitespace();
  if (!c) return Err{peek_error("EOF while parsing a list")};
  if (*c == ']') return false;
  if (!first) {
    if (*c != ',') return Err{peek_error("expected `,` or `]`")};
    ++index_;
    c = skip_whitespace();
    if (c && *c == ']') return Err{peek_error("trailing comma")};
  }
  return true;
}

Status<Error> TextReader::end_object() {
  auto c = skip_whitespace();
  if (!c) return Err{peek_error("EOF while parsing an object")};
  if (*c == '}') { ++index_; return Ok{}; }
  if (*c == ',') return Err{peek_error("trailing comma")};
  return Err{peek_error("trailing characters")};
}

Status<Error> TextReader::end_array() {
  auto c = skip_whitespace();
  if (!c) return Err{peek_error("EOF while parsing a list")};
  if (*c == ']') { ++index_; return Ok{}; }
  if (*c == ',') {
    ++index_;
    auto d = skip_whitespace();
    if (d && *d == ']') return Err{peek_error("trailing comma")};
    return Err{peek_error("trailing characters")};
  }
  return Err{peek_error("trailing characters")};
}

Status<Error> TextReader::end_document() {
  if (skip_whitespace()) return Err{peek_error("trailing characters")};
  return Ok{};
}

Read<Json> parse_value_text(std::string_view text, unsigned max_depth) {
  TextReader r(text, max_depth);
  TC_TRY_ASSIGN(Json v, r.parse_value());
  TC_TRY(r.end_document());
  return v;
}

Read<Json> parse_content_text(std::string_view text, unsigned max_depth) {
  TextReader r(text, max_depth);
  TC_TRY_ASSIGN(Json v, r.parse_content());
  TC_TRY(r.end_document());
  return v;
}

}  // namespace tc::json
