// Short strings of the value model written into a BlockOutput in one store: member keys
// with their comma and colon, and string values (used by the compact and canonical tree
// writers, inside the JSON layer and the record writers only).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "json/writer.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tc::json {

// The first eight bytes of a std::string's text as a big-endian word, zeros past its end.
// A std::string always has sixteen bytes of storage at data() (its inline buffer, or a heap
// block of more than fifteen), so the load stays inside it; the bytes past the text are
// masked off.
inline std::uint64_t key_word(const std::string& key) {
  std::uint64_t w;
  std::memcpy(&w, key.data(), 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  const std::size_t n = key.size();
  if (n < 8) w &= (std::uint64_t{1} << (8 * n)) - 1;
  return __builtin_bswap64(w);
}

#if defined(__SSE2__)
// The bytes of sixteen that a JSON string escapes, as a bit mask.
inline unsigned escape_mask(__m128i v) {
  const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                     _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
  return static_cast<unsigned>(_mm_movemask_epi8(stops));
}
#endif

// `,"key":` (the comma unless first) in one store when the key is short and needs no
// escape (most keys), else piece by piece.
inline void write_key(BlockOutput& out, const std::string& key, bool first) {
#if defined(__SSE2__)
  const std::size_t n = key.size();
  if (n < 16) {
    // Sixteen bytes at data() are the string's own storage (see key_word).
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data()));
    if ((escape_mask(v) & ((1u << n) - 1)) == 0) {
      char* d = out.room(16 + 4);
      *d = ',';
      d += !first;
      *d = '"';
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 1), v);
      d[n + 1] = '"';
      d[n + 2] = ':';
      out.commit(d + n + 3);
      return;
    }
  }
#endif
  if (!first) out.push_back(',');
  out.quoted(key);
  out.push_back(':');
}

// A string value: one store when it is short and needs no escape, else the block
// output's quoting.
inline void write_string(BlockOutput& out, const std::string& text) {
#if defined(__SSE2__)
  const std::size_t n = text.size();
  if (n < 16) {
    // Sixteen bytes at data() are the string's own storage (see key_word).
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
    if ((escape_mask(v) & ((1u << n) - 1)) == 0) {
      char* d = out.room(16 + 2);
      *d = '"';
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 1), v);
      d[n + 1] = '"';
      out.commit(d + n + 2);
      return;
    }
  }
#endif
  out.quoted(text);
}

}  // namespace tc::json
