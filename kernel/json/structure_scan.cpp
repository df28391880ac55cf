#include "json/structure_scan.hpp"

#include <bit>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tc::json {

namespace {

// The scan reads the text 64 bytes at a time as bit masks (bit i for byte i): where
// quotes, backslashes, brackets and commas, and blanks are. Without a backslash in a chunk
// the string bodies are the spans between quotes (a running XOR of the quote bits), so the
// brackets and commas outside them are found without visiting each byte; a chunk holding
// a backslash (or starting escaped) is walked byte by byte, where a backslash escapes only
// inside a string.
constexpr std::size_t kScanChunk = 64;

struct ScanMasks {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t structural = 0;  // { } [ ] ,
  std::uint64_t blank = 0;       // space, \t, \n, \f, \r
};

ScanMasks scan_masks(const char* p) {
  ScanMasks m;
#if defined(__SSE2__)
  for (unsigned k = 0; k < kScanChunk / 16; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    auto bits = [&](__m128i x) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x))) << (16 * k);
    };
    // '[' and ']' are '{' and '}' without the 0x20 bit.
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i bracket =
        _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')), _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
    m.quote |= bits(is('"'));
    m.backslash |= bits(is('\\'));
    m.structural |= bits(_mm_or_si128(bracket, is(',')));
    m.blank |=
        bits(_mm_or_si128(_mm_or_si128(is(' '), is('\t')), _mm_or_si128(_mm_or_si128(is('\n'), is('\f')), is('\r'))));
  }
#else
  for (unsigned i = 0; i < kScanChunk; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    switch (p[i]) {
      case '"': m.quote |= bit; break;
      case '\\': m.backslash |= bit; break;
      case '{':
      case '}':
      case '[':
      case ']':
      case ',': m.structural |= bit; break;
      case ' ':
      case '\t':
      case '\n':
      case '\f':
      case '\r': m.blank |= bit; break;
      default: break;
    }
  }
#endif
  return m;
}

// Bit i: the XOR of bits 0..i (set from an opening quote up to its closing quote).
std::uint64_t running_xor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// A container the scan holds open: its separators so far and the position of its opener.
// It holds a value when it has a separator or anything but blanks between its brackets.
// (No member initializers: the scan's stack of them is not zeroed before use.)
struct OpenContainer {
  std::uint64_t separators;
  std::size_t opened_at;
};

// The nesting the scan has measured, fed the brackets and commas outside strings in order.
class ContainerScan {
 public:
  ContainerScan(OpenContainer* open, std::uint64_t max_depth, std::uint64_t max_entries)
      : open_(open), max_depth_(max_depth), max_entries_(max_entries) {}

  // False when the scan ends here: at an excess (in `excess`) or a stray closer.
  bool take(char c, std::size_t at, std::size_t last_filled) {
    switch (c) {
      case '{':
      case '[':
        open_[depth_++] = OpenContainer{0, at};
        if (depth_ > max_depth_) {
          excess = StructureExcess{StructureExcess::Kind::Depth, depth_};
          return false;
        }
        return true;
      case ',':
        if (depth_ > 0) open_[depth_ - 1].separators += 1;
        return true;
      default: {  // a closer
        if (depth_ == 0) return false;
        const OpenContainer closed = open_[--depth_];
        const bool holds_value = closed.separators > 0 || last_filled != closed.opened_at;
        const std::uint64_t entries = holds_value ? closed.separators + 1 : 0;
        if (entries > max_entries_) {
          excess = StructureExcess{StructureExcess::Kind::Entries, entries};
          return false;
        }
        return true;
      }
    }
  }

  std::optional<StructureExcess> excess;

 private:
  OpenContainer* open_;
  std::uint64_t max_depth_;
  std::uint64_t max_entries_;
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<StructureExcess> scan_structure(std::string_view input, std::uint64_t max_depth,
                                              std::uint64_t max_entries) {
  // The open containers live on the stack up to the usual depth bound (one past it is the
  // deepest the scan ever holds); a larger bound takes the heap.
  constexpr std::size_t kInline = 128;
  OpenContainer inline_open[kInline];
  std::vector<OpenContainer> heap_open;
  OpenContainer* open = inline_open;
  if (max_depth >= kInline) {
    heap_open.resize(static_cast<std::size_t>(max_depth) + 1);
    open = heap_open.data();
  }
  ContainerScan scan(open, max_depth, max_entries);

  bool in_string = false;  // inside a string body
  bool escaped = false;    // inside one, and the next byte is escaped
  // The position of the last byte before this chunk that is not a blank (every container's
  // opener is one, so it is set whenever a container is open).
  std::size_t last_filled = 0;
  const std::size_t n = input.size();
  for (std::size_t base = 0; base < n; base += kScanChunk) {
    // The last chunk is padded with blanks, which change nothing.
    char padded[kScanChunk];
    const char* p = input.data() + base;
    if (n - base < kScanChunk) {
      std::memset(padded, ' ', kScanChunk);
      std::memcpy(padded, p, n - base);
      p = padded;
    }
    const ScanMasks m = scan_masks(p);
    const std::uint64_t filled = ~m.blank;
    auto last_filled_before = [&](unsigned k) {
      const std::uint64_t below = filled & ((std::uint64_t{1} << k) - 1);
      return below ? base + 63 - static_cast<std::size_t>(std::countl_zero(below)) : last_filled;
    };
    if (m.backslash == 0 && !escaped) {
      const std::uint64_t strings = running_xor(m.quote) ^ (in_string ? ~std::uint64_t{0} : 0);
      in_string = (strings >> 63) != 0;
      for (std::uint64_t events = m.structural & ~strings; events != 0; events &= events - 1) {
        const unsigned k = static_cast<unsigned>(std::countr_zero(events));
        if (!scan.take(p[k], base + k, last_filled_before(k))) return scan.excess;
      }
    } else {
      for (unsigned k = 0; k < kScanChunk; ++k) {
        const char c = p[k];
        if (in_string) {
          if (escaped) escaped = false;
          else if (c == '\\') escaped = true;
          else if (c == '"') in_string = false;
        } else if (c == '"') {
          in_string = true;
        } else if ((m.structural >> k) & 1) {
          if (!scan.take(c, base + k, last_filled_before(k))) return scan.excess;
        }
      }
    }
    if (filled) last_filled = base + 63 - static_cast<std::size_t>(std::countl_zero(filled));
  }
  return std::nullopt;
}

}  // namespace tc::json
