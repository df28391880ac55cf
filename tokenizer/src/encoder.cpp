// The cl100k_base encoder: vocabulary loading from the embedded table, the rank hash table,
// the byte-pair merge and the PCRE2 pre-split.
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <queue>

#include "embedded_table.hpp"
#include "encoder_impl.hpp"
#include "tokenizer/cl100k.hpp"
#include "tokenizer/unicode_tables.hpp"

namespace tc::tokenizer {

namespace {

// White_Space: the characters `\s` stands for in the cl100k_base pattern (PCRE2's own \s
// would also take U+180E).
constexpr const char* kWhiteSpace =
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

template <std::size_t N>
std::string class_text(const unicode::CodePointRange (&ranges)[N]) {
  std::string out;
  char buf[40];
  for (const auto& r : ranges) {
    if (r.first == r.last)
      std::snprintf(buf, sizeof buf, "\\x{%X}", unsigned(r.first));
    else
      std::snprintf(buf, sizeof buf, "\\x{%X}-\\x{%X}", unsigned(r.first), unsigned(r.last));
    out += buf;
  }
  return out;
}

// The cl100k_base pre-split pattern
//   (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*
//   |\s*[\r\n]+|\s+(?!\S)|\s+
// with \p{L} and \p{N} spelled out from the Unicode 16.0 tables (the library's PCRE2 may
// carry older ones) and \s as White_Space.
std::string cl100k_pattern() {
  const std::string l = class_text(unicode::kLetters), n = class_text(unicode::kNumbers);
  const std::string ws = kWhiteSpace;
  return "(?i:'s|'t|'re|'ve|'m|'ll|'d)"
         "|[^\\r\\n" + l + n + "]?[" + l + "]+"
         "|[" + n + "]{1,3}"
         "| ?[^" + ws + l + n + "]+[\\r\\n]*"
         "|[" + ws + "]*[\\r\\n]+"
         "|[" + ws + "]+(?![^" + ws + "])"
         "|[" + ws + "]+";
}

std::uint32_t read_u32(const unsigned char* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

// Per-thread PCRE2 match state (the match data and a JIT stack large enough for long runs).
struct Pcre2Thread {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;
  Pcre2Thread() {
    data = pcre2_match_data_create(1, nullptr);
    context = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(32 * 1024, 64 * 1024 * 1024, nullptr);
    if (context) {
      // Backtracking over a long whitespace run is linear but counts against the limits.
      pcre2_set_match_limit(context, 0xFFFFFFFFu);
      pcre2_set_depth_limit(context, 0xFFFFFFFFu);
      if (stack) pcre2_jit_stack_assign(context, nullptr, stack);
    }
  }
  ~Pcre2Thread() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
  }
};

}  // namespace

Encoder::Impl::~Impl() { pcre2_code_free(regex); }

std::string Encoder::Impl::load(std::span<const unsigned char> table) {
  static constexpr unsigned char kMagic[8] = {'T', 'C', 'B', 'P', 'E', 0, 0, 1};
  if (table.size() < 16 || std::memcmp(table.data(), kMagic, 8) != 0)
    return "the embedded table has no valid header";
  const std::uint32_t n = read_u32(table.data() + 8);
  const std::uint32_t total = read_u32(table.data() + 12);
  if (n < 256 || n > kMaxTokens) return "the embedded table holds " + std::to_string(n) + " tokens";
  if (table.size() - 16 < std::size_t(n) + total) return "the embedded table is truncated";
  const unsigned char* lengths = table.data() + 16;
  bytes = lengths + n;
  offsets.resize(std::size_t(n) + 1);
  std::uint64_t at = 0;
  for (std::uint32_t r = 0; r < n; ++r) {
    offsets[r] = static_cast<std::uint32_t>(at);
    if (lengths[r] == 0) return "token " + std::to_string(r) + " is empty";
    at += lengths[r];
  }
  if (at != total) return "the token lengths do not add up to the table size";
  offsets[n] = total;

  for (std::uint32_t r = 0; r < n; ++r) max_len = std::max<std::size_t>(max_len, token_len(r));
  if (max_len > 255) return "a token is longer than 255 bytes";

  std::size_t cap = 1;
  while (cap < std::size_t(n) * 2 + 2) cap <<= 1;
  if (n > (1u << kRankBits) || total > (1u << kOffsetBits)) return "the embedded table is too large";
  slots.assign(cap, 0);
  mask = cap - 1;
  token_filter.assign(std::bit_ceil(std::size_t{n}) / 8, 0);
  token_filter_mask = token_filter.size() - 1;
  for (std::uint32_t r = 0; r < n; ++r) {
    const unsigned char* p = bytes + offsets[r];
    const std::size_t len = token_len(r);
    if (lookup(p, len) != kNoRank) return "token " + std::to_string(r) + " repeats an earlier one";
    const std::uint64_t h = hash_bytes(p, len);
    std::size_t i = h & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slot_check(h, len) | Slot{offsets[r]} << kRankBits | r;
    token_filter[(h >> 20) & token_filter_mask] |= token_bits(h);
  }
  for (int b = 0; b < 256; ++b) {
    const unsigned char c = static_cast<unsigned char>(b);
    byte_rank[b] = lookup(&c, 1);
    if (byte_rank[b] == kNoRank) return "the vocabulary lacks the single byte " + std::to_string(b);
  }
  pair_rank.assign(65536, kNoRank);
  for (std::uint32_t r = 0; r < n; ++r)
    if (token_len(r) == 2) pair_rank[std::size_t(bytes[offsets[r]]) << 8 | bytes[offsets[r] + 1]] = r;

  // Every split of every token into two tokens, in a table at most half full.
  std::vector<std::uint64_t> found;
  for (std::uint32_t r = 0; r < n; ++r) {
    const unsigned char* p = bytes + offsets[r];
    const std::size_t len = token_len(r);
    for (std::size_t k = 1; k < len; ++k) {
      const std::uint32_t a = lookup(p, k);
      if (a == kNoRank) continue;
      const std::uint32_t b = lookup(p + k, len - k);
      if (b != kNoRank) found.push_back(std::uint64_t(a) << 40 | std::uint64_t(b) << 20 | r);
    }
  }
  cap = 1;
  while (cap < found.size() * 2) cap <<= 1;
  joins.assign(cap, kNoJoin);
  join_mask = cap - 1;
  join_filter.assign(std::max<std::size_t>(1, std::bit_ceil(found.size()) / 8), 0);
  filter_mask = join_filter.size() - 1;
  join_sides.assign(std::size_t(n) + 1, 0);  // no_token joins nothing
  no_token = n;
  for (const std::uint64_t j : found) {
    const std::uint64_t h = join_hash(static_cast<std::uint32_t>(j >> 40), static_cast<std::uint32_t>(j >> 20) & 0xFFFFF);
    std::size_t i = h & join_mask;
    while (joins[i] != kNoJoin) i = (i + 1) & join_mask;
    joins[i] = j;
    join_filter[filter_word(h)] |= filter_bits(h);
    join_sides[j >> 40] |= 1;
    join_sides[(j >> 20) & 0xFFFFF] |= 2;
  }
  return {};
}

std::uint32_t Encoder::Impl::lookup(const unsigned char* p, std::size_t n, std::uint64_t h) const {
  if (n > max_len) return kNoRank;
  const std::uint64_t bits = token_bits(h);
  if ((token_filter[(h >> 20) & token_filter_mask] & bits) != bits) return kNoRank;
  const Slot check = slot_check(h, n);
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot s = slots[i];
    if (s == 0) return kNoRank;
    if ((s >> kCheckShift << kCheckShift) == check &&
        equal_bytes(bytes + ((s >> kRankBits) & ((1u << kOffsetBits) - 1)), p, n))
      return static_cast<std::uint32_t>(s & ((1u << kRankBits) - 1));
  }
}

// Byte-pair merge of one piece: repeatedly merge the adjacent pair whose concatenation has
// the lowest rank, the leftmost one among equals, until no adjacent pair is a token.
namespace {

// The calling thread's cache, emptied when it last served another encoder.
PieceCache& piece_cache(const void* owner) {
  static thread_local PieceCache cache;
  if (cache.owner != owner) {
    cache.clear();
    cache.owner = owner;
  }
  return cache;
}

}  // namespace

void Encoder::Impl::encode_piece_slow(const unsigned char* p, std::size_t n, std::uint64_t h,
                                      std::vector<Token>& out, PieceCache& cache) const {
  if (n > PieceCache::kMaxBytes) {
    const std::uint32_t whole = lookup(p, n, h);
    if (whole != kNoRank)
      out.push_back(whole);
    else
      merge_long(p, n, out);
    return;
  }
  // A short piece the cache did not have: the vocabulary, else a merge; then, when admitted,
  // into the cache in front of its set. That reads and writes the set's two entries; the
  // entries (4 MB) are rarely in cache by then, so they are asked for first and arrive while
  // the piece is looked up and merged.
  const bool keep = cache.admit(h);
  if (keep) {
    const char* const lines = reinterpret_cast<const char*>(&cache.entries[PieceCache::set_of(h)]);
    for (std::size_t at = 0; at < 2 * sizeof(PieceCache::Entry); at += 64) __builtin_prefetch(lines + at, 1);
  }
  const std::size_t mark = out.size();
  const std::uint32_t whole = lookup(p, n, h);
  if (whole != kNoRank)
    out.push_back(whole);
  else
    merge_short(p, n, out);
  const std::size_t count = out.size() - mark;
  if (keep && count <= PieceCache::kMaxTokens) {
    const std::size_t set = PieceCache::set_of(h);
    cache.entries[set + 1] = cache.entries[set];
    cache.tags[set + 1] = cache.tags[set];
    cache.tags[set] = PieceCache::tag_of(h);
    PieceCache::Entry& e = cache.entries[set];
    e.len = static_cast<std::uint8_t>(n);
    e.count = static_cast<std::uint8_t>(count);
    std::memcpy(e.bytes, p, n);
    std::memcpy(e.tokens, out.data() + mark, count * sizeof(std::uint32_t));
  }
}

// Short pieces: per position the part's rank, the key of the pair it starts ((rank of the
// two parts joined) << 8 | position, or none) and links to its neighbours, in small arrays
// whose first and last entries stand for the edges of the piece (a part that joins nothing,
// so no merge needs a test for an edge). A merge takes the lowest key of a fixed number of
// them (16, 32 or 64, by the piece's length; the compiler unrolls it into vector minima
// without a branch): a removed part's key is none, so it is never taken, and equal ranks go
// to the leftmost position. Nothing shifts.
template <std::size_t W>
void Encoder::Impl::merge_short_in(const unsigned char* p, std::size_t n, std::vector<Token>& out) const {
  static_assert(W + 2 <= 256, "positions fit 8 bits");
  static_assert(PieceCache::kMaxBytes <= 64, "every short piece fits the widest arrays");
  assert(n >= 2 && n <= W && "the piece fits the arrays and the keys scanned");
  // Keys are signed: ranks take 20 bits, so a key is below 2^28 and none is the largest.
  constexpr std::int32_t kNone = 0x7FFFFFFF;
  static constexpr auto kSteps = [] {
    std::array<std::array<std::uint8_t, W + 2>, 2> t{};
    for (std::size_t i = 0; i < W + 2; ++i) {
      t[0][i] = static_cast<std::uint8_t>(i + 1);
      t[1][i] = static_cast<std::uint8_t>(i == 0 ? 0 : i - 1);
    }
    return t;
  }();
  // Position i + 1 holds byte i; 0 and n + 1 are the edges.
  std::uint32_t part[W + 2];
  std::int32_t key[W + 2];
  std::uint8_t next[W + 2], prev[W + 2];
  std::memcpy(next, kSteps[0].data(), W + 2);
  std::memcpy(prev, kSteps[1].data(), W + 2);
  const auto key_of = [](std::uint32_t rank, std::size_t at) {
    return rank == kNoRank ? kNone : static_cast<std::int32_t>(rank << 8 | static_cast<std::uint32_t>(at));
  };
  part[0] = part[n + 1] = no_token;
  key[0] = kNone;
  for (std::size_t i = 1; i <= n; ++i) part[i] = byte_rank[p[i - 1]];
  for (std::size_t i = 1; i < n; ++i) key[i] = key_of(pair_rank[std::size_t(p[i - 1]) << 8 | p[i]], i);
  for (std::size_t i = n; i < W + 2; ++i) key[i] = kNone;
  std::size_t parts = n;
  for (;;) {
    std::int32_t low = kNone;
    for (std::size_t k = 1; k <= W; ++k) low = std::min(low, key[k]);
    if (low == kNone) break;
    // The part at `at` absorbs the next one.
    const std::size_t at = static_cast<std::uint32_t>(low) & 0xFF, j = next[at];
    const std::uint32_t r = static_cast<std::uint32_t>(low) >> 8;
    part[at] = r;
    key[j] = kNone;
    next[at] = next[j];
    prev[next[at]] = static_cast<std::uint8_t>(at);
    --parts;
    key[at] = key_of(join_short(r, part[next[at]]), at);
    const std::size_t h = prev[at];
    key[h] = key_of(join_short(part[h], r), h);
    key[0] = kNone;  // the left edge's key, should h be it
  }
  const std::size_t mark = out.size();
  out.resize(mark + parts);
  Token* to = out.data() + mark;
  for (std::size_t i = 1; i <= n; i = next[i]) *to++ = part[i];
}

void Encoder::Impl::merge_short(const unsigned char* p, std::size_t n, std::vector<Token>& out) const {
  if (n <= 16)
    merge_short_in<16>(p, n, out);
  else if (n <= 32)
    merge_short_in<32>(p, n, out);
  else
    merge_short_in<64>(p, n, out);
}

namespace {

// A tournament tree over the positions of a piece: leaf k holds the key (rank, position) of
// the pair that starts at position k, or all ones when none does; every inner node holds
// the lower of its two children, so the root is the leftmost lowest pair. A change walks up
// from its leaf and stops where a node keeps its value. Keys are 32 bits for windows of up
// to 4096 positions (ranks take 20 bits), 64 bits beyond.
template <class Key>
class PairTree {
 public:
  static constexpr Key kNone = ~Key{0};
  static constexpr unsigned kPosBits = sizeof(Key) == 4 ? 12 : 32;
  static constexpr std::size_t kMaxPositions = std::size_t{1} << kPosBits;
  static Key key(std::uint32_t rank, std::uint32_t pos) { return Key(rank) << kPosBits | pos; }
  static std::uint32_t rank_of(Key k) { return static_cast<std::uint32_t>(k >> kPosBits); }
  static std::uint32_t pos_of(Key k) { return static_cast<std::uint32_t>(k & (kMaxPositions - 1)); }

  // Room for a tree over n positions: 2 * leaves(n) keys.
  static std::size_t leaves(std::size_t n) { return std::bit_ceil(std::max<std::size_t>(n, 1)); }

  // Takes leaves[0, n) as set by leaf() (the rest none) and builds the inner nodes.
  PairTree(Key* nodes, std::size_t n) : t_(nodes), size_(leaves(n)) {
    std::fill(t_ + size_ + n, t_ + 2 * size_, kNone);
  }
  Key& leaf(std::size_t pos) { return t_[size_ + pos]; }
  void build() {
    for (std::size_t k = size_ - 1; k >= 1; --k) t_[k] = std::min(t_[2 * k], t_[2 * k + 1]);
  }
  Key top() const { return t_[1]; }
  // The new value of each node is carried up in a register: only the sibling is read, so
  // no level waits for the store of the level below.
  void set(std::size_t pos, Key key) {
    std::size_t k = size_ + pos;
    t_[k] = key;
    for (; k > 1; k >>= 1) {
      key = std::min(key, t_[k ^ 1]);
      if (t_[k >> 1] == key) break;
      t_[k >> 1] = key;
    }
  }

 private:
  Key* t_;
  std::size_t size_;
};

}  // namespace

// The merge proper: parts in a linked list named by their first byte, the pairs in a
// PairTree, so each merge costs O(log n) and the leftmost lowest pair is always the one
// taken. `links` holds 3 * n values, `nodes` 2 * PairTree<Key>::leaves(n) keys.
template <class Key>
void Encoder::Impl::merge_tree(const unsigned char* p, std::size_t n, std::vector<Token>& out,
                               std::uint32_t* links, Key* nodes) const {
  using Tree = PairTree<Key>;
  assert(n >= 1 && n <= Tree::kMaxPositions && "a piece fits the tree's position bits");
  std::uint32_t* next = links;
  std::uint32_t* prev = links + n;
  std::uint32_t* part = links + 2 * n;
  const std::uint32_t end = static_cast<std::uint32_t>(n);
  Tree tree(nodes, n);
  for (std::uint32_t i = 0; i < end; ++i) {
    next[i] = i + 1;
    prev[i] = i == 0 ? end : i - 1;
    part[i] = byte_rank[p[i]];
    const std::uint32_t r = i + 1 < end ? pair_rank[std::size_t(p[i]) << 8 | p[i + 1]] : kNoRank;
    tree.leaf(i) = r == kNoRank ? Tree::kNone : Tree::key(r, i);
  }
  tree.build();
  for (Key top = tree.top(); top != Tree::kNone; top = tree.top()) {
    const std::uint32_t r = Tree::rank_of(top), i = Tree::pos_of(top);
    // Part i absorbs part j.
    const std::uint32_t j = next[i];
    tree.set(j, Tree::kNone);
    part[i] = r;
    next[i] = next[j];
    if (next[j] != end) prev[next[j]] = i;
    const std::uint32_t right = next[i] == end ? kNoRank : join(r, part[next[i]]);
    tree.set(i, right == kNoRank ? Tree::kNone : Tree::key(right, i));
    if (const std::uint32_t h = prev[i]; h != end) {
      const std::uint32_t left = join(part[h], r);
      tree.set(h, left == kNoRank ? Tree::kNone : Tree::key(left, h));
    }
  }
  for (std::uint32_t i = 0; i != end; i = next[i]) out.push_back(part[i]);
}

void Encoder::Impl::merge_whole(const unsigned char* p, std::size_t n, std::vector<Token>& out) const {
  if (n <= PairTree<std::uint32_t>::kMaxPositions) {
    std::vector<std::uint32_t> links(3 * n), nodes(2 * PairTree<std::uint32_t>::leaves(n));
    merge_tree(p, n, out, links.data(), nodes.data());
  } else {
    std::vector<std::uint32_t> links(3 * n);
    std::vector<std::uint64_t> nodes(2 * PairTree<std::uint64_t>::leaves(n));
    merge_tree(p, n, out, links.data(), nodes.data());
  }
}

// Pieces up to kShortPiece bytes: one tree with its arrays on the stack. Longer ones go
// through merge_windows.
void Encoder::Impl::merge_long(const unsigned char* p, std::size_t n, std::vector<Token>& out) const {
  if (n <= kShortPiece) {
    std::uint32_t links[3 * kShortPiece], nodes[2 * kShortPiece];
    merge_tree(p, n, out, links, nodes);
  } else {
    merge_windows(p, n, out, kWindow, kMargin);
  }
}

// Whether a and b, side by side, are what the merge makes of their bytes together. A
// sequence of tokens is the merge of its bytes exactly when every adjacent pair in it is:
// the merges inside each token then run as they would alone and the pair across any two
// neighbours always has a lower pair beside it, so it is never taken.
bool Encoder::Impl::stays_apart(std::uint32_t a, std::uint32_t b) const {
  if (join(a, b) != kNoRank) return false;
  const std::size_t la = token_len(a), lb = token_len(b);
  unsigned char both[2 * 255];
  std::memcpy(both, bytes + offsets[a], la);
  std::memcpy(both + la, bytes + offsets[b], lb);
  std::uint32_t links[3 * 2 * 255], nodes[2 * 512];
  std::vector<Token> got;
  got.reserve(la + lb);
  merge_tree(both, la + lb, got, links, nodes);
  return got.size() == 2 && got[0] == a && got[1] == b;
}

// The merge of a long piece in windows of `window` bytes, in linear time. The merge of a
// window that starts where a token of the piece's merge starts agrees with the piece's merge
// except near the window's end, where the bytes that follow would have taken part: each
// window keeps its tokens that end `margin` bytes or more before its end (at least one), and
// the next window starts after them. Tokens within one window's merge always pass
// stays_apart; the pair across each seam is checked, and should one fail (a merge that
// reached back further than the margin) the whole piece is merged in one tree instead, so
// the ids are exactly the piece's merge in every case.
void Encoder::Impl::merge_windows(const unsigned char* p, std::size_t n, std::vector<Token>& out,
                                  std::size_t window, std::size_t margin) const {
  const std::size_t mark = out.size();
  const std::size_t w = std::min(window, n);
  assert(w <= PairTree<std::uint32_t>::kMaxPositions && "a window fits 32-bit tree keys");
  std::vector<std::uint32_t> links(3 * w), nodes(2 * PairTree<std::uint32_t>::leaves(w));
  std::vector<Token> got;
  got.reserve(w);
  for (std::size_t start = 0; start < n;) {
    const std::size_t len = std::min(w, n - start);
    got.clear();
    merge_tree(p + start, len, got, links.data(), nodes.data());
    std::size_t take = got.size(), used = len;
    if (start + len < n) {
      used = token_len(got[0]);
      for (take = 1; take < got.size(); ++take) {
        const std::size_t end = used + token_len(got[take]);
        if (end + margin > len) break;
        used = end;
      }
    }
    if (out.size() > mark && !stays_apart(out.back(), got[0])) {
      out.resize(mark);
      merge_whole(p, n, out);
      return;
    }
    out.insert(out.end(), got.begin(), got.begin() + static_cast<std::ptrdiff_t>(take));
    start += used;
  }
}

bool Encoder::Impl::compile_regex() const {
  std::call_once(regex_once, [this] {
    const std::string pattern = cl100k_pattern();
    int code = 0;
    PCRE2_SIZE offset = 0;
    regex = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
    // Without JIT (a system that forbids executable memory) the interpreter serves.
    if (regex) pcre2_jit_compile(regex, PCRE2_JIT_COMPLETE);
  });
  return regex != nullptr;
}

bool Encoder::Impl::split_pcre2(std::string_view text, const PieceSink& sink) const {
  static thread_local Pcre2Thread state;
  if (!state.data || !state.context || !compile_regex()) return false;
  const auto* s = reinterpret_cast<PCRE2_SPTR>(text.data());
  const std::size_t len = text.size();
  std::size_t at = 0;
  while (at < len) {
    const int rc = pcre2_match(regex, s, len, at, PCRE2_NO_UTF_CHECK, state.data, state.context);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return false;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(state.data);
    const std::size_t b = ov[0], e = ov[1];
    if (e <= b) {  // the pattern has no empty alternative; step over one character regardless
      at = b + 1;
      while (at < len && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
      continue;
    }
    sink(b, e);
    at = e;
  }
  return true;
}

Encoder::Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Encoder::~Encoder() = default;

// The scan checks the UTF-8 as it splits: no pass over the text of its own. Should it stop at
// a malformed byte, the tokens of the pieces before it are taken back.
bool Encoder::encode_ordinary(std::string_view text, std::vector<Token>& out, std::size_t* invalid_at) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  PieceCache& cache = piece_cache(impl_.get());
  const std::size_t mark = out.size();
  const std::size_t scanned = scan_pieces(impl_->classes, p, text.size(), [&](std::size_t b, std::size_t e) {
    impl_->encode_piece(p + b, e - b, out, cache);
  });
  if (scanned == text.size()) return true;
  out.resize(mark);
  if (invalid_at) *invalid_at = scanned;
  return false;
}

bool Encoder::encode_ordinary_with(std::string_view text, Splitter splitter, std::vector<Token>& out) const {
  if (splitter == Splitter::scanner) return encode_ordinary(text, out);
  if (first_invalid_utf8(text)) return false;
  const std::size_t mark = out.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  PieceCache& cache = piece_cache(impl_.get());
  if (!impl_->split_pcre2(text, [&](std::size_t b, std::size_t e) { impl_->encode_piece(p + b, e - b, out, cache); })) {
    out.resize(mark);
    return false;
  }
  return true;
}

std::optional<std::size_t> Encoder::count_ordinary(std::string_view text) const {
  // Counting is the frequent call: the ids go to a per-thread buffer reused across calls.
  static thread_local std::vector<Token> tokens;
  tokens.clear();
  if (tokens.capacity() > (std::size_t{1} << 20)) tokens.shrink_to_fit();
  if (!encode_ordinary(text, tokens)) return std::nullopt;
  return tokens.size();
}

bool Encoder::split(std::string_view text, Splitter splitter, std::vector<std::pair<std::size_t, std::size_t>>& pieces) const {
  if (first_invalid_utf8(text)) return false;
  auto sink = [&](std::size_t b, std::size_t e) { pieces.emplace_back(b, e); };
  if (splitter == Splitter::pcre2) return impl_->split_pcre2(text, sink);
  scan_pieces(impl_->classes, reinterpret_cast<const unsigned char*>(text.data()), text.size(), sink);
  return true;
}

std::string_view Encoder::token_bytes(Token token) const {
  if (token < ordinary_token_count()) return impl_->token(token);
  for (const auto& s : kCl100kSpecialTokens)
    if (s.id == token) return s.text;
  return {};
}

bool Encoder::decode(std::span<const Token> tokens, std::string& out) const {
  std::size_t size = 0;
  for (Token t : tokens) {
    const std::string_view b = token_bytes(t);
    if (b.empty()) return false;
    size += b.size();
  }
  out.reserve(out.size() + size);
  for (Token t : tokens) out += token_bytes(t);
  return true;
}

std::optional<Token> Encoder::rank_of(std::string_view bytes) const {
  if (bytes.empty()) return std::nullopt;
  const std::uint32_t r = impl_->lookup(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (r == kNoRank) return std::nullopt;
  return r;
}

void Encoder::merge_bytes(std::string_view text, std::vector<Token>& out, std::size_t window,
                          std::size_t margin) const {
  if (text.empty()) return;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  if (window == 0) {
    window = Impl::kWindow;
    margin = Impl::kMargin;
  }
  if (window >= text.size() || window > Impl::kWindow)
    impl_->merge_whole(p, text.size(), out);
  else
    impl_->merge_windows(p, text.size(), out, window, margin);
}

std::size_t Encoder::ordinary_token_count() const { return impl_->offsets.size() - 1; }

LoadResult load_cl100k() {
  static const LoadResult loaded = [] {
    auto impl = std::make_unique<Encoder::Impl>();
    std::string error = impl->load(embedded_cl100k_table());
    if (!error.empty()) return LoadResult{nullptr, std::move(error)};
    return LoadResult{std::make_shared<const Encoder>(std::move(impl)), {}};
  }();
  return loaded;
}

}  // namespace tc::tokenizer
