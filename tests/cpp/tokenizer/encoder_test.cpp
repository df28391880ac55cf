// The cl100k_base encoder on its own: known ids, decoding, special tokens, malformed UTF-8,
// long pieces.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "sample_text.hpp"
#include "unicode/utf8.hpp"
#include "tokenizer/cl100k.hpp"

namespace tc::tokenizer::encoder_test {
namespace {

using testing::encoder;

std::vector<Token> encode(std::string_view text) {
  std::vector<Token> out;
  EXPECT_TRUE(encoder().encode_ordinary(text, out));
  return out;
}

TEST(TokenizerEncoder, LoadsOnceAndShares) {
  LoadResult a = load_cl100k(), b = load_cl100k();
  ASSERT_NE(a.encoder, nullptr) << a.error;
  EXPECT_EQ(a.encoder.get(), b.encoder.get());
  EXPECT_EQ(a.encoder->ordinary_token_count(), 100256u);
}

TEST(TokenizerEncoder, KnownIds) {
  struct Case {
    std::string_view text;
    std::vector<Token> ids;
  };
  const Case cases[] = {
      {"", {}},
      {" \u00850", {220, 126, 227, 15}},  // NEL is White_Space: its own piece before the digit
      {"today\n  \n", {31213, 14211}},
      {"hello world", {15339, 1917}},
      {"<|endoftext|>", {27, 91, 8862, 728, 428, 91, 29}},  // ordinary text, never 100257
      {"'\u017F 'S", {6, 129, 123, 364, 50}},
      {"a\u180Eb", {64, 157, 254, 236, 65}},  // U+180E is not White_Space
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.text), c.ids) << c.text;
}

TEST(TokenizerEncoder, DecodeInvertsEncode) {
  std::mt19937_64 rng(7);
  std::vector<Token> ids;
  for (int i = 0; i < 500; ++i) {
    const std::string text = testing::random_string(rng);
    ids = encode(text);
    std::string back;
    ASSERT_TRUE(encoder().decode(ids, back));
    EXPECT_EQ(back, text);
  }
}

TEST(TokenizerEncoder, DecodeSpecialAndUnknownIds) {
  std::string out = "x";
  const Token specials[] = {100257, 100258, 100259, 100260, 100276};
  ASSERT_TRUE(encoder().decode(specials, out));
  EXPECT_EQ(out, "x<|endoftext|><|fim_prefix|><|fim_middle|><|fim_suffix|><|endofprompt|>");
  for (Token bad : {Token(100256), Token(100261), Token(100275), Token(100277), Token(0xFFFFFFFF)}) {
    const Token ids[] = {0, bad};
    out = "keep";
    EXPECT_FALSE(encoder().decode(ids, out)) << bad;
    EXPECT_EQ(out, "keep");
    EXPECT_TRUE(encoder().token_bytes(bad).empty());
  }
  EXPECT_EQ(encoder().token_bytes(0), "!");
  EXPECT_EQ(encoder().rank_of(" world"), 1917u);
  EXPECT_FALSE(encoder().rank_of("").has_value());
}

// The vocabulary's lookup, behind its filter, finds every token by its bytes.
TEST(TokenizerEncoder, EveryTokenIsFoundByItsBytes) {
  const auto n = static_cast<Token>(encoder().ordinary_token_count());
  std::size_t wrong = 0;
  for (Token t = 0; t < n; ++t) {
    const std::string_view bytes = encoder().token_bytes(t);
    if (encoder().rank_of(bytes) != t) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(TokenizerEncoder, RefusesMalformedUtf8) {
  struct Case {
    std::string_view text;
    std::size_t offset;
  };
  const Case cases[] = {
      {"ab\x80", 2},                  // stray continuation byte
      {"\xC0\x80", 0},                // overlong NUL
      {"\xE0\x80\xAF", 0},            // overlong three-byte form
      {"x\xED\xA0\x80", 1},           // surrogate
      {"\xF4\x90\x80\x80", 0},        // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},        // invalid lead byte
      {"ok \xE2\x82", 3},             // truncated at the end
      {"\xE2\x82x", 0},               // truncated before ASCII
      {"12345678\xFF", 8},            // after an ASCII block
      // The scan checks as it splits: a malformed sequence where each kind of piece looks
      // ahead or runs on.
      {"abc\xC3", 3},                 // letters, then a cut two-byte letter
      {"\xC3\xA9t\xE9", 3},            // letters, then a lone lead byte
      {" \xE4\xB8", 1},               // a space before letters, cut
      {"!\xE4\xB8", 1},               // a prefix before a cut letter
      {"12\xF0\x9F\x98", 2},          // digits, then a cut emoji
      {"'\xC5", 1},                   // a contraction that is not one
      {" !\xF4\x90\x80\x80", 2},      // punctuation, then above U+10FFFF
      {"  \n\xED\xBF\xBF", 3},        // white space, then a surrogate
      {"  \xE3\x80", 2},              // white space, then a cut space (U+3000)
  };
  for (const auto& c : cases) {
    std::vector<Token> out = {1, 2};
    std::size_t at = 999;
    EXPECT_FALSE(encoder().encode_ordinary(c.text, out, &at));
    EXPECT_EQ(at, c.offset);
    EXPECT_EQ(out, (std::vector<Token>{1, 2}));
    EXPECT_FALSE(encoder().count_ordinary(c.text).has_value());
    EXPECT_EQ(first_invalid_utf8(c.text), c.offset);
  }
  EXPECT_FALSE(first_invalid_utf8("\xF0\x9F\x91\x8D \xEF\xBF\xBF \xF4\x8F\xBF\xBF").has_value());
}

// The validator agrees with the kernel's own on byte strings near the edges of UTF-8.
TEST(TokenizerEncoder, Utf8ValidationAgreesWithTheKernel) {
  std::mt19937_64 rng(11);
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int i = 0; i < 200000; ++i) {
    std::string s;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) s += static_cast<char>(rng() % 3 ? edges[rng() % std::size(edges)] : rng() % 256);
    const auto bad = first_invalid_utf8(s);
    ASSERT_EQ(!bad.has_value(), unicode::valid_utf8(s)) << ::testing::PrintToString(s);
    if (bad) {
      ASSERT_TRUE(unicode::valid_utf8(std::string_view(s).substr(0, *bad)));
    }
  }
  // Longer strings, ASCII runs between the edge bytes, so that sequences span the kernel
  // validator's blocks of sixteen bytes and blocks of ASCII are skipped: the same offset.
  for (int i = 0; i < 100000; ++i) {
    std::string s;
    const int n = 1 + static_cast<int>(rng() % 48);
    for (int k = 0; k < n; ++k) {
      if (rng() % 4 == 0)
        s.append(rng() % 20, 'a');
      else
        s += static_cast<char>(rng() % 3 ? edges[rng() % std::size(edges)] : rng() % 256);
    }
    ASSERT_EQ(unicode::valid_utf8_prefix(s), first_invalid_utf8(s).value_or(s.size())) << ::testing::PrintToString(s);
  }
}

// Encoding refuses exactly the texts first_invalid_utf8 refuses, at its offset, on strings
// of whole characters of every class (and pieces of them) mixed with broken sequences.
TEST(TokenizerEncoder, EncodingRefusesWhereTheValidatorDoes) {
  static constexpr std::string_view kParts[] = {
      "a", "Z", " ", "  ", "\n", "\r\n", "'", "'s", "1", "!", "\xC3\xA9", "\xC5\xBF", "\xD9\x85", "\xE4\xB8\x80",
      "\xE3\x80\x80", "\xE2\x80\xAF", "\xEF\xBC\x91", "\xF0\x9F\x98\x80", "\xF0\x9D\x9F\x8E",
      // broken: cut sequences, stray continuations, overlongs, surrogates, out of range
      "\xC3", "\xE4\xB8", "\xF0\x9F\x98", "\x80", "\xBF", "\xC0\x80", "\xE0\x9F\xBF", "\xED\xA0\x80",
      "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF8", "\xFF"};
  std::mt19937_64 rng(23);
  for (int i = 0; i < 100000; ++i) {
    std::string s;
    const bool broken = rng() % 2 == 0;
    for (auto k = 1 + rng() % 10; k > 0; --k) s += kParts[rng() % (broken ? std::size(kParts) : 19)];
    std::vector<Token> out = {9};
    std::size_t at = 999;
    const bool encoded = encoder().encode_ordinary(s, out, &at);
    const auto bad = first_invalid_utf8(s);
    ASSERT_EQ(encoded, !bad.has_value()) << ::testing::PrintToString(s);
    if (bad) {
      ASSERT_EQ(at, *bad) << ::testing::PrintToString(s);
      ASSERT_EQ(out, std::vector<Token>{9});
    } else {
      ASSERT_GT(out.size(), 1u);
    }
  }
}

// One shared encoder used from several threads at once gives each the ids it gives alone.
TEST(TokenizerEncoder, ConcurrentUseGivesTheSameIds) {
  std::mt19937_64 rng(5);
  std::vector<std::string> texts;
  std::vector<std::vector<Token>> alone;
  for (int i = 0; i < 400; ++i) {
    texts.push_back(testing::random_string(rng));
    alone.push_back(encode(texts.back()));
  }
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<Token> ids;
      for (int round = 0; round < 5; ++round) {
        for (std::size_t i = t; i < texts.size(); i += 1 + t) {
          ids.clear();
          if (!encoder().encode_ordinary(texts[i], ids) || ids != alone[i]) ++wrong[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Pieces far beyond the stack-sized merge (a 3000-byte word, a 100000-space run) decode back
// to themselves; their ids are checked against the reference encoder elsewhere.
TEST(TokenizerEncoder, VeryLongPiecesRoundTrip) {
  const std::string word = "abcdefghij";
  std::string long_word;
  for (int i = 0; i < 300; ++i) long_word += word;
  const std::vector<Token> whole = encode(long_word);
  std::string back;
  ASSERT_TRUE(encoder().decode(whole, back));
  EXPECT_TRUE(back == long_word);
  // One giant run of spaces: all but the last space form one piece.
  const std::string spaces(100000, ' ');
  const auto ids = encode(spaces + "x");
  back.clear();
  ASSERT_TRUE(encoder().decode(ids, back));
  EXPECT_TRUE(back == spaces + "x");
  EXPECT_EQ(encoder().count_ordinary(spaces + "x"), ids.size());
}

}  // namespace
}  // namespace tc::tokenizer::encoder_test
