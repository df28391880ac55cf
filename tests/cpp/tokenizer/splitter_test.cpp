// The hand-written pre-split scanner against the PCRE2 regular expression: both must cut
// every text into the same pieces.
#include <gtest/gtest.h>

#include <random>

#include "sample_text.hpp"
#include "tokenizer/cl100k.hpp"

namespace tc::tokenizer::splitter_test {
namespace {

using Pieces = std::vector<std::pair<std::size_t, std::size_t>>;

using testing::encoder;

// Compares the two splits of each text; stops after a few differences.
void expect_same_split(const std::vector<std::string>& texts) {
  int shown = 0;
  for (std::size_t i = 0; i < texts.size() && shown < 5; ++i) {
    Pieces regex, scanner;
    ASSERT_TRUE(encoder().split(texts[i], Splitter::pcre2, regex));
    ASSERT_TRUE(encoder().split(texts[i], Splitter::scanner, scanner));
    if (regex != scanner) {
      ++shown;
      std::size_t k = 0;
      while (k < regex.size() && k < scanner.size() && regex[k] == scanner[k]) ++k;
      auto show = [&](const Pieces& p) {
        return k < p.size() ? ::testing::PrintToString(texts[i].substr(p[k].first, p[k].second - p[k].first))
                            : std::string("(none)");
      };
      ADD_FAILURE() << "text " << i << ": piece " << k << " is " << show(regex) << " by PCRE2, " << show(scanner)
                    << " by the scanner";
    }
  }
}

TEST(TokenizerSplitter, PiecesOfKnownTexts) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> pieces;
  };
  const Case cases[] = {
      {"today\n  \n", {"today", "\n  \n"}},
      {"a  b", {"a", " ", " b"}},
      {"x   \n\n  y", {"x", "   \n\n", " ", " y"}},
      {"we'LL 'ſt'Re", {"we", "'LL", " '", "ſt", "'Re"}},
      {"12345 (hello)", {"123", "45", " (", "hello", ")"}},
      {" \u00850", {" ", "\u0085", "0"}},
      {"\u00A0word \tx", {"\u00A0word", " ", "\tx"}},
      {"!!!\n\n?", {"!!!\n\n", "?"}},
      {"e\u0301t\u0301", {"e", "\u0301t", "\u0301"}},
      {"  ", {"  "}},
      {"\r\n\r\nx", {"\r\n\r\n", "x"}},
  };
  for (const auto& c : cases) {
    for (Splitter how : {Splitter::pcre2, Splitter::scanner}) {
      Pieces p;
      ASSERT_TRUE(encoder().split(c.text, how, p));
      std::vector<std::string_view> got;
      for (auto [b, e] : p) got.push_back(c.text.substr(b, e - b));
      EXPECT_EQ(got, c.pieces) << ::testing::PrintToString(std::string(c.text))
                               << (how == Splitter::pcre2 ? " (PCRE2)" : " (scanner)");
    }
  }
}

// A large fuzzed corpus: fragments rich in CR, NEL, NBSP, BOM, U+2028, combining marks, long
// s, flags, digits and contractions in both cases, plus random scalar values of every plane.
TEST(TokenizerSplitter, ScannerSplitsLikePcre2OnFuzzedText) {
  std::mt19937_64 rng(0xD1FF);
  std::vector<std::string> texts;
  for (int i = 0; i < 30000; ++i) texts.push_back(testing::random_string(rng));
  // Dense random scalar values: every code point class boundary eventually meets every other.
  for (int i = 0; i < 2000; ++i) {
    std::string s;
    for (int k = 0; k < 40; ++k) {
      char32_t c;
      do {
        c = static_cast<char32_t>(rng() % (rng() % 4 == 0 ? 0x110000 : 0x3100));
      } while (c >= 0xD800 && c < 0xE000);
      testing::append_utf8(s, c);
    }
    texts.push_back(std::move(s));
  }
  texts.push_back(testing::random_corpus(77, 1 << 19));
  expect_same_split(texts);
}

}  // namespace
}  // namespace tc::tokenizer::splitter_test
