// Internals of the encoder shared by its source files.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scanner.hpp"
#include "tokenizer/cl100k.hpp"

namespace tc::tokenizer {

inline constexpr std::uint32_t kNoRank = 0xFFFFFFFFu;
inline constexpr std::uint32_t kMaxTokens = 0xFFFFF;  // ranks fit 20 bits in the join table

// Hash of a short byte string. Loads are whole words (overlapping at the ends), never a
// byte loop.
inline std::uint64_t hash_bytes(const unsigned char* p, std::size_t n) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xC2B2AE3D27D4EB4Full);
  std::uint64_t w;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&w, p + i, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 29;
    }
    std::memcpy(&w, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    w = lo | std::uint64_t(hi) << 32;
  } else if (n > 0) {
    w = p[0] | std::uint64_t(p[n / 2]) << 8 | std::uint64_t(p[n - 1]) << 16;
  } else {
    w = 0;
  }
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 32;
  h *= 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  return h;
}

using PieceSink = std::function<void(std::size_t, std::size_t)>;

// Equality of n bytes at p and q, inline for the short strings tokens are.
inline bool equal_bytes(const unsigned char* p, const unsigned char* q, std::size_t n) {
  if (n >= 8) {
    std::uint64_t x, y;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&x, p + i, 8);
      std::memcpy(&y, q + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, p + n - 8, 8);
    std::memcpy(&y, q + n - 8, 8);
    return x == y;
  }
  if (n >= 4) {
    std::uint32_t x, y, u, v;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, q, 4);
    std::memcpy(&u, p + n - 4, 4);
    std::memcpy(&v, q + n - 4, 4);
    return x == y && u == v;
  }
  return n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1]);
}

// Per-thread memory of recently encoded short pieces: natural text repeats its words, a
// piece that is one token costs a chain of dependent reads in the vocabulary and one that is
// not costs a whole merge. Two-way sets chosen by the piece's hash; an entry is used only when
// its bytes equal the piece's, so results are exactly the encoder's. A compact array of 16-bit
// tags (64 KB, it stays in cache) is read first: text that does not repeat (random words)
// mostly misses there, without touching the entries. Sets keep the newer entry first (a
// newer-first order measured faster on repetitive text than replacing the older entry in
// place). 4 MB per encoding thread.
//
// A piece goes in when it is missed a second time within kSeenSpan misses: a bit per hash in
// `seen` (16 KB, emptied every kSeenSpan misses) remembers the first. Text that does not
// repeat would otherwise stream every piece through the entries, evicting the tables the
// merge reads, for entries never used; a word of natural text is merged twice instead of once.
struct PieceCache {
  static constexpr std::size_t kEntries = 32768;
  static constexpr std::size_t kMaxBytes = 62;
  static constexpr std::size_t kMaxTokens = 16;
  struct alignas(64) Entry {  // two cache lines
    std::uint8_t len = 0;
    std::uint8_t count = 0;
    unsigned char bytes[kMaxBytes];
    std::uint32_t tokens[kMaxTokens];
  };
  static_assert(sizeof(Entry) == 128);
  const void* owner = nullptr;  // the encoder whose results these are
  std::unique_ptr<Entry[]> entries{new Entry[kEntries]};
  std::unique_ptr<std::uint16_t[]> tags{new std::uint16_t[kEntries]()};  // 0: empty
  static constexpr std::size_t kSeenWords = 2048, kSeenSpan = 16384;
  std::unique_ptr<std::uint64_t[]> seen{new std::uint64_t[kSeenWords]()};
  std::size_t missed = 0;  // since seen was last emptied

  // The first entry of the set of hash h (sets are two adjacent entries).
  static std::size_t set_of(std::uint64_t h) { return (h >> 20) & (kEntries - 2); }
  static std::uint16_t tag_of(std::uint64_t h) { return static_cast<std::uint16_t>(h >> 48) | 1; }
  void clear() {
    std::memset(tags.get(), 0, kEntries * sizeof(std::uint16_t));
    forget_seen();
  }
  void forget_seen() {
    std::memset(seen.get(), 0, kSeenWords * sizeof(std::uint64_t));
    missed = 0;
  }
  // Called for a piece the cache lacks: whether it goes in now (seen once already).
  bool admit(std::uint64_t h) {
    std::uint64_t& word = seen[(h >> 6) & (kSeenWords - 1)];
    const std::uint64_t bit = std::uint64_t{1} << (h & 63);
    const bool again = (word & bit) != 0;
    word |= bit;
    if (++missed == kSeenSpan) forget_seen();
    return again;
  }
};

struct Encoder::Impl {
  // A vocabulary slot packs, from the low bits: the rank (17 bits), the offset of the token's
  // bytes (20 bits), its length (8 bits) and 19 further bits of the hash, so a probe reads
  // the token's bytes without going through the offsets. 0: empty (no token is empty).
  using Slot = std::uint64_t;
  static constexpr unsigned kRankBits = 17, kOffsetBits = 20, kCheckShift = kRankBits + kOffsetBits;
  static Slot slot_check(std::uint64_t h, std::size_t n) { return (h >> 45) << 45 | std::uint64_t(n) << kCheckShift; }
  static constexpr std::size_t kShortPiece = 128;  // merge_long keeps its arrays on the stack
  // Long pieces are merged in windows of kWindow bytes whose last kMargin bytes the next
  // window merges again (merge_windows).
  static constexpr std::size_t kWindow = 4096, kMargin = 512;
  static constexpr std::uint64_t kNoJoin = ~std::uint64_t{0};

  const unsigned char* bytes = nullptr;  // token bytes in rank order
  std::vector<std::uint32_t> offsets;    // n + 1 offsets into bytes
  std::size_t max_len = 0;               // of a token
  std::vector<Slot> slots;               // bytes -> rank; open addressing, linear probing
  std::size_t mask = 0;
  // A blocked Bloom filter over the tokens' hashes (two bits of one word per token, about
  // 128 KB): a piece that is no token, the usual case for words of random characters, is
  // refused from cache without a miss in the slots.
  std::vector<std::uint64_t> token_filter;
  std::size_t token_filter_mask = 0;
  static std::uint64_t token_bits(std::uint64_t h) {
    return std::uint64_t{1} << ((h >> 32) & 63) | std::uint64_t{1} << ((h >> 38) & 63);
  }
  std::uint32_t byte_rank[256] = {};
  std::vector<std::uint32_t> pair_rank;  // two bytes (b0 << 8 | b1) -> rank or kNoRank
  // Ranks (a, b) -> the rank of the token whose bytes are a's followed by b's. Every part of
  // a piece during merging is a token, so joining two parts is one integer lookup here.
  // Slots hold a << 40 | b << 20 | joined; open addressing, linear probing.
  std::vector<std::uint64_t> joins;
  std::size_t join_mask = 0;
  // A blocked Bloom filter over the pairs of the join table (two bits of one word per pair,
  // 8 to 16 bits per pair): most pairs of a piece join nothing, and this small array answers
  // them from cache where the join table (megabytes) would cost a miss each.
  std::vector<std::uint64_t> join_filter;
  std::size_t filter_mask = 0;
  // Per token: bit 0 when it is the left part of some join, bit 1 the right part (100 KB);
  // one more entry, 0, for no_token.
  std::vector<std::uint8_t> join_sides;
  std::uint32_t no_token = 0;  // the token count: an id past every token, that joins nothing
  static std::uint64_t filter_bits(std::uint64_t h) {
    return std::uint64_t{1} << (h >> 58) | std::uint64_t{1} << ((h >> 52) & 63);
  }
  std::size_t filter_word(std::uint64_t h) const { return (h >> 24) & filter_mask; }
  CharClasses classes;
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
  // The rank of the n bytes at p (h: their hash_bytes), or kNoRank.
  std::uint32_t lookup(const unsigned char* p, std::size_t n, std::uint64_t h) const;
  std::uint32_t lookup(const unsigned char* p, std::size_t n) const { return lookup(p, n, hash_bytes(p, n)); }

  static std::uint64_t join_hash(std::uint32_t a, std::uint32_t b) {
    std::uint64_t h = (std::uint64_t(a) << 20 | b) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 31);
  }
  // The rank of a's and b's bytes joined, or kNoRank; a and b are tokens or no_token.
  std::uint32_t join(std::uint32_t a, std::uint32_t b) const {
    if (!(join_sides[a] & 1) || !(join_sides[b] & 2)) return kNoRank;
    return probe_join(a, b, join_hash(a, b));
  }
  // The same for the short-piece merge: the sides and the filter word are read at once and
  // decided by one branch. Which pairs of random words pass them follows no pattern a branch
  // predictor could learn (the tree merge of long pieces, whose pairs mostly pass, measured
  // slower this way).
  std::uint32_t join_short(std::uint32_t a, std::uint32_t b) const {
    const std::uint64_t h = join_hash(a, b), bits = filter_bits(h);
    const bool sides = (join_sides[a] & (join_sides[b] >> 1) & 1) != 0;
    if (!(sides & ((join_filter[filter_word(h)] & bits) == bits))) return kNoRank;
    return probe_table(a, b, h);
  }
  std::uint32_t probe_join(std::uint32_t a, std::uint32_t b, std::uint64_t h) const {
    const std::uint64_t bits = filter_bits(h);
    if ((join_filter[filter_word(h)] & bits) != bits) return kNoRank;
    return probe_table(a, b, h);
  }
  std::uint32_t probe_table(std::uint32_t a, std::uint32_t b, std::uint64_t h) const {
    const std::uint64_t key = std::uint64_t(a) << 20 | b;
    for (std::size_t i = h & join_mask;; i = (i + 1) & join_mask) {
      const std::uint64_t s = joins[i];
      if (s == kNoJoin) return kNoRank;
      if ((s >> 20) == key) return static_cast<std::uint32_t>(s & 0xFFFFF);
    }
  }

  // Appends the tokens of one piece: one or two bytes straight from the tables, a short piece
  // from the cache when it has it (one or two entries read, where the vocabulary costs a
  // chain of dependent reads), everything else through encode_piece_slow.
  void encode_piece(const unsigned char* p, std::size_t n, std::vector<Token>& out, PieceCache& cache) const {
    if (n == 1) {
      out.push_back(byte_rank[p[0]]);
      return;
    }
    if (n == 2) {  // a token of two bytes, or the two bytes
      const std::uint32_t r = pair_rank[std::size_t(p[0]) << 8 | p[1]];
      if (r != kNoRank) {
        out.push_back(r);
      } else {
        out.push_back(byte_rank[p[0]]);
        out.push_back(byte_rank[p[1]]);
      }
      return;
    }
    const std::uint64_t h = hash_bytes(p, n);
    if (n <= PieceCache::kMaxBytes) {
      const std::size_t set = PieceCache::set_of(h);
      const std::uint16_t tag = PieceCache::tag_of(h);
      for (std::size_t way = set; way < set + 2; ++way) {
        if (cache.tags[way] != tag) continue;
        const PieceCache::Entry& e = cache.entries[way];
        if (e.len == n && equal_bytes(e.bytes, p, n)) {
          if (e.count == 1)
            out.push_back(e.tokens[0]);
          else
            out.insert(out.end(), e.tokens, e.tokens + e.count);
          return;
        }
      }
    }
    encode_piece_slow(p, n, h, out, cache);
  }
  // Everything after a miss in the cache stays out of line: encode_piece is inlined into the
  // scan, and text that repeats (nearly all hits) measured slower with any more code there.
  void encode_piece_slow(const unsigned char* p, std::size_t n, std::uint64_t h, std::vector<Token>& out,
                         PieceCache& cache) const;
  void merge_short(const unsigned char* p, std::size_t n, std::vector<Token>& out) const;
  template <std::size_t W>
  void merge_short_in(const unsigned char* p, std::size_t n, std::vector<Token>& out) const;
  void merge_long(const unsigned char* p, std::size_t n, std::vector<Token>& out) const;
  // The whole piece in one tree (any length).
  void merge_whole(const unsigned char* p, std::size_t n, std::vector<Token>& out) const;
  template <class Key>
  void merge_tree(const unsigned char* p, std::size_t n, std::vector<Token>& out, std::uint32_t* links,
                  Key* nodes) const;
  void merge_windows(const unsigned char* p, std::size_t n, std::vector<Token>& out, std::size_t window,
                     std::size_t margin) const;
  bool stays_apart(std::uint32_t a, std::uint32_t b) const;

  bool compile_regex() const;
  // Calls sink(begin, end) for each piece; false when PCRE2 fails to match.
  bool split_pcre2(std::string_view text, const PieceSink& sink) const;
};

}  // namespace tc::tokenizer
