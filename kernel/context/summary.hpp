// The structured summary of archived context: six line lists filled by a sentence splitter
// and keyword classifier, the line clip, duplicate-free insertion and the token-limited
// append that grows the summary text one line at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tc::context {

// Lines keep the order of their first insertion; none is empty, no two are equal.
struct SummarySections {
  std::vector<std::string> constraints = {};
  std::vector<std::string> decisions = {};
  std::vector<std::string> artifacts = {};
  std::vector<std::string> open_questions = {};
  std::vector<std::string> failures = {};
  std::vector<std::string> next_actions = {};
  friend bool operator==(const SummarySections&, const SummarySections&) = default;
};

// Appends the line unless it is empty or already in the list.
void push_unique_line(std::vector<std::string>& list, std::string line);

// The first 240 characters followed by "…" when the text is longer; otherwise the text.
std::string clip_summary_line(std::string_view text);

// Splits the text into sentences and files each one under every section whose keywords it
// contains (diff header lines are skipped).
void classify_archived_text(std::string_view text, SummarySections& sections);

// Adds `line` (after a line feed when the summary is not empty) when the result counts at
// most `limit` tokens with the process-wide counter; false, and no change, otherwise.
bool append_summary_line(std::string& summary, std::string_view line, std::uint32_t limit);

}  // namespace tc::context
