// The cl100k_base encoder: vocabulary loading from the embedded table, the rank hash table,
// the byte-pair merge and the PCRE2 pre-split.
#include <algorithm>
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
  for (std::uint32_t r = 0; r < n; ++r) {
    const unsigned char* p = bytes + offsets[r];
    const std::size_t len = token_len(r);
    if (lookup(p, len) != kNoRank) return "token " + std::to_string(r) + " repeats an earlier one";
    const std::uint64_t h = hash_bytes(p, len);
    std::size_t i = h & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slot_check(h, len) | Slot{offsets[r]} << kRankBits | r;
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
  for (const std::uint64_t j : found) {
    std::size_t i = join_hash(static_cast<std::uint32_t>(j >> 40), static_cast<std::uint32_t>(j >> 20) & 0xFFFFF) & join_mask;
    while (joins[i] != kNoJoin) i = (i + 1) & join_mask;
    joins[i] = j;
  }
  return {};
}

std::uint32_t Encoder::Impl::lookup(const unsigned char* p, std::size_t n, std::uint64_t h) const {
  if (n > max_len) return kNoRank;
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
    for (std::size_t i = 0; i < PieceCache::kEntries; ++i) cache.entries[i].len = 0;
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
  // A short piece the cache did not have: the vocabulary, else a merge; then into the cache,
  // in front of its set.
  const std::size_t mark = out.size();
  const std::uint32_t whole = lookup(p, n, h);
  if (whole != kNoRank)
    out.push_back(whole);
  else
    merge_short(p, n, out);
  const std::size_t count = out.size() - mark;
  if (count <= PieceCache::kMaxTokens) {
    PieceCache::Entry* set = cache.set_of(h);
    set[1] = set[0];
    PieceCache::Entry& e = set[0];
    e.len = static_cast<std::uint8_t>(n);
    e.count = static_cast<std::uint8_t>(count);
    std::memcpy(e.bytes, p, n);
    std::memcpy(e.tokens, out.data() + mark, count * sizeof(std::uint32_t));
  }
}

// Short pieces: the parts' ranks, their starts and the ranks of adjacent pairs joined, in
// small arrays; a linear scan for the lowest pair per merge.
void Encoder::Impl::merge_short(const unsigned char* p, std::size_t n, std::vector<Token>& out) const {
  std::uint32_t part[kShortPiece];   // rank of each part
  std::uint32_t pair[kShortPiece];   // pair[k]: rank of parts k and k+1 joined
  std::size_t parts = n;
  for (std::size_t i = 0; i < n; ++i) part[i] = byte_rank[p[i]];
  for (std::size_t i = 0; i + 1 < n; ++i) pair[i] = pair_rank[std::size_t(p[i]) << 8 | p[i + 1]];
  for (;;) {
    std::uint32_t best = kNoRank;
    std::size_t at = 0;
    for (std::size_t k = 0; k + 1 < parts; ++k) {
      if (pair[k] < best) {
        best = pair[k];
        at = k;
      }
    }
    if (best == kNoRank) break;
    // Parts at and at+1 become one; the pair that started at at+1 goes with it.
    part[at] = best;
    for (std::size_t k = at + 1; k + 1 < parts; ++k) part[k] = part[k + 1];
    for (std::size_t k = at + 1; k + 2 < parts; ++k) pair[k] = pair[k + 1];
    --parts;
    if (at + 1 < parts) pair[at] = join(part[at], part[at + 1]);
    if (at > 0) pair[at - 1] = join(part[at - 1], part[at]);
  }
  out.insert(out.end(), part, part + parts);
}

namespace {

// A binary min-heap of (rank << 32 | position) keys that knows where each position's key
// sits, so a pair whose rank changes is moved in place rather than left behind stale.
class PairHeap {
 public:
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
  PairHeap(std::uint64_t* keys, std::uint32_t* where) : keys_(keys), where_(where) {}

  // Takes the first `size` keys already in keys_ (where_ all kAbsent) as the heap.
  void build(std::size_t size) {
    size_ = size;
    std::make_heap(keys_, keys_ + size_, std::greater<std::uint64_t>());
    for (std::size_t k = 0; k < size_; ++k) where_[static_cast<std::uint32_t>(keys_[k])] = static_cast<std::uint32_t>(k);
  }
  bool empty() const { return size_ == 0; }
  std::uint64_t top() const { return keys_[0]; }
  bool contains(std::uint32_t pos) const { return where_[pos] != kAbsent; }

  // Sets the key of pos (inserting it when absent).
  void set(std::uint32_t pos, std::uint64_t key) {
    std::uint32_t k = where_[pos];
    if (k == kAbsent) {
      k = static_cast<std::uint32_t>(size_++);
      place(k, key);
      up(k);
      return;
    }
    const std::uint64_t old = keys_[k];
    keys_[k] = key;
    key < old ? up(k) : down(k);
  }

  void remove(std::uint32_t pos) {
    const std::uint32_t k = where_[pos];
    if (k == kAbsent) return;
    where_[pos] = kAbsent;
    if (k == --size_) return;
    const std::uint64_t old = keys_[k];
    place(k, keys_[size_]);
    keys_[k] < old ? up(k) : down(k);
  }

 private:
  void place(std::size_t k, std::uint64_t key) {
    keys_[k] = key;
    where_[static_cast<std::uint32_t>(key)] = static_cast<std::uint32_t>(k);
  }
  void up(std::size_t k) {
    const std::uint64_t key = keys_[k];
    while (k > 0) {
      const std::size_t parent = (k - 1) / 2;
      if (keys_[parent] < key) break;
      place(k, keys_[parent]);
      k = parent;
    }
    place(k, key);
  }
  void down(std::size_t k) {
    const std::uint64_t key = keys_[k];
    for (;;) {
      std::size_t c = 2 * k + 1;
      if (c >= size_) break;
      if (c + 1 < size_ && keys_[c + 1] < keys_[c]) ++c;
      if (key < keys_[c]) break;
      place(k, keys_[c]);
      k = c;
    }
    place(k, key);
  }

  std::uint64_t* keys_;
  std::uint32_t* where_;
  std::size_t size_ = 0;
};

}  // namespace

// Longer pieces: a linked list of parts and a heap of the pair ranks keyed by (rank,
// position), so the leftmost lowest pair is merged first exactly as by the scan, in
// O(n log n). Arrays of the piece's size: on the stack up to kShortPiece bytes.
void Encoder::Impl::merge_long(const unsigned char* p, std::size_t n, std::vector<Token>& out) const {
  if (n <= kShortPiece) {
    std::uint32_t arrays[5 * kShortPiece];
    std::uint64_t keys[kShortPiece];
    merge_heap(p, n, out, arrays, keys);
  } else {
    std::vector<std::uint32_t> arrays(5 * n);
    std::vector<std::uint64_t> keys(n);
    merge_heap(p, n, out, arrays.data(), keys.data());
  }
}

void Encoder::Impl::merge_heap(const unsigned char* p, std::size_t n, std::vector<Token>& out,
                               std::uint32_t* arrays, std::uint64_t* keys) const {
  // Parts are named by their first byte; next[i] is the start of the following part and
  // pair[i] the rank of part i joined with it.
  std::uint32_t* next = arrays;
  std::uint32_t* prev = arrays + n;
  std::uint32_t* part = arrays + 2 * n;
  std::uint32_t* pair = arrays + 3 * n;
  std::uint32_t* where = arrays + 4 * n;
  const std::uint32_t end = static_cast<std::uint32_t>(n);
  auto key = [](std::uint32_t rank, std::uint32_t pos) { return std::uint64_t(rank) << 32 | pos; };
  std::size_t size = 0;
  for (std::uint32_t i = 0; i < end; ++i) {
    next[i] = i + 1;
    prev[i] = i == 0 ? end : i - 1;
    part[i] = byte_rank[p[i]];
    pair[i] = i + 1 < end ? pair_rank[std::size_t(p[i]) << 8 | p[i + 1]] : kNoRank;
    where[i] = PairHeap::kAbsent;
    if (pair[i] != kNoRank) keys[size++] = key(pair[i], i);
  }
  PairHeap heap(keys, where);
  heap.build(size);
  while (!heap.empty()) {
    const std::uint64_t top = heap.top();
    const auto r = static_cast<std::uint32_t>(top >> 32), i = static_cast<std::uint32_t>(top);
    // Part i absorbs part j.
    const std::uint32_t j = next[i];
    heap.remove(j);
    part[i] = r;
    next[i] = next[j];
    if (next[j] != end) prev[next[j]] = i;
    pair[i] = next[i] == end ? kNoRank : join(r, part[next[i]]);
    if (pair[i] == kNoRank)
      heap.remove(i);
    else
      heap.set(i, key(pair[i], i));
    if (const std::uint32_t h = prev[i]; h != end) {
      pair[h] = join(part[h], r);
      if (pair[h] == kNoRank)
        heap.remove(h);
      else
        heap.set(h, key(pair[h], h));
    }
  }
  for (std::uint32_t i = 0; i != end; i = next[i]) out.push_back(part[i]);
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

bool Encoder::encode_ordinary(std::string_view text, std::vector<Token>& out, std::size_t* invalid_at) const {
  if (auto bad = first_invalid_utf8(text)) {
    if (invalid_at) *invalid_at = *bad;
    return false;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  PieceCache& cache = piece_cache(impl_.get());
  scan_pieces(impl_->classes, p, text.size(),
              [&](std::size_t b, std::size_t e) { impl_->encode_piece(p + b, e - b, out, cache); });
  return true;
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
