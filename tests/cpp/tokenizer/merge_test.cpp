// The byte-pair merge against a plain merge written here (the lowest ranked adjacent pair,
// the leftmost among equals, joined until none is a token): random short pieces, long runs
// and patterns merged in windows, tiny windows whose seams often fail, and pieces too long
// for the plain merge compared across window sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sample_text.hpp"
#include "tokenizer/cl100k.hpp"

namespace tc::tokenizer::merge_test {
namespace {

using testing::append_utf8;
using testing::encoder;

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The merge of s as one piece, in O(n^2): parts are the ranges between starts.
std::vector<Token> plain_merge(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i <= s.size(); ++i) starts.push_back(i);
  auto pair_rank = [&](std::size_t k) -> std::uint32_t {
    const auto r = encoder().rank_of(s.substr(starts[k], starts[k + 2] - starts[k]));
    return r ? *r : kNone;
  };
  std::vector<std::uint32_t> pair;
  for (std::size_t k = 0; k + 2 < starts.size(); ++k) pair.push_back(pair_rank(k));
  for (;;) {
    std::size_t at = pair.size();
    for (std::size_t k = 0; k < pair.size(); ++k)
      if (pair[k] != kNone && (at == pair.size() || pair[k] < pair[at])) at = k;
    if (at == pair.size()) break;
    starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    pair.erase(pair.begin() + static_cast<std::ptrdiff_t>(at));
    if (at < pair.size()) pair[at] = pair_rank(at);
    if (at > 0) pair[at - 1] = pair_rank(at - 1);
  }
  std::vector<Token> out;
  for (std::size_t k = 0; k + 1 < starts.size(); ++k)
    out.push_back(*encoder().rank_of(s.substr(starts[k], starts[k + 1] - starts[k])));
  return out;
}

// The encoding by the plain merge: the encoder's own pre-split, a piece that is a token
// whole, else its merge.
std::vector<Token> plain_encode(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  EXPECT_TRUE(encoder().split(text, Splitter::scanner, pieces));
  std::vector<Token> out;
  for (const auto& [b, e] : pieces) {
    const std::string_view piece = text.substr(b, e - b);
    if (const auto whole = encoder().rank_of(piece)) {
      out.push_back(*whole);
    } else {
      const auto merged = plain_merge(piece);
      out.insert(out.end(), merged.begin(), merged.end());
    }
  }
  return out;
}

std::vector<Token> merge(std::string_view s, std::size_t window = 0, std::size_t margin = 0) {
  std::vector<Token> out = {7};  // merge_bytes appends
  encoder().merge_bytes(s, out, window, margin);
  return {out.begin() + 1, out.end()};
}

// Random text from a few symbols: few symbols make many merges and many equal pairs.
std::string from_symbols(std::mt19937_64& rng, const std::vector<std::string_view>& symbols, std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += symbols[rng() % symbols.size()];
  return s;
}

std::string random_utf8(std::mt19937_64& rng, std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c;
    switch (rng() % 4) {
      case 0: c = static_cast<char32_t>(0x20 + rng() % 0x5F); break;
      case 1: c = static_cast<char32_t>(0x4E00 + rng() % 0x200); break;  // CJK
      case 2: c = static_cast<char32_t>(0x1F600 + rng() % 0x40); break;  // emoji
      default:
        do c = static_cast<char32_t>(rng() % 0x110000);
        while (c >= 0xD800 && c < 0xE000);
    }
    append_utf8(s, c);
  }
  return s;
}

const std::vector<std::vector<std::string_view>>& alphabets() {
  static const std::vector<std::vector<std::string_view>> a = {
      {"a"}, {"a", "b"}, {"a", "b", "c"}, {"e", "r", "t", "s"}, {" ", "\n"}, {"!", "="},
      {"0", "1"}, {"\u4E00", "\u4E8C"}, {"\U0001F600", "a"}, {"ab", "aba", "b"}};
  return a;
}

// Several thousand short texts through the whole encoder (pre-split, cache, the short and
// the tree merge) and through merge_bytes with windows small enough to put seams inside
// them, some of which fail and fall back to one merge.
TEST(TokenizerMerge, ShortPiecesMatchThePlainMerge) {
  std::mt19937_64 rng(0xB9E5);
  struct Window {
    std::size_t window, margin;
  };
  const Window windows[] = {{0, 0}, {1, 0}, {3, 1}, {8, 2}, {16, 0}, {24, 8}, {64, 16}};
  std::size_t wrong = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::size_t len = 1 + rng() % (i % 4 == 0 ? 300 : 70);
    const std::string text = i % 3 == 2 ? random_utf8(rng, len / 3 + 1)
                                        : from_symbols(rng, alphabets()[rng() % alphabets().size()], len);
    std::vector<Token> got;
    ASSERT_TRUE(encoder().encode_ordinary(text, got));
    const std::vector<Token> want = plain_merge(text);
    if (got != plain_encode(text)) ++wrong;
    for (const Window& w : windows)
      if (merge(text, w.window, w.margin) != want) ++wrong;
    if (wrong) {
      ADD_FAILURE() << "text " << i << ": " << ::testing::PrintToString(text);
      break;
    }
  }
}

// Random words of many scripts against the plain merge, each text three times: through
// merges (the pieces are new to the cache), again through merges (a piece goes into the cache
// when it is met a second time), then from the cache.
TEST(TokenizerMerge, MultiScriptWordsMatchThePlainMerge) {
  std::mt19937_64 rng(0x3C1);
  for (int i = 0; i < 300; ++i) {
    const std::string text = testing::multiscript_words(rng, 1 + rng() % 40);
    const std::vector<Token> want = plain_encode(text);
    for (int pass = 0; pass < 3; ++pass) {
      std::vector<Token> got;
      ASSERT_TRUE(encoder().encode_ordinary(text, got));
      ASSERT_EQ(got, want) << "pass " << pass << ": " << ::testing::PrintToString(text);
    }
  }
}

// Long runs and patterns, several windows each, against the plain merge; through the whole
// encoder too where the text is one piece.
TEST(TokenizerMerge, LongPiecesMatchThePlainMerge) {
  std::mt19937_64 rng(0x10C5);
  const std::size_t n = 8500;
  std::vector<std::string> texts = {
      std::string(n, 'a'), std::string(n, '!'), std::string(n, ' '), std::string(n, '\n'),
      std::string(n, '7'), from_symbols(rng, {"ab"}, n / 2), from_symbols(rng, {"abc"}, n / 3),
      from_symbols(rng, {"a", "b"}, n), from_symbols(rng, {"a", "b", "c", "d", "e"}, n),
      random_utf8(rng, n / 3), from_symbols(rng, {"\u4E00"}, n / 3), from_symbols(rng, {"\U0001F600"}, n / 4)};
  std::string letters;
  for (std::size_t i = 0; i < n; ++i) letters += static_cast<char>('a' + rng() % 26);
  texts.push_back(letters);
  for (const std::string& text : texts) {
    const std::vector<Token> want = plain_merge(text);
    EXPECT_EQ(merge(text), want) << text.substr(0, 12);
    EXPECT_EQ(merge(text, 1000, 100), want) << text.substr(0, 12);
    EXPECT_EQ(merge(text, 200, 20), want) << text.substr(0, 12);
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    ASSERT_TRUE(encoder().split(text, Splitter::scanner, pieces));
    if (pieces.size() == 1) {
      std::vector<Token> got;
      ASSERT_TRUE(encoder().encode_ordinary(text, got));
      EXPECT_EQ(got, want) << text.substr(0, 12);
    }
  }
}

// Pieces too long for the plain merge: windows of any size give the ids of one merge over
// the whole piece (which the tests above hold to the plain merge).
TEST(TokenizerMerge, VeryLongPiecesDoNotDependOnWindows) {
  std::mt19937_64 rng(0x64B);
  std::string letters;
  for (int i = 0; i < 200000; ++i) letters += static_cast<char>('a' + rng() % 26);
  const std::vector<std::string> texts = {
      std::string(1 << 16, 'a'), from_symbols(rng, {"ab"}, 1 << 15), from_symbols(rng, {"xyz"}, 22000),
      std::string(1 << 20, ' '), letters, random_utf8(rng, 60000)};
  for (const std::string& text : texts) {
    const std::vector<Token> whole = merge(text, text.size());
    EXPECT_EQ(merge(text), whole) << text.substr(0, 12);
    EXPECT_EQ(merge(text, 4096, 64), whole) << text.substr(0, 12);
    EXPECT_EQ(merge(text, 333, 40), whole) << text.substr(0, 12);
    std::string back;
    ASSERT_TRUE(encoder().decode(whole, back));
    EXPECT_TRUE(back == text);
  }
}

}  // namespace
}  // namespace tc::tokenizer::merge_test
