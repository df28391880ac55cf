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
  if (n < 256 || n >= kNoRank || table.size() - 16 < std::size_t(n) + total)
    return "the embedded table is truncated";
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

  std::size_t cap = 1;
  while (cap < std::size_t(n) * 2 + 2) cap <<= 1;
  slots.assign(cap, Slot{0, kNoRank});
  mask = cap - 1;
  for (std::uint32_t r = 0; r < n; ++r) {
    const unsigned char* p = bytes + offsets[r];
    const std::size_t len = offsets[r + 1] - offsets[r];
    const std::uint64_t h = hash_bytes(p, len);
    std::size_t i = h & mask;
    while (slots[i].rank != kNoRank) {
      const Slot& s = slots[i];
      if (s.tag == std::uint32_t(h >> 32) && token_len(s.rank) == len &&
          std::memcmp(bytes + offsets[s.rank], p, len) == 0)
        return "token " + std::to_string(r) + " repeats token " + std::to_string(s.rank);
      i = (i + 1) & mask;
    }
    slots[i] = Slot{std::uint32_t(h >> 32), r};
  }
  for (int b = 0; b < 256; ++b) {
    const unsigned char c = static_cast<unsigned char>(b);
    byte_rank[b] = lookup(&c, 1);
    if (byte_rank[b] == kNoRank) return "the vocabulary lacks the single byte " + std::to_string(b);
  }

  return {};
}

std::uint32_t Encoder::Impl::lookup(const unsigned char* p, std::size_t n) const {
  const std::uint64_t h = hash_bytes(p, n);
  const std::uint32_t tag = std::uint32_t(h >> 32);
  std::size_t i = h & mask;
  for (;;) {
    const Slot s = slots[i];
    if (s.rank == kNoRank) return kNoRank;
    if (s.tag == tag && token_len(s.rank) == n && std::memcmp(bytes + offsets[s.rank], p, n) == 0)
      return s.rank;
    i = (i + 1) & mask;
  }
}

// Byte-pair merge of one piece: repeatedly merge the adjacent pair whose concatenation has
// the lowest rank, the leftmost one among equals, until no adjacent pair is a token.
void Encoder::Impl::merge_piece(const unsigned char* p, std::size_t n, std::vector<Token>& out) const {
  if (n == 1) {
    out.push_back(byte_rank[p[0]]);
    return;
  }
  const std::uint32_t whole = lookup(p, n);
  if (whole != kNoRank) {
    out.push_back(whole);
    return;
  }
  if (n <= kShortPiece)
    merge_short(p, n, out);
  else
    merge_long(p, n, out);
}

// Short pieces: part boundaries and pair ranks in two small arrays, a linear scan for the
// minimum per merge.
void Encoder::Impl::merge_short(const unsigned char* p, std::size_t n, std::vector<Token>& out) const {
  std::uint32_t start[kShortPiece + 1];
  std::uint32_t rank[kShortPiece];  // rank[k]: parts k and k+1 joined
  std::size_t parts = n;
  for (std::size_t i = 0; i <= n; ++i) start[i] = static_cast<std::uint32_t>(i);
  for (std::size_t i = 0; i + 1 < n; ++i) rank[i] = lookup(p + i, 2);
  auto joined = [&](std::size_t k) -> std::uint32_t {  // parts k and k+1, with parts > k + 1
    return lookup(p + start[k], start[k + 2] - start[k]);
  };
  while (parts > 1) {
    std::uint32_t best = kNoRank;
    std::size_t at = 0;
    for (std::size_t k = 0; k + 1 < parts; ++k) {
      if (rank[k] < best) {
        best = rank[k];
        at = k;
      }
    }
    if (best == kNoRank) break;
    // Join parts at and at+1: drop boundary at+1 and the pair rank that started there.
    std::memmove(start + at + 1, start + at + 2, (parts - at - 1) * sizeof start[0]);
    if (at + 3 <= parts) std::memmove(rank + at + 1, rank + at + 2, (parts - at - 3) * sizeof rank[0]);
    --parts;
    if (at + 1 < parts) rank[at] = joined(at);
    if (at > 0) rank[at - 1] = joined(at - 1);
  }
  for (std::size_t k = 0; k < parts; ++k) {
    const std::uint32_t r = lookup(p + start[k], start[k + 1] - start[k]);
    out.push_back(r);
  }
}

// Long pieces: a linked list of parts and a priority queue of pair ranks keyed by (rank,
// position), so the leftmost lowest pair is merged first exactly as in the short form, in
// O(n log n) instead of O(n^2).
void Encoder::Impl::merge_long(const unsigned char* p, std::size_t n, std::vector<Token>& out) const {
  // Parts are named by their first byte; next[i] is the start of the following part.
  std::vector<std::uint32_t> next(n), prev(n), pair(n, kNoRank);
  std::vector<bool> alive(n, true);
  using Entry = std::pair<std::uint32_t, std::uint32_t>;  // (rank, start)
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  const std::uint32_t end = static_cast<std::uint32_t>(n);
  for (std::uint32_t i = 0; i < end; ++i) {
    next[i] = i + 1;
    prev[i] = i == 0 ? end : i - 1;
  }
  auto pair_rank = [&](std::uint32_t i) -> std::uint32_t {
    const std::uint32_t j = next[i];
    if (j == end) return kNoRank;
    return lookup(p + i, next[j] - i);
  };
  for (std::uint32_t i = 0; i + 1 < end; ++i) {
    pair[i] = lookup(p + i, 2);
    if (pair[i] != kNoRank) heap.emplace(pair[i], i);
  }
  while (!heap.empty()) {
    const auto [r, i] = heap.top();
    heap.pop();
    if (!alive[i] || pair[i] != r) continue;  // stale
    const std::uint32_t j = next[i];
    alive[j] = false;
    next[i] = next[j];
    if (next[j] != end) prev[next[j]] = i;
    pair[i] = pair_rank(i);
    if (pair[i] != kNoRank) heap.emplace(pair[i], i);
    if (prev[i] != end) {
      const std::uint32_t h = prev[i];
      pair[h] = pair_rank(h);
      if (pair[h] != kNoRank) heap.emplace(pair[h], h);
    }
  }
  for (std::uint32_t i = 0; i != end; i = next[i]) out.push_back(lookup(p + i, next[i] - i));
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
  const std::size_t mark = out.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const bool ok = impl_->split_pcre2(text, [&](std::size_t b, std::size_t e) { impl_->merge_piece(p + b, e - b, out); });
  if (!ok) {
    out.resize(mark);
    if (invalid_at) *invalid_at = text.size();
  }
  return ok;
}

bool Encoder::encode_ordinary_with(std::string_view text, Splitter splitter, std::vector<Token>& out) const {
  (void)splitter;
  return encode_ordinary(text, out);
}

std::optional<std::size_t> Encoder::count_ordinary(std::string_view text) const {
  std::vector<Token> tokens;
  if (!encode_ordinary(text, tokens)) return std::nullopt;
  return tokens.size();
}

bool Encoder::split(std::string_view text, Splitter splitter, std::vector<std::pair<std::size_t, std::size_t>>& pieces) const {
  (void)splitter;
  if (first_invalid_utf8(text)) return false;
  return impl_->split_pcre2(text, [&](std::size_t b, std::size_t e) { pieces.emplace_back(b, e); });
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
