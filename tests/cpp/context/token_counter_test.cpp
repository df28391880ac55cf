// The token counter: the ratio arithmetic of count, and truncate's prefix rules.
#include "context/token_counter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "tokenizer/sample_text.hpp"

namespace tc::context::token_counter_test {
namespace {

const TokenCounter& process_counter() { return *process_token_counter(); }

std::size_t tokens_of(std::string_view text) { return *process_counter().encoder().count_ordinary(text); }

// n tokens: "a" and n - 1 times " a" (each its own piece, each one token).
std::string text_of_tokens(std::size_t n) {
  std::string s = n ? "a" : "";
  for (std::size_t i = 1; i < n; ++i) s += " a";
  return s;
}

TEST(TokenCounter, CountScalesByTheRatioInDoublePrecision) {
  struct Case {
    std::size_t tokens;
    std::uint32_t count;
  };
  // In double precision 10 x 1.1 and 1000 x 1.1 are exact, 11 x 1.1 is 12.100000000000001.
  const Case cases[] = {{0, 1}, {1, 2}, {2, 3}, {10, 11}, {11, 13}, {50, 56}, {100, 111}, {1000, 1100}};
  for (const auto& c : cases) {
    const std::string text = text_of_tokens(c.tokens);
    ASSERT_EQ(tokens_of(text), c.tokens);
    EXPECT_EQ(process_counter().count(text), c.count) << c.tokens << " tokens";
  }
}

TEST(TokenCounter, SpecialTokenSpellingsCountAsText) {
  // "<|endoftext|>" is 7 ordinary tokens, never the one special id.
  EXPECT_EQ(process_counter().count("<|endoftext|>"), 8u);
  EXPECT_GT(process_counter().count("<|fim_prefix|>"), 2u);
}

TEST(TokenCounter, CountOfMalformedUtf8CountsReplacementCharacters) {
  EXPECT_EQ(process_counter().count("ab\xFF"), process_counter().count("ab\uFFFD"));
  EXPECT_GE(process_counter().count("\x80\x80\x80"), 1u);
}

TEST(TokenCounter, TruncateKeepsFloorOfBudgetOverRatio) {
  const std::string text = text_of_tokens(200);
  struct Case {
    std::uint32_t budget;
    std::size_t kept_tokens;
  };
  // 110 / 1.1 is 99.99999999999999 in double precision (99 tokens), 220 / 1.1 is 199.99999999999997.
  const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {11, 10}, {110, 99}, {111, 100}, {219, 199}, {220, 199}, {221, 200}};
  for (const auto& c : cases) {
    const std::string_view cut = process_counter().truncate(text, c.budget);
    EXPECT_EQ(cut, std::string_view(text_of_tokens(c.kept_tokens))) << "budget " << c.budget;
    EXPECT_EQ(cut.data(), text.data());
  }
  EXPECT_EQ(process_counter().truncate("", 0), "");
  EXPECT_EQ(process_counter().truncate("", 100), "");
  // Text that fits comes back whole: the same view.
  const std::string_view whole = process_counter().truncate(text, 0xFFFFFFFFu);
  EXPECT_EQ(whole.data(), text.data());
  EXPECT_EQ(whole.size(), text.size());
}

TEST(TokenCounter, TruncateInsideACharacterYieldsEmpty) {
  // U+1F980 is spread over several byte tokens; "ab " is one token before it.
  const std::string text = "ab \U0001F980 tail";
  std::vector<tokenizer::Token> ids;
  ASSERT_TRUE(process_counter().encoder().encode_ordinary(text, ids));
  std::size_t bytes = 0, inside = 0;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    bytes += process_counter().encoder().token_bytes(ids[k]).size();
    if (bytes > 3 && bytes < 3 + 4 + 1 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) {
      inside = k + 1;  // keeping k + 1 tokens ends inside the emoji
      break;
    }
  }
  ASSERT_GT(inside, 0u) << "the emoji should span more than one token";
  const auto budget = static_cast<std::uint32_t>(std::ceil(inside * 1.1));
  ASSERT_EQ(static_cast<std::uint32_t>(std::floor(budget / 1.1)), inside);
  EXPECT_EQ(process_counter().truncate(text, budget), "");  // not the shorter prefix "ab"
}

TEST(TokenCounter, TruncateIsAlwaysAPrefixOnACharacterBoundary) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = tokenizer::testing::random_string(rng);
    const auto budget = static_cast<std::uint32_t>(rng() % 40);
    const std::string_view cut = process_counter().truncate(text, budget);
    ASSERT_EQ(cut.data(), text.data());
    ASSERT_LE(cut.size(), text.size());
    if (cut.size() < text.size()) {
      EXPECT_NE(static_cast<unsigned char>(text[cut.size()]) & 0xC0, 0x80);
      EXPECT_LE(tokens_of(cut), tokens_of(text));
    }
  }
  // Malformed input: only its well-formed beginning is ever returned.
  EXPECT_EQ(process_counter().truncate("abc\xFF" "def", 1000), "abc");
}

TEST(TokenCounter, CountersShareOneEncoderAndTheProcessCounterIsBuiltOnce) {
  auto a = load_cl100k_counter(), b = load_cl100k_counter();
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(&a->encoder(), &b->encoder());
  EXPECT_EQ(a->ratio(), 1.1);
  const TokenCounter* seen[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&seen, i] { seen[i] = process_token_counter().get(); });
  for (auto& t : threads) t.join();
  for (const TokenCounter* p : seen) EXPECT_EQ(p, process_token_counter().get());
  const TokenCounting& via_interface = *a;
  EXPECT_EQ(via_interface.count("hello world"), 3u);
}

}  // namespace
}  // namespace tc::context::token_counter_test
