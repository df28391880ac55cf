// The structured summary: sentence splitting, keyword classification, the line clip and the
// token-limited append.
#include "context/summary.hpp"

#include <gtest/gtest.h>

namespace tc::context::summary_test {
namespace {

using Lines = std::vector<std::string>;

// Each case files one text into a fresh SummarySections and compares the whole struct. One
// sentence can land in several sections, as "You must fix the error" does, and a sentence matching
// no keyword is filed nowhere. The expected lines show that trailing punctuation and surrounding
// spaces are stripped, and that a repeated sentence is kept once.
TEST(StructuredSummary, ClassifiesSentences) {
  struct Case {
    const char* text;
    SummarySections expected;
  };
  // In "Build passed. Next: deploy" the period splits two sentences and only the second matches.
  // The full-width semicolon splits the Chinese text the same way.
  const std::vector<Case> cases = {
      {"Upgrade to v1.2 then restart.", {.next_actions = {"Upgrade to v1.2 then restart"}}},
      {"Build passed. Next: deploy", {.next_actions = {"Next: deploy"}}},
      {"You must fix the error", {.constraints = {"You must fix the error"}, .failures = {"You must fix the error"}}},
      {"Should we wait?", {.constraints = {"Should we wait"}, .open_questions = {"Should we wait"}}},
      {"--- a/src/file.cpp", {}},
      {"See docs/setup.md for details", {.artifacts = {"See docs/setup.md for details"}}},
      {"Update the profile picture", {.artifacts = {"Update the profile picture"}}},
      {"我们决定使用缓存；下一步测试", {.decisions = {"我们决定使用缓存"}, .next_actions = {"下一步测试"}}},
      {"  Timeout!  Timeout!\n", {.failures = {"Timeout"}}},
      {"The answer is unknown？", {.open_questions = {"The answer is unknown"}}},
      {"決定 here", {}},  // the traditional form is not the keyword
  };
  for (const Case& c : cases) {
    SummarySections s;
    classify_archived_text(c.text, s);
    EXPECT_EQ(s, c.expected) << c.text;
  }
}

// The clip keeps 240 characters. 240 bytes of 'a' pass unchanged, 241 become the first 240 plus
// the three-byte suffix, and clipping an already clipped line changes nothing.
TEST(StructuredSummary, ClipAndUniqueLines) {
  const std::string exact(240, 'a');
  EXPECT_EQ(clip_summary_line(exact), exact);
  EXPECT_EQ(clip_summary_line(exact + "b"), exact + "\xE2\x80\xA6");
  EXPECT_EQ(clip_summary_line(clip_summary_line(exact + "bc")), exact + "\xE2\x80\xA6");
  std::string cjk;
  // 241 three-byte characters clip to 720 bytes, so the limit counts characters, not bytes.
  for (int i = 0; i < 241; ++i) cjk += "数";
  EXPECT_EQ(clip_summary_line(cjk), cjk.substr(0, 240 * 3) + "\xE2\x80\xA6");

  // A clipped sentence is filed clipped.
  SummarySections s;
  classify_archived_text("error " + std::string(300, 'x'), s);
  ASSERT_EQ(s.failures.size(), 1u);
  EXPECT_EQ(s.failures[0], clip_summary_line("error " + std::string(300, 'x')));

  // push_unique_line drops the empty string and the second "a", and keeps first-seen order.
  Lines list;
  push_unique_line(list, "a");
  push_unique_line(list, "");
  push_unique_line(list, "a");
  push_unique_line(list, "b");
  EXPECT_EQ(list, (Lines{"a", "b"}));
}

// A line that would push the summary past the limit is refused and leaves the summary untouched.
// Each accepted line after the first is joined with a newline, so "first\nsecond" fits a limit of
// 10.
TEST(StructuredSummary, AppendWithinTheLimit) {
  std::string summary;
  EXPECT_FALSE(append_summary_line(summary, "x", 0));  // every count is at least 1
  EXPECT_TRUE(summary.empty());
  EXPECT_TRUE(append_summary_line(summary, "first", 5));
  EXPECT_EQ(summary, "first");
  EXPECT_FALSE(append_summary_line(summary, "a much longer second line of words", 5));
  EXPECT_EQ(summary, "first");
  EXPECT_TRUE(append_summary_line(summary, "second", 10));
  EXPECT_EQ(summary, "first\nsecond");
}

}  // namespace
}  // namespace tc::context::summary_test
