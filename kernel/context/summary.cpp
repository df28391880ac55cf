/*
 * Builds the structured summary of archived text. split_sentences cuts the text at sentence
 * punctuation and line feeds, and trims and clips each piece. classify_archived_text lower-cases
 * every piece and files it, through push_unique_line, into each section whose keywords it
 * contains. append_summary_line then lets a caller grow a summary text one line at a time against
 * a token limit measured with the process-wide counter.
 */
#include "context/summary.hpp"

#include <algorithm>
#include <array>

#include "context/token_counter.hpp"
#include "context/utility.hpp"
#include "unicode/utf8.hpp"

namespace tc::context {

namespace {

// The clip length counts decoded characters (code points), not bytes.
constexpr std::size_t kLineChars = 240;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool contains_any(std::string_view text, std::initializer_list<std::string_view> keywords) {
  return std::any_of(keywords.begin(), keywords.end(),
                     [&](std::string_view k) { return text.find(k) != std::string_view::npos; });
}

struct Sentence {
  std::string text;
  bool question = false;
};

// Splits at line feed, '!', ';', '?' and their full-width forms, and at '.' only when it ends the
// text or is followed by white space, so "v1.2" or "a.txt" stay whole. The terminator is never
// kept in the sentence text, and a '?' or its full-width form marks the sentence as a question.
std::vector<Sentence> split_sentences(std::string_view text) {
  std::vector<Sentence> out;
  std::string buffer;
  // Flushes the buffer; pieces that trim to nothing, such as those between two consecutive
  // terminators, are dropped.
  auto finish = [&](bool question) {
    const std::string_view trimmed = trim_unicode_white_space(buffer);
    if (!trimmed.empty()) out.push_back(Sentence{clip_summary_line(trimmed), question});
    buffer.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = unicode::decode_utf8_lossy(text, i);
    switch (c) {
      case U'\n': case U'!': case U';': case U'\u3002': case U'\uFF01': case U'\uFF1B':
        finish(false);
        continue;
      case U'?': case U'\uFF1F':
        finish(true);
        continue;
      case U'.': {
        if (i >= text.size()) {
          finish(false);
          continue;
        }
        std::size_t next = i;
        // Looks at the next character through a copy of the index, so the look-ahead is not
        // consumed.
        if (is_unicode_white_space(unicode::decode_utf8_lossy(text, next))) {
          finish(false);
          continue;
        }
        break;
      }
      default: break;
    }
    // Copies the original bytes of the character rather than its decoded value, so malformed bytes
    // are kept as they are.
    buffer.append(text.substr(at, i - at));
  }
  // Flushes any text after the last terminator.
  finish(false);
  return out;
}

}  // namespace

void push_unique_line(std::vector<std::string>& list, std::string line) {
  if (line.empty() || std::find(list.begin(), list.end(), line) != list.end()) return;
  list.push_back(std::move(line));
}

// Walks at most 240 characters; a text that ends within them is returned whole, so a text of
// exactly 240 characters gets no ellipsis.
std::string clip_summary_line(std::string_view text) {
  std::size_t i = 0;
  for (std::size_t chars = 0; chars < kLineChars; ++chars) {
    if (i >= text.size()) return std::string(text);
    (void)unicode::decode_utf8_lossy(text, i);
  }
  if (i >= text.size()) return std::string(text);
  std::string out(text.substr(0, i));
  out += kEllipsis;
  return out;
}

void classify_archived_text(std::string_view text, SummarySections& sections) {
  for (Sentence& sentence : split_sentences(text)) {
    const std::string& s = sentence.text;
    if (s.starts_with("diff --git") || s.starts_with("+++") || s.starts_with("---") || s.starts_with("@@") ||
        s.starts_with("index ")) {
      continue;
    }
    // Keywords match as substrings of the lower-cased sentence, so "must" also matches inside
    // longer words, and one sentence can land in several sections; the stored line keeps its
    // original case.
    const std::string lower = unicode_lower(s);
    if (contains_any(lower, {"constraint", "must", "required", "do not", "should", "约束", "必须", "不得", "应当"})) {
      push_unique_line(sections.constraints, s);
    }
    if (contains_any(lower, {"decision", "decided", "selected", "choose", "决定", "选择"})) {
      push_unique_line(sections.decisions, s);
    }
    if (contains_any(lower,
                     {"error", "failed", "failure", "exception", "timeout", "错误", "失败", "异常", "超时"})) {
      push_unique_line(sections.failures, s);
    }
    // A sentence ended by a question mark is an open question even without a keyword.
    if (sentence.question || contains_any(lower, {"open question", "unresolved", "unknown", "待确认", "未解决"})) {
      push_unique_line(sections.open_questions, s);
    }
    if (contains_any(lower, {"next", "todo", "then", "follow up", "下一步", "待办", "随后"})) {
      push_unique_line(sections.next_actions, s);
    }
    // Any '/' counts as a path hint, so such a sentence also goes to artifacts.
    if (contains_any(lower, {"artifact", "file", "output", "产物", "文件"}) || s.find('/') != std::string::npos) {
      push_unique_line(sections.artifacts, s);
    }
  }
}

// Builds the candidate on a copy so a rejected line leaves the summary untouched; every call
// recounts the whole text, not just the added line.
bool append_summary_line(std::string& summary, std::string_view line, std::uint32_t limit) {
  std::string candidate = summary;
  if (!candidate.empty()) candidate += '\n';
  candidate += line;
  if (process_token_counter()->count(candidate) > limit) return false;
  summary = std::move(candidate);
  return true;
}

}  // namespace tc::context
