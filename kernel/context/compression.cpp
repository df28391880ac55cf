/*
 * Implements the snip and tool-result compaction strategies, which rewrite long messages in the
 * manager's history in place. Each strategy first picks candidate indices past the protected head.
 * It then rewrites each candidate through `mut(i)`, records a new measurement for it and moves the
 * partition total from the old ledger count to the new one. It reports the tokens freed, measured
 * from the message cache, and the first changed index. The two strategy classes only forward to
 * the free functions, and the default list shares one utility-eviction object between two levels.
 */
#include "context/compression.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "context/measurement.hpp"
#include "context/utility.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "unicode/utf8.hpp"
#include "util/invariant.hpp"
#include "util/saturating.hpp"

namespace tc::context {

namespace {

constexpr std::uint32_t kToolResultMinTokens = 200;
// Tool outputs counting more than this try a JSON outline before falling back to a short 30/10
// cut.
constexpr std::uint32_t kOutlineAboveTokens = 2000;
constexpr std::size_t kShortStringBytes = 50;

// The total follows a rewritten message from the count it held to its new one, whichever
// way the count moves: it stays the (wrapping) sum of the ledger's counts. The freed tokens a
// strategy reports are measured apart from this.
void replace_counted_tokens(MeasuredPartition& partition, std::uint32_t counted, std::uint32_t now) {
  // Unsigned arithmetic wraps modulo 2^32, so the order of the subtraction and the addition
  // doesn't change the result. For example, a total of 1000 with a message that counted 600 and is
  // snipped to 100 becomes 1000 − 600 + 100 = 500.
  partition.total_tokens = partition.total_tokens - counted + now;
}

bool preserved(const std::vector<std::string>& refs, std::string_view call_id) {
  return std::find(refs.begin(), refs.end(), call_id) != refs.end();
}

// Keys come out in object order, separated by ", ". An empty object gives an empty string.
std::string join_names(const json::Object& members) {
  std::string out;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ", ";
    out += members[i].key;
  }
  return out;
}

// The JSON outline of an output, or nothing when the output is not a JSON array or object.
std::optional<std::string> json_outline(std::string_view output) {
  // Text that does not parse as JSON yields nothing, so the caller falls back to a head-and-tail
  // cut.
  auto parsed = json::parse_value_text(output);
  if (!parsed) return std::nullopt;
  const json::Json& v = *parsed;
  if (v.is_array()) {
    const json::Array& items = v.as_array();
    if (items.empty()) return std::string("JSON Array: []");
    // Keys are taken from the first item only, and only when it is an object. The other items are
    // counted but not inspected.
    const std::string keys = items.front().is_object() ? join_names(items.front().as_object()) : std::string();
    return "JSON Array: " + std::to_string(items.size()) + " items. Keys: [" + keys + "]";
  }
  if (!v.is_object()) return std::nullopt;
  const json::Object& members = v.as_object();
  std::string fields;
  for (const json::Member& member : members) {
    const json::Json& value = member.value;
    std::string field;
    // Only booleans, numbers and strings of at most 50 bytes get a Fields entry. Null, nested
    // arrays and objects, and longer strings are still listed under Keys.
    if (value.is_bool() || value.is_number()) {
      field = member.key + ": " + json::to_compact_json(value);
    } else if (value.is_string() && value.as_string().size() <= kShortStringBytes) {
      field = member.key + ": \"" + value.as_string() + "\"";
    } else {
      continue;
    }
    if (!fields.empty()) fields += ", ";
    fields += field;
  }
  // For example, {"a":1,"b":[2],"c":"x"} gives "JSON Keys: [a, b, c]" and then "JSON Fields: {a:
  // 1, c: \"x\"}".
  return "JSON Keys: [" + join_names(members) + "]\nJSON Fields: {" + fields + "}";
}

}  // namespace

std::size_t protected_head(std::size_t history_len, std::uint64_t protected_turns) {
  // Saturating, so a huge `protected_turns` cannot wrap to a small threshold. With 4 turns, a
  // history of 11 (< 12) protects nothing, while a history of 12 protects 4.
  const std::uint64_t threshold = saturating_mul(protected_turns, 3);
  if (static_cast<std::uint64_t>(history_len) < threshold) return 0;
  // The min only matters when the product saturated, keeping the head within the history.
  return static_cast<std::size_t>(std::min<std::uint64_t>(protected_turns, history_len));
}

std::uint32_t snip_cap(std::uint32_t window_tokens, double fraction) {
  // For example, a window of 200000 × 0.05 gives 10000, while 500 × 0.05 = 25 is raised to the
  // floor of 50.
  return std::max<std::uint32_t>(50, saturating_u32(static_cast<double>(window_tokens) * fraction));
}

std::string cut_head_tail(std::string_view text, std::uint32_t head, std::uint32_t tail, const TokenCounting& counter,
                          std::uint32_t total) {
  if (total <= saturating_add(head, tail)) return std::string(text);
  // Only the byte length of the head text is used below, to place the tail search after it.
  const std::string_view head_text = counter.truncate(text, head);
  // Byte offset of every character start, and the end.
  std::vector<std::size_t> starts;
  // Records each character's starting byte. The loop relies on the lossy decoder advancing `i`
  // past one character, including malformed bytes.
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    (void)unicode::decode_utf8_lossy(text, i);
  }
  const std::size_t c = starts.size();
  // The end sentinel makes `starts[c]` valid and lets `lower_bound` map the head's byte length to
  // a character index.
  starts.push_back(text.size());
  const std::size_t h = static_cast<std::size_t>(
      std::lower_bound(starts.begin(), starts.end(), head_text.size()) - starts.begin());
  // The smallest character position whose suffix counts at most `tail`.
  std::size_t lo = h, hi = c, best = c;
  do {
    const std::size_t mid = lo + (hi - lo) / 2;
    // Happens when the head reaches the end of the text (`h == c`), so there is no suffix to try.
    if (mid >= c) break;
    if (counter.count(text.substr(starts[mid])) > tail) {
      lo = mid + 1;
    } else {
      best = mid;
      // Stops before `mid - 1` would wrap the unsigned `hi`.
      if (mid == 0) break;
      hi = mid - 1;
    }
  } while (hi >= lo);
  const std::string_view tail_text = text.substr(starts[best]);
  // Derived from the caller's `total`, not from the text actually dropped. For example, total 1000
  // with head 150 and tail 50 reports 800 omitted.
  const std::uint32_t omitted = saturating_sub(saturating_sub(total, head), tail);
  std::string out(head_text);
  out += "\xE2\x80\xA6 [\xE2\x80\xA6 ";
  out += std::to_string(omitted);
  out += " tokens omitted \xE2\x80\xA6] \xE2\x80\xA6";
  out += tail_text;
  return out;
}

StrategyOutcome snip_long_messages(ContextManager& m, std::uint32_t window_tokens, double fraction,
                                   std::uint64_t protected_turns, const TokenCounting& counter) {
  MeasuredPartition& history = m.history;
  const std::uint32_t cap = snip_cap(window_tokens, fraction);
  const std::size_t first = protected_head(history.messages.size(), protected_turns);
  std::vector<std::size_t> candidates;
  for (std::size_t i = first; i < history.messages.size(); ++i) {
    // Only plain-string content is snipped; multi-part messages are left to the tool-result
    // strategy.
    if (!std::holds_alternative<std::string>(history.messages[i].content)) continue;
    // Candidates are chosen by their ledger count and collected before any message is rewritten.
    if (ledger_tokens(history, i, counter) > cap) candidates.push_back(i);
  }
  // A cap of 10000 splits 5000/5000; an odd cap of 51 splits 25/26, the tail taking the extra
  // token.
  const std::uint32_t head = cap / 2;
  const std::uint32_t tail = cap - head;
  StrategyOutcome out;
  std::uint32_t freed = 0;
  for (std::size_t i : candidates) {
    // The cache's measured count drives both the cut and the freed tokens. The ledger count below
    // only adjusts the partition total.
    const std::uint32_t u = m.message_cache.measured_tokens(CachedPartition::History, history, i, counter);
    const std::uint32_t counted = ledger_tokens(history, i, counter);
    std::string& text = std::get<std::string>(history.messages.mut(i).content);
    text = cut_head_tail(text, head, tail, counter, u);
    // The new measurement is set to the cap rather than recounted from the cut text, which
    // includes the omission marker.
    replace_measurement(history, i, cap);
    // Saturating, so a message measured below the cap frees 0. For example, 12000 measured against
    // a cap of 10000 frees 2000.
    freed += saturating_sub(u, cap);
    replace_counted_tokens(history, counted, cap);
  }
  // Candidates ascend, so the first one is the lowest changed index.
  if (!candidates.empty()) out.invalidates_prefix_at = candidates.front();
  out.freed_tokens = freed;
  return out;
}

std::vector<std::size_t> select_tool_result_messages(const ContextManager& m, std::uint64_t protected_turns,
                                                     const TokenCounting& counter) {
  const MeasuredPartition& history = m.history;
  const auto& refs = m.plain.task_state.preserved_refs;
  std::vector<std::size_t> out;
  for (std::size_t i = protected_head(history.messages.size(), protected_turns); i < history.messages.size(); ++i) {
    const auto* parts = std::get_if<std::vector<ContentPart>>(&history.messages[i].content);
    if (parts == nullptr) continue;
    // A message qualifies only when it has at least one tool-result part whose call id is not
    // preserved.
    const bool has_open_result = std::any_of(parts->begin(), parts->end(), [&](const ContentPart& p) {
      const auto* tr = std::get_if<ToolResultPart>(&p);
      return tr != nullptr && !preserved(refs, tr->call_id);
    });
    if (has_open_result && ledger_tokens(history, i, counter) >= kToolResultMinTokens) out.push_back(i);
  }
  return out;
}

std::string tool_result_body(std::string_view output, std::uint32_t n, const TokenCounting& counter) {
  // For example, an output of 1500 tokens is cut 150/50, while one of 5000 tokens becomes an
  // outline when it is a JSON array or object, or a 30/10 cut otherwise.
  if (n <= kOutlineAboveTokens) return cut_head_tail(output, 150, 50, counter, n);
  if (auto outline = json_outline(output)) return std::move(*outline);
  return cut_head_tail(output, 30, 10, counter, n);
}

StrategyOutcome compact_tool_results(ContextManager& m, std::uint64_t protected_turns, const TokenCounting& counter) {
  MeasuredPartition& history = m.history;
  const std::vector<std::size_t> candidates = select_tool_result_messages(m, protected_turns, counter);
  StrategyOutcome out;
  // With no candidates, nothing changes: no prefix index is set and 0 tokens are freed.
  if (candidates.empty()) return out;
  // Tool names are looked up in a snapshot taken before anything changes: by call id, the
  // first call with an id winning.
  const CowVector<ContextMessage> snapshot = history.messages;
  // The map holds `string_view`s into the snapshot's strings, which stay alive while the live
  // messages are rewritten.
  std::map<std::string_view, std::string_view> names;
  for (const ContextMessage& msg : snapshot) {
    for (const CoreToolCall& call : msg.tool_calls) names.emplace(call.id, call.name);
  }
  const auto& refs = m.plain.task_state.preserved_refs;
  std::uint32_t freed = 0;
  for (std::size_t i : candidates) {
    const std::uint32_t before = m.message_cache.measured_tokens(CachedPartition::History, history, i, counter);
    const std::uint32_t counted = ledger_tokens(history, i, counter);
    ContextMessage& msg = history.messages.mut(i);
    for (ContentPart& part : std::get<std::vector<ContentPart>>(msg.content)) {
      auto* tr = std::get_if<ToolResultPart>(&part);
      // Preserved results and parts that are not tool results stay unchanged inside a chosen
      // message.
      if (tr == nullptr || preserved(refs, tr->call_id)) continue;
      // The header records the original output's count, taken before the output is replaced.
      const std::uint32_t n = counter.count(tr->output);
      const auto named = names.find(tr->call_id);
      const std::string_view name = named == names.end() ? std::string_view("unknown") : named->second;
      // For example, "[tool result: c1 | search | 5000 tokens]" on its own line, followed by the
      // body. A call id with no matching call is named "unknown".
      std::string output = "[tool result: " + tr->call_id + " | " + std::string(name) + " | " + std::to_string(n) +
                           " tokens]\n" + tool_result_body(tr->output, n, counter);
      tr->output = std::move(output);
      tr->durable_content.reset();
    }
    // Unlike snip, the measurement is re-estimated from the whole rewritten message.
    const std::uint32_t after = estimate_content_tokens(counter, msg);
    replace_measurement(history, i, after);
    freed += saturating_sub(before, after);
    replace_counted_tokens(history, counted, after);
  }
  out.invalidates_prefix_at = candidates.front();
  out.freed_tokens = freed;
  return out;
}

StrategyOutcome SnipCompaction::compact(ContextManager& m, std::uint32_t, std::uint32_t window_tokens,
                                        std::uint64_t protected_turns, const TokenCounting& counter) const {
  // The target tokens are ignored; the cap comes from the window and the stored fraction.
  return snip_long_messages(m, window_tokens, fraction_, protected_turns, counter);
}

StrategyOutcome ToolResultCompaction::compact(ContextManager& m, std::uint32_t, std::uint32_t,
                                              std::uint64_t protected_turns, const TokenCounting& counter) const {
  // Neither the target nor the window affects tool-result compaction.
  return compact_tool_results(m, protected_turns, counter);
}

std::vector<CompactionStrategyEntry> default_compaction_strategies() {
  // ContextCollapse and AutoCompact share this single instance.
  const auto utility = std::make_shared<const UtilityCompaction>();
  return {
      {CompactionAction::SnipCompact, std::make_shared<const SnipCompaction>(0.05)},
      {CompactionAction::MicroCompact, std::make_shared<const ToolResultCompaction>()},
      {CompactionAction::ContextCollapse, utility},
      {CompactionAction::AutoCompact, utility},
  };
}

}  // namespace tc::context
