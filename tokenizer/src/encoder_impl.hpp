// Internals of the encoder shared by its source files.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/cl100k.hpp"

namespace tc::tokenizer {

inline constexpr std::uint32_t kNoRank = 0xFFFFFFFFu;

inline std::uint64_t hash_bytes(const unsigned char* p, std::size_t n) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xC2B2AE3D27D4EB4Full);
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  }
  h ^= h >> 32;
  h *= 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  return h;
}

using PieceSink = std::function<void(std::size_t, std::size_t)>;

struct Encoder::Impl {
  struct Slot {
    std::uint32_t tag;   // high half of the hash
    std::uint32_t rank;  // kNoRank: empty
  };
  static constexpr std::size_t kShortPiece = 256;

  const unsigned char* bytes = nullptr;  // token bytes in rank order
  std::vector<std::uint32_t> offsets;    // n + 1 offsets into bytes
  std::vector<Slot> slots;               // open addressing, linear probing
  std::size_t mask = 0;
  std::uint32_t byte_rank[256] = {};
  mutable std::once_flag regex_once;
  mutable pcre2_code* regex = nullptr;  // compiled on first use

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl();

  // Reads the table and builds the lookups; an empty string on success, else the reason.
  std::string load(std::span<const unsigned char> table);

  std::size_t token_len(std::uint32_t r) const { return offsets[r + 1] - offsets[r]; }
  std::string_view token(std::uint32_t r) const {
    return {reinterpret_cast<const char*>(bytes + offsets[r]), token_len(r)};
  }
  std::uint32_t lookup(const unsigned char* p, std::size_t n) const;

  void merge_piece(const unsigned char* p, std::size_t n, std::vector<Token>& out) const;
  void merge_short(const unsigned char* p, std::size_t n, std::vector<Token>& out) const;
  void merge_long(const unsigned char* p, std::size_t n, std::vector<Token>& out) const;

  bool compile_regex() const;
  // Calls sink(begin, end) for each piece; false when PCRE2 fails to match.
  bool split_pcre2(std::string_view text, const PieceSink& sink) const;
};

}  // namespace tc::tokenizer
