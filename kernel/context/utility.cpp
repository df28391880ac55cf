/*
 * Scores the history's turn units and evicts whole units by utility. segment_turn_units cuts the
 * messages into units that keep tool calls with their results. score_turn_units scores each unit
 * from goal overlap, open work, later references, salient keywords, recency and token cost, and
 * marks pinned, open or protected units as kept. score_and_select_units fills the budget greedily
 * by value per token, apply_unit_eviction moves the rest out of the measured history, and
 * evict_by_utility budgets the history with what remains after the system, task-state block and
 * knowledge tokens.
 */
#include "context/utility.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <set>

#include "context/measurement.hpp"
#include "context/task_state.hpp"
#include "json/writer.hpp"
#include "unicode/properties.hpp"
#include "unicode/utf8.hpp"
#include "util/invariant.hpp"
#include "util/saturating.hpp"

namespace tc::context {

// A new unit begins at a tool or user message, or at an assistant message after an earlier
// assistant one, but only while none of the unit's calls awaits a result. The first assistant
// reply without calls after the unit's calls are all answered is its final answer and stays in the
// unit: user, assistant(call a), tool(result a), assistant(text) is one unit, and a following user
// message starts the next.
std::vector<TurnUnit> segment_turn_units(ElementView<ContextMessage> messages) {
  std::vector<TurnUnit> units;
  std::size_t start = 0;
  std::vector<std::string_view> open;  // the calls without a result yet, each id once
  bool seen_assistant = false, had_tool_calls = false, final_seen = false;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const ContextMessage& msg = messages[i];
    const MessageRole r = msg.role;
    const bool none_open = open.empty();
    const bool final_answer =
        had_tool_calls && !final_seen && none_open && r == MessageRole::Assistant && msg.tool_calls.empty();
    bool split = false;
    if (i > start) {
      if ((r == MessageRole::Tool || r == MessageRole::User) && none_open) {
        split = true;
      } else if (r == MessageRole::Assistant && none_open && seen_assistant && !final_answer) {
        split = true;
      } else if (final_answer) {
        final_seen = true;
      }
    }
    if (split) {
      units.push_back({start, i});
      start = i;
      // A split happens only when no call is open, so the open list needs no reset here.
      seen_assistant = had_tool_calls = final_seen = false;
    }
    for (const CoreToolCall& call : msg.tool_calls) {
      if (std::find(open.begin(), open.end(), call.id) == open.end()) open.push_back(call.id);
    }
    if (!msg.tool_calls.empty()) had_tool_calls = true;
    if (const auto* parts = std::get_if<std::vector<ContentPart>>(&msg.content)) {
      for (const ContentPart& part : *parts) {
        if (const auto* tr = std::get_if<ToolResultPart>(&part)) {
          auto it = std::find(open.begin(), open.end(), tr->call_id);
          // Results for unknown or already answered ids change nothing.
          if (it != open.end()) open.erase(it);
        }
      }
    }
    if (r == MessageRole::Assistant) seen_assistant = true;
  }
  // The trailing messages form the last unit; no messages give no units.
  if (start < messages.size()) units.push_back({start, messages.size()});
  return units;
}

// Non-ASCII text goes to the full Unicode mapping, whose output may differ in byte length; pure
// ASCII is lowered byte by byte.
std::string unicode_lower(std::string_view text) {
  // ASCII needs no table.
  for (unsigned char c : text) {
    if (c >= 0x80) return unicode::to_lower(text);
  }
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3134F);
}

bool is_unicode_alnum(char32_t c) {
  if (unicode::is_alphabetic(c)) return true;
  const unicode::GeneralCategory type = unicode::general_category(c);
  return type == unicode::GeneralCategory::DecimalNumber || type == unicode::GeneralCategory::LetterNumber ||
         type == unicode::GeneralCategory::OtherNumber;
}

// The Unicode White_Space set, tab through carriage return included.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims whole characters at both ends; at the end it steps back over continuation bytes to the
// lead byte before decoding, so multi-byte spaces such as U+3000 are removed too.
std::string_view trim_unicode_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_unicode_white_space(unicode::decode_utf8_lossy(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!is_unicode_white_space(unicode::decode_utf8_lossy(s, probe))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// ---- terms ----

std::set<std::string> extract_terms(std::string_view text) {
  // Lower-cases the text and collects two kinds of terms. The first is ASCII words of letters,
  // digits and "-./:_" at least two bytes long. The second is runs of non-ASCII letters or digits,
  // each kept whole (even one character long) and, when the run holds an ideograph, also as every
  // adjacent pair. E.g. "Fix 数据库 v2" gives "fix", "v2", "数据库", "数据" and "据库".
  std::set<std::string> terms;
  std::string word;
  std::vector<char32_t> run;
  auto end_word = [&] {
    if (word.size() >= 2) terms.insert(word);
    word.clear();
  };
  auto end_run = [&] {
    if (run.empty()) return;
    std::string whole;
    bool cjk = false;
    for (char32_t c : run) {
      unicode::append_utf8(whole, c);
      cjk = cjk || is_cjk_ideograph(c);
    }
    if (cjk && run.size() > 1) {
      for (std::size_t k = 0; k + 1 < run.size(); ++k) {
        std::string pair;
        unicode::append_utf8(pair, run[k]);
        unicode::append_utf8(pair, run[k + 1]);
        terms.insert(std::move(pair));
      }
    }
    terms.insert(std::move(whole));
    run.clear();
  };
  // An ASCII word character ends a non-ASCII run and the reverse, so "abc数据" gives "abc" and "数据";
  // any other character ends both.
  auto classify = [&](char32_t c) {
    const bool ascii_word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' ||
                            c == ':' || c == '_';
    if (ascii_word) {
      end_run();
      word.push_back(static_cast<char>(c));
    } else if (c >= 0x80 && is_unicode_alnum(c)) {
      end_word();
      run.push_back(c);
    } else {
      end_word();
      end_run();
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = unicode::decode_utf8_lossy(text, i);
    if (c < 0x80) {
      classify(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      continue;
    }
    // Each character lower-cased on its own (full mapping, no context).
    const std::string lower = unicode_lower(text.substr(at, i - at));
    // A lowered character may become several code points, and each one is classified on its own.
    for (std::size_t k = 0; k < lower.size();) classify(unicode::decode_utf8_lossy(lower, k));
  }
  end_word();
  end_run();
  return terms;
}

// ---- unit texts and scores ----

namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Matched as substrings of the lower-cased unit text; any hit marks the unit open.
constexpr std::array<std::string_view, 8> kOpenKeywords = {"unresolved", "open question", "retry", "blocked",
                                                           "待确认",     "未解决",        "重试",  "阻塞"};
// Matched the same way; any hit marks the unit salient.
constexpr std::array<std::string_view, 15> kSalientKeywords = {
    "error", "failed", "failure", "exception", "decision", "decided", "must", "should",
    "错误",  "失败",   "异常",    "决定",      "选择",     "必须",    "应当"};

template <std::size_t N>
bool contains_keyword(std::string_view text, const std::array<std::string_view, N>& keywords) {
  return std::any_of(keywords.begin(), keywords.end(),
                     [&](std::string_view k) { return text.find(k) != std::string_view::npos; });
}

// Works on a copy of the arguments, which is normalised by content_to_value and then written as
// compact JSON for the unit text.
std::string compact_arguments(const json::Json& arguments) {
  json::Json value = arguments;
  json::content_to_value(value);
  return json::to_compact_json(value);
}

bool is_ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// The path-like tokens of a text: split at white space, ASCII punctuation stripped at both
// ends, at least 4 bytes and holding a "/".
void path_tokens(std::string_view text, std::vector<std::string>& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    // Skip white space.
    while (start < text.size()) {
      std::size_t next = start;
      if (!is_unicode_white_space(unicode::decode_utf8_lossy(text, next))) break;
      start = next;
    }
    std::size_t end = start;
    while (end < text.size()) {
      std::size_t next = end;
      if (is_unicode_white_space(unicode::decode_utf8_lossy(text, next))) break;
      end = next;
    }
    i = end;
    std::string_view token = text.substr(start, end - start);
    while (!token.empty() && is_ascii_punct(token.front())) token.remove_prefix(1);
    while (!token.empty() && is_ascii_punct(token.back())) token.remove_suffix(1);
    // E.g. "(src/a.c)," becomes "src/a.c", while "/a" is dropped as too short.
    if (token.size() >= 4 && token.find('/') != std::string_view::npos) out.emplace_back(token);
  }
}

// Multi-pattern substring search (Aho-Corasick over bytes): which patterns occur in a text.
class PatternSet {
 public:
  // Node 0 is the root. Its children sit in a 256-entry table and other nodes keep small byte
  // lists, and 0 as a child means none, since the root is never a child.
  PatternSet() : nodes_(1) { root_next_.fill(0); }

  // The id of the pattern (equal patterns share one id). Patterns are not empty.
  std::size_t add(std::string_view pattern) {
    std::size_t node = 0;
    for (unsigned char b : pattern) {
      std::size_t child = child_of(node, b);
      if (child == 0) {
        child = nodes_.size();
        nodes_.emplace_back();
        if (node == 0) {
          root_next_[b] = child;
        } else {
          nodes_[node].next.emplace_back(b, child);
        }
      }
      node = child;
    }
    // A repeated pattern reuses the id stored on its end node.
    if (nodes_[node].pattern == kNone) nodes_[node].pattern = patterns_++;
    return nodes_[node].pattern;
  }

  // Runs breadth-first so each node's fail link points at a shallower, already finished node; it
  // must run after the last add and before any scan.
  void build() {
    std::deque<std::size_t> queue;
    for (std::size_t child : root_next_) {
      if (child != 0) queue.push_back(child);
    }
    while (!queue.empty()) {
      const std::size_t node = queue.front();
      queue.pop_front();
      for (const auto& [b, child] : nodes_[node].next) {
        std::size_t f = nodes_[node].fail;
        std::size_t target = child_of(f, b);
        while (target == 0 && f != 0) {
          f = nodes_[f].fail;
          target = child_of(f, b);
        }
        nodes_[child].fail = target == child ? 0 : target;
        const Node& fail = nodes_[nodes_[child].fail];
        // The dict link points at the nearest pattern end on the fail chain, so scan can report
        // every pattern ending at a position without walking plain fail links.
        nodes_[child].dict = fail.pattern != kNone ? nodes_[child].fail : fail.dict;
        queue.push_back(child);
      }
    }
  }

  std::size_t size() const { return patterns_; }

  // Marks every pattern that occurs in `text` with `mark` in `seen`.
  void scan(std::string_view text, std::size_t mark, std::vector<std::size_t>& seen) const {
    // seen must hold one slot per pattern id; a slot equal to mark means that pattern was already
    // reported for this text.
    std::size_t state = 0;
    for (unsigned char b : text) {
      std::size_t next = child_of(state, b);
      while (next == 0 && state != 0) {
        state = nodes_[state].fail;
        next = child_of(state, b);
      }
      state = next;
      // Starts at the current node if it ends a pattern, otherwise at its dict link, then follows
      // dict links to report each shorter pattern ending here.
      std::size_t hit = nodes_[state].pattern != kNone ? state : nodes_[state].dict;
      while (hit != kNone) {
        const std::size_t p = nodes_[hit].pattern;
        if (seen[p] == mark) break;  // this pattern and its suffixes were marked already
        seen[p] = mark;
        hit = nodes_[hit].dict;
      }
    }
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  struct Node {
    std::vector<std::pair<unsigned char, std::size_t>> next;
    std::size_t fail = 0;
    std::size_t pattern = kNone;
    std::size_t dict = kNone;  // nearest node on the fail chain that ends a pattern
  };

  std::size_t child_of(std::size_t node, unsigned char b) const {
    if (node == 0) return root_next_[b];
    for (const auto& [c, child] : nodes_[node].next) {
      if (c == b) return child;
    }
    return 0;
  }

  std::vector<Node> nodes_;
  std::array<std::size_t, 256> root_next_{};
  std::size_t patterns_ = 0;
};

// Counts the terms of a that also occur in b.
std::size_t shared_terms(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::size_t n = 0;
  for (const std::string& t : a) n += b.count(t);
  return n;
}

}  // namespace

// Joins the unit's pieces with line feeds in message order: plain text and text parts as they are,
// an image as its durable URL or "[image]", audio as "audio", a tool result as "call_id output",
// and each tool call as "id name arguments".
std::string unit_text(ElementView<ContextMessage> messages, TurnUnit unit) {
  std::string out;
  bool first = true;
  auto piece = [&](std::string_view p) {
    if (!first) out += '\n';
    first = false;
    out += p;
  };
  for (std::size_t i = unit.start; i < unit.end; ++i) {
    const ContextMessage& msg = messages[i];
    if (const auto* text = std::get_if<std::string>(&msg.content)) {
      piece(*text);
    } else {
      // Content that is not a string is taken to be a part list.
      for (const ContentPart& part : std::get<std::vector<ContentPart>>(msg.content)) {
        if (const auto* t = std::get_if<TextPart>(&part)) {
          piece(t->text);
        } else if (const auto* img = std::get_if<ImagePart>(&part)) {
          const auto* url = std::get_if<DurableUrlSource>(&img->source);
          piece(url != nullptr ? std::string_view(url->url) : std::string_view("[image]"));
        } else if (std::holds_alternative<AudioPart>(part)) {
          piece("audio");
        } else {
          const auto& tr = std::get<ToolResultPart>(part);
          piece(tr.call_id + " " + tr.output);
        }
      }
    }
    for (const CoreToolCall& call : msg.tool_calls) piece(call.id + " " + call.name + " " + compact_arguments(call.arguments));
  }
  return out;
}

std::vector<UnitScore> score_turn_units(ElementView<ContextMessage> messages,
                                        ElementView<TokenMeasurement> ledger, std::uint32_t history_tokens,
                                        std::uint64_t protected_turns, const TokenCounting& counter,
                                        const UtilityContext& context) {
  const std::vector<TurnUnit> units = segment_turn_units(messages);
  const std::size_t n = units.size();
  std::vector<UnitScore> scores;
  if (n == 0) return scores;

  // Goal and criteria are merged into one text, so they share one term set.
  std::string goal_text = context.goal;
  for (const std::string& c : context.criteria) goal_text += " " + c;
  const std::set<std::string> goal_terms = extract_terms(goal_text);

  std::vector<std::string> texts(n), lowers(n);
  for (std::size_t u = 0; u < n; ++u) {
    texts[u] = unit_text(messages, units[u]);
    lowers[u] = unicode_lower(texts[u]);
  }

  // References: a unit is referenced when one of its keys occurs in the text of a later unit.
  PatternSet patterns;
  // A unit's keys are its tool call ids and the path-like tokens of its text, lower-cased and
  // given shared ids by the pattern set.
  std::vector<std::vector<std::size_t>> unit_keys(n);
  for (std::size_t u = 0; u < n; ++u) {
    std::vector<std::string> keys;
    for (std::size_t i = units[u].start; i < units[u].end; ++i) {
      for (const CoreToolCall& call : messages[i].tool_calls) keys.push_back(call.id);
    }
    path_tokens(texts[u], keys);
    for (const std::string& key : keys) {
      if (trim_unicode_white_space(key).empty()) continue;
      unit_keys[u].push_back(patterns.add(unicode_lower(key)));
    }
  }
  patterns.build();
  constexpr std::size_t kUnseen = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> last_seen(patterns.size(), kUnseen);  // last unit whose text holds the pattern
  // Scanning the units in order leaves, for each pattern, the index of the last unit whose
  // lower-cased text holds it. A unit's own text holds its path keys, which is why the reference
  // test below needs last_seen > u.
  for (std::size_t v = 0; v < n; ++v) patterns.scan(lowers[v], v, last_seen);

  struct Directive {
    std::string lower;
    std::set<std::string> terms;
  };
  std::vector<Directive> directives;
  for (const std::string& d : context.directives) {
    if (trim_unicode_white_space(d).empty()) continue;
    // Directives that are only white space are ignored, as are blank preserved refs below.
    directives.push_back(Directive{unicode_lower(d), extract_terms(d)});
  }
  std::vector<std::string> refs;
  for (const std::string& r : context.preserved_refs) {
    if (!trim_unicode_white_space(r).empty()) refs.push_back(unicode_lower(r));
  }

  // The last protected_turns units are protected: with 10 units and 3 protected turns, units 7 to
  // 9 are; asking for at least all units protects every one.
  const std::size_t first_protected = protected_turns >= n ? 0 : n - static_cast<std::size_t>(protected_turns);
  // Keeps the cost division defined when the history total is zero.
  const std::uint64_t denominator = std::max<std::uint64_t>(1, history_tokens);
  scores.reserve(n);
  for (std::size_t u = 0; u < n; ++u) {
    const TurnUnit unit = units[u];
    const std::string& text = texts[u];
    const std::string& lower = lowers[u];
    std::uint32_t tokens = 0;
    bool any_error = false;
    std::vector<const std::string*> call_ids;
    std::vector<const std::string*> result_ids;
    for (std::size_t i = unit.start; i < unit.end; ++i) {
      // Uses the ledger's measured tokens where a measurement exists and estimates the rest.
      tokens += i < ledger.size() ? ledger[i].tokens : estimate_content_tokens(counter, messages[i]);
      for (const CoreToolCall& call : messages[i].tool_calls) call_ids.push_back(&call.id);
      if (const auto* parts = std::get_if<std::vector<ContentPart>>(&messages[i].content)) {
        for (const ContentPart& part : *parts) {
          if (const auto* tr = std::get_if<ToolResultPart>(&part)) {
            any_error = any_error || tr->is_error;
            result_ids.push_back(&tr->call_id);
          }
        }
      }
    }

    std::set<std::string> terms;
    const bool need_terms = !goal_terms.empty() || !directives.empty();
    // Terms are extracted only when a goal or a directive can use them.
    if (need_terms) terms = extract_terms(text);
    const std::size_t goal_overlap = goal_terms.empty() ? 0 : shared_terms(terms, goal_terms);

    // A unit is open when a tool result reports an error, when a call has no result inside the
    // unit, or when an open keyword appears.
    bool open = any_error;
    if (!open) {
      open = std::any_of(call_ids.begin(), call_ids.end(), [&](const std::string* id) {
        return std::none_of(result_ids.begin(), result_ids.end(), [&](const std::string* r) { return *r == *id; });
      });
    }
    if (!open) open = contains_keyword(lower, kOpenKeywords);

    // Referenced when a later unit's text holds one of this unit's keys.
    const bool referenced = std::any_of(unit_keys[u].begin(), unit_keys[u].end(), [&](std::size_t p) {
      return last_seen[p] != kUnseen && last_seen[p] > u;
    });
    const bool salient = any_error || contains_keyword(lower, kSalientKeywords);

    // Pinned when a preserved ref occurs in the text, when a directive appears verbatim, or when a
    // directive shares at least min(2, its term count) terms with the unit; a one-term directive
    // needs one shared term.
    bool pinned = std::any_of(refs.begin(), refs.end(),
                              [&](const std::string& r) { return lower.find(r) != std::string::npos; });
    if (!pinned) {
      pinned = std::any_of(directives.begin(), directives.end(), [&](const Directive& d) {
        if (lower.find(d.lower) != std::string::npos) return true;
        if (d.terms.empty()) return false;
        return shared_terms(d.terms, terms) >= std::min<std::size_t>(2, d.terms.size());
      });
    }
    const bool is_protected = u >= first_protected;

    // Recency, age and cost are per-mille figures. With n = 4, unit 0 has recency 250 and age
    // 1000, and unit 3 has recency 1000 and age 250; cost is the unit's share of history_tokens.
    const std::int64_t recency = static_cast<std::int64_t>((u + 1) * 1000 / n);
    const std::int64_t age = static_cast<std::int64_t>((n - u) * 1000 / n);
    const std::int64_t cost = static_cast<std::int64_t>(static_cast<std::uint64_t>(tokens) * 1000 / denominator);
    // E.g. an open, salient unit 3 of 4 with goal overlap 1 and 100 of 1000 history tokens scores
    // 4000 + 20000 + 6000 + 2000 - 250 - 200 = 31550.
    const std::int64_t score = 4000 * static_cast<std::int64_t>(goal_overlap) + (open ? 20000 : 0) +
                               (referenced ? 5000 : 0) + (salient ? 6000 : 0) + 2 * recency - age - 2 * cost;
    // keep is set for pinned, open or protected units, and selection never evicts them.
    scores.push_back(UnitScore{unit, score, tokens, pinned || open || is_protected});
  }
  return scores;
}

// Orders by score per token, cross-multiplied in 128 bits so the products cannot overflow or
// round. Ties go to the higher score, then to the later unit, and zero-token units count as one
// token. E.g. 3000 over 10 tokens comes before 5000 over 20, since 3000 x 20 > 5000 x 10.
bool compare_unit_value(const UnitScore& x, const UnitScore& y) {
  const __int128 lhs = static_cast<__int128>(x.score) * std::max<std::uint32_t>(1, y.tokens);
  const __int128 rhs = static_cast<__int128>(y.score) * std::max<std::uint32_t>(1, x.tokens);
  if (lhs != rhs) return lhs > rhs;
  if (x.score != y.score) return x.score > y.score;
  return x.unit.start > y.unit.start;
}

UtilitySelection score_and_select_units(ElementView<ContextMessage> messages,
                                        ElementView<TokenMeasurement> ledger, std::uint32_t history_tokens,
                                        std::uint32_t budget, std::uint64_t protected_turns,
                                        const TokenCounting& counter, const UtilityContext& context) {
  UtilitySelection selection;
  const std::vector<UnitScore> scores =
      score_turn_units(messages, ledger, history_tokens, protected_turns, counter, context);
  if (scores.empty()) return selection;
  // When the whole history fits, nothing is evicted and every unit's tokens count as retained.
  if (history_tokens <= budget) {
    for (const UnitScore& s : scores) selection.retained_tokens += s.tokens;
    return selection;
  }
  // Kept units are charged first, even past the budget. The rest are added best value first, and a
  // unit that does not fit is skipped while smaller later ones may still fit.
  std::uint32_t acc = 0;
  std::vector<const UnitScore*> others;
  for (const UnitScore& s : scores) {
    if (s.keep) {
      acc += s.tokens;
    } else {
      others.push_back(&s);
    }
  }
  std::sort(others.begin(), others.end(),
            [](const UnitScore* a, const UnitScore* b) { return compare_unit_value(*a, *b); });
  std::vector<bool> retained(scores.size(), false);
  for (const UnitScore* s : others) {
    // A saturated sum stays above any budget below the 32-bit maximum, so an overflowing unit is
    // rejected.
    const std::uint32_t t = saturating_add(acc, s->tokens);
    if (t <= budget) {
      // The pointer's offset into scores gives the unit's index.
      retained[static_cast<std::size_t>(s - scores.data())] = true;
      acc = t;
    }
  }
  // Evicted units are listed in history order, so the first has the lowest start.
  for (std::size_t k = 0; k < scores.size(); ++k) {
    if (scores[k].keep || retained[k]) continue;
    selection.evicted.push_back(scores[k].unit);
    selection.evicted_tokens += scores[k].tokens;
  }
  // Retained tokens are the kept and chosen units' tokens as summed from the scores, not a
  // recount.
  selection.retained_tokens = acc;
  return selection;
}

UnitEviction apply_unit_eviction(MeasuredPartition& history, const UtilitySelection& selection,
                                 const TokenCounting& counter) {
  // Measurements missing for trailing messages are filled in first, so both sequences have one
  // entry per message and can be erased with the same mask.
  for (std::size_t i = history.measurements.size(); i < history.messages.size(); ++i) {
    history.measurements.push_back(
        fresh_measurement(history.messages[i], estimate_content_tokens(counter, history.messages[i])));
  }
  std::vector<bool> evicted(history.messages.size(), false);
  for (const TurnUnit& unit : selection.evicted) {
    TC_INVARIANT(unit.start < unit.end && unit.end <= history.messages.size(), "an evicted unit lies in the history");
    for (std::size_t i = unit.start; i < unit.end; ++i) evicted[i] = true;
  }
  UnitEviction out;
  for (std::size_t i = 0; i < history.messages.size(); ++i) {
    if (!evicted[i]) continue;
    // Archived messages and their measurements are collected in history order before the marked
    // slots are erased from both sequences.
    out.archived.push_back(history.messages.take(i));
    out.archived_measurements.push_back(history.measurements.take(i));
  }
  const auto drop = [&](std::size_t i) { return evicted[i]; };
  history.messages.erase_if_at(drop);
  history.measurements.erase_if_at(drop);
  // The history total is set from the selection's retained figure rather than recounted.
  history.total_tokens = selection.retained_tokens;
  out.evicted_tokens = selection.evicted_tokens;
  return out;
}

StrategyOutcome evict_by_utility(ContextManager& m, std::uint32_t target_tokens, std::uint64_t protected_turns,
                                 const TokenCounting& counter) {
  StrategyOutcome out;
  if (m.history.messages.empty()) return out;
  const std::string block = render_task_state(m.plain.task_state);
  // An empty task-state block costs nothing; otherwise it counts at least 1 token.
  const std::uint32_t block_tokens = block.empty() ? 0 : counter.count(block);
  const std::uint32_t others = saturating_add(saturating_add(m.system.total_tokens, block_tokens), m.knowledge_tokens);
  // The history gets what remains of the target after system, task-state and knowledge tokens, and
  // the saturating subtraction floors this at zero.
  const std::uint32_t budget = saturating_sub(target_tokens, others);
  const TaskState& t = m.plain.task_state;
  const UtilityContext context{t.goal, t.criteria, t.preserved_refs, t.directives};
  const UtilitySelection selection = score_and_select_units(m.history.messages, m.history.measurements,
                                                            m.history.total_tokens, budget, protected_turns, counter,
                                                            context);
  if (selection.evicted.empty()) return out;
  // The first evicted unit's start is where the kept message sequence first differs from before.
  out.invalidates_prefix_at = selection.evicted.front().start;
  UnitEviction eviction = apply_unit_eviction(m.history, selection, counter);
  out.archived = std::move(eviction.archived);
  out.archived_measurements = std::move(eviction.archived_measurements);
  out.freed_tokens = eviction.evicted_tokens;
  return out;
}

// The unnamed 32-bit parameter is not used by this strategy.
StrategyOutcome UtilityCompaction::compact(ContextManager& m, std::uint32_t target_tokens, std::uint32_t,
                                           std::uint64_t protected_turns, const TokenCounting& counter) const {
  return evict_by_utility(m, target_tokens, protected_turns, counter);
}

}  // namespace tc::context
