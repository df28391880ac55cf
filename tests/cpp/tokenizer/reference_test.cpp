// The encoder against the reference ids of the npm tiktoken package: hand-picked strings,
// seeded random strings, a multi-megabyte corpus and the edges of every Unicode class range.
#include <gtest/gtest.h>

#include <random>

#include "reference.hpp"
#include "sample_text.hpp"
#include "tokenizer/cl100k.hpp"
#include "tokenizer/unicode_tables.hpp"

namespace tc::tokenizer::reference_test {
namespace {

using testing::append_utf8;

using testing::encoder;

// Compares every text's encoding with the reference; reports at most a few differences.
void expect_reference(const std::vector<std::string>& texts) {
  if (std::string why = testing::reference_unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto ref = testing::reference_ids(texts);
  ASSERT_TRUE(ref.has_value());
  int shown = 0;
  std::size_t wrong = 0;
  std::vector<Token> got;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    got.clear();
    ASSERT_TRUE(encoder().encode_ordinary(texts[i], got));
    if (got != (*ref)[i]) {
      ++wrong;
      if (shown++ < 5) {
        std::string hex;
        for (unsigned char c : texts[i].substr(0, 80)) {
          char b[4];
          std::snprintf(b, sizeof b, "%02X ", c);
          hex += b;
        }
        ADD_FAILURE() << "text " << i << " (" << texts[i].size() << " bytes: " << hex << ") encodes to "
                      << got.size() << " tokens, the reference to " << (*ref)[i].size();
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << texts.size() << " texts";
}

TEST(TokenizerReference, HandPickedStrings) {
  std::vector<std::string> texts = {
      "", " \u00850", "today\n  \n", "hello world", "Hello, World!", "  leading and trailing  ",
      "I'm sure they'll say we've done what you'd've", "DON'T YOU'RE HE'S I'M WE'LL THEY'D",
      "'s'S'ſ'ſt'T 'Re 're ’s", "don\u2019t", "\u4F60\u597D\uFF0C\u4E16\u754C\u3002", "\uD55C\uAD6D\uC5B4 \uD14D\uC2A4\uD2B8",
      "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8", "\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440!",
      "\U0001F44D\U0001F3FD \U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 \u2764\uFE0F",
      "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\U0001F1EF\U0001F1F5", std::string(1000, ' '),
      std::string(257, ' ') + "x", "1234567890123456789012345678901234567890", std::string(301, '9'),
      "<|endoftext|>", "<|fim_prefix|>a<|fim_middle|>b<|fim_suffix|>c<|endofprompt|>",
      "text<|endoftext|>more", "\u00A0\u00A0x \u00A0 y", "\uFEFF\uFEFFbom", "line\u2028sep\u2029para",
      "\r\n\r\n  \r\n\t\n", "e\u0301\u0301 \u0301x", "\u017F\u212A\u00DF\u1E9E", "a\u180Eb \u180E c",
      "\u0085\u0085\u0085x", "    def f(self):\n        return 1\n", "\t\t\t}\n\n\n\n}",
      std::string(5000, 'a'), std::string(3000, '\n'), "x" + std::string(2000, '!') + "\n\n",
  };
  std::string mixed;
  for (int i = 0; i < 200; ++i) mixed += "ab\u00E9\u4E00";
  texts.push_back(mixed);
  expect_reference(texts);
}

TEST(TokenizerReference, SeededRandomStrings) {
  std::mt19937_64 rng(0x5EED0001);
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) texts.push_back(testing::random_string(rng));
  expect_reference(texts);
}

// Random words of many scripts: short pieces that miss the cache and merge from bytes.
TEST(TokenizerReference, MultiScriptWords) {
  std::mt19937_64 rng(0x5EED0002);
  std::vector<std::string> texts;
  for (int i = 0; i < 2000; ++i) texts.push_back(testing::multiscript_words(rng, 1 + rng() % 20));
  texts.push_back(testing::multiscript_words(rng, 100000));
  expect_reference(texts);
}

TEST(TokenizerReference, MixedCorpus) {
  std::vector<std::string> texts;
  for (std::uint64_t seed = 1; seed <= 3; ++seed) texts.push_back(testing::random_corpus(seed, 1 << 20));
  expect_reference(texts);
}

// Each edge of every letter and number range, and its neighbours outside, in contexts whose
// ids change with the character's class: "'s" after it is a contraction only when it is a
// letter or number, digits around it group only when it is a number, spaces before it join
// it only when it is White_Space.
TEST(TokenizerReference, UnicodeClassEdges) {
  std::vector<char32_t> points;
  auto edges = [&](const auto& ranges) {
    for (const auto& r : ranges) {
      const char32_t f = r.first, l = r.last;
      for (char32_t c : std::initializer_list<char32_t>{f - 1, f, f + 1, l - 1, l, l + 1})
        if (c < 0x110000 && (c < 0xD800 || c > 0xDFFF)) points.push_back(c);
    }
  };
  edges(unicode::kLetters);
  edges(unicode::kNumbers);
  for (char32_t c : std::initializer_list<char32_t>{0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1F, 0x20, 0x85, 0xA0, 0x1680, 0x180E, 0x2000,
                     0x200A, 0x200B, 0x2028, 0x2029, 0x202F, 0x205F, 0x2060, 0x3000, 0xFEFF})
    points.push_back(c);
  std::vector<std::string> texts;
  for (char32_t c : points) {
    std::string s = "a";
    append_utf8(s, c);
    s += "'s 1";
    append_utf8(s, c);
    s += "11  ";
    append_utf8(s, c);
    s += "x";
    texts.push_back(std::move(s));
  }
  expect_reference(texts);
}

}  // namespace
}  // namespace tc::tokenizer::reference_test
