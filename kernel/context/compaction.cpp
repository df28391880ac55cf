/*
 * Compacts a manager's context by running its registered strategies, up to the requested level,
 * until the used tokens fall to a target, and then summarizes what they archived. The summary
 * gives counts and six sections gathered from the archived messages (tool calls, image URLs, tool
 * errors, classified text), cut to a token limit. After archiving, the summary joins the task
 * state's compression log, tool-result handles whose calls left the history are erased, collapsed
 * handles become resident again, and the knowledge boundary is applied. Helpers give pressure as a
 * ratio, the target from a fraction, and collapse all but the last five tool-result handles.
 */
#include "context/compaction.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "context/assembly.hpp"
#include "context/compression.hpp"
#include "context/knowledge.hpp"
#include "context/measurement.hpp"
#include "context/summary.hpp"
#include "json/writer.hpp"
#include "util/saturating.hpp"

namespace tc::context {

namespace {

// A section shows at most six lines; the rest are counted in a "(+N more)" line.
constexpr std::size_t kSectionLines = 6;
constexpr std::size_t kResidentToolResults = 5;

std::string compact_arguments(const json::Json& arguments) {
  // Converted on a copy so the message's own arguments stay unchanged.
  json::Json value = arguments;
  json::content_to_value(value);
  return json::to_compact_json(value);
}

void gather(const ContextMessage& msg, SummarySections& sections) {
  for (const CoreToolCall& call : msg.tool_calls) {
    push_unique_line(sections.artifacts, "tool " + call.name + " args " + compact_arguments(call.arguments));
  }
  // Plain string content is classified as a whole; any other content is walked part by part below.
  if (const auto* text = std::get_if<std::string>(&msg.content)) {
    classify_archived_text(*text, sections);
    return;
  }
  for (const ContentPart& part : std::get<std::vector<ContentPart>>(msg.content)) {
    if (const auto* t = std::get_if<TextPart>(&part)) {
      classify_archived_text(t->text, sections);
    } else if (const auto* img = std::get_if<ImagePart>(&part)) {
      // Only images with a durable URL source are recorded, as their URL.
      if (const auto* url = std::get_if<DurableUrlSource>(&img->source)) push_unique_line(sections.artifacts, url->url);
    } else if (const auto* tr = std::get_if<ToolResultPart>(&part)) {
      // A failed tool result adds a clipped failure line and is then classified like any other
      // text.
      if (tr->is_error) push_unique_line(sections.failures, "tool " + tr->call_id + ": " + clip_summary_line(tr->output));
      classify_archived_text(tr->output, sections);
    }
  }
}

}  // namespace

std::string write_archive_summary(CompactionAction level, const std::vector<ContextMessage>& archived,
                                  const std::vector<TokenMeasurement>& measurements, std::uint32_t limit) {
  std::string summary;
  // A limit of 0 returns the empty summary without gathering anything.
  if (limit == 0) return summary;
  const TokenCounting& counter = *process_token_counter();
  std::uint32_t archived_tokens = 0;  // wraps
  SummarySections sections;
  for (std::size_t i = 0; i < archived.size(); ++i) {
    // Measurement i pairs with archived message i, and messages past the list are estimated.
    // Example: 3 messages with measurements 100 and 50 sum 150 plus one estimate.
    archived_tokens += i < measurements.size() ? measurements[i].tokens : estimate_content_tokens(counter, archived[i]);
    gather(archived[i], sections);
  }
  (void)append_summary_line(summary, "[Compressed: " + std::string(compaction_action_name(level)) + "]", limit);
  (void)append_summary_line(summary,
                            "archived_messages: " + std::to_string(archived.size()) +
                                "; archived_tokens: " + std::to_string(archived_tokens),
                            limit);
  const std::pair<std::string_view, const std::vector<std::string>*> order[] = {
      {"constraints", &sections.constraints},       {"decisions", &sections.decisions},
      {"artifacts", &sections.artifacts},           {"open_questions", &sections.open_questions},
      {"failures", &sections.failures},             {"next_actions", &sections.next_actions},
  };
  for (const auto& [name, lines] : order) {
    // Once a section header no longer fits, no later section is written; the other appends ignore
    // whether they fit.
    if (!append_summary_line(summary, std::string(name) + ":", limit)) break;
    if (lines->empty()) {
      (void)append_summary_line(summary, "- none", limit);
      continue;
    }
    for (std::size_t k = 0; k < lines->size() && k < kSectionLines; ++k) {
      (void)append_summary_line(summary, "- " + clip_summary_line((*lines)[k]), limit);
    }
    // Example: 9 lines show the first 6 and then "- (+3 more)".
    if (lines->size() > kSectionLines) {
      (void)append_summary_line(summary, "- (+" + std::to_string(lines->size() - kSectionLines) + " more)", limit);
    }
  }
  // A last guard cuts the text to `limit` tokens by the counter's own count.
  if (counter.count(summary) > limit) summary = std::string(counter.truncate(summary, limit));
  return summary;
}

void prune_orphaned_handles(ContextManager& m) {
  // The transparent comparator lets `contains` look up the source without building a new key.
  std::set<std::string, std::less<>> live;
  for (const ContextMessage& msg : m.history.messages) {
    const auto* parts = std::get_if<std::vector<ContentPart>>(&msg.content);
    if (parts == nullptr) continue;
    for (const ContentPart& part : *parts) {
      if (const auto* tr = std::get_if<ToolResultPart>(&part)) live.insert(tr->call_id);
    }
  }
  // Only a tool result's source is a call id; the sources of memory pages, knowledge entries
  // and sub-agent joins name other things and never appear among the history's results.
  m.handles.erase_if([&](const PayloadHandle& h) {
    // Erases only tool-result handles that are resident or collapsed and whose source is not among
    // the history's call ids; handles without a source stay.
    return h.kind == PayloadHandleKind::ToolResult && (is_resident(h.residency) || is_collapsed(h.residency)) &&
           h.plain.source && !live.contains(*h.plain.source);
  });
}

CompactionOutcome compact_context(ContextManager& m, CompactionAction level, std::uint32_t target_tokens,
                                  std::optional<std::uint64_t> stamp) {
  // The generation is bumped before anything else, even when nothing gets archived.
  saturating_increment(m.plain.state_generation);
  CompactionOutcome out;
  std::vector<TokenMeasurement> measurements;
  // The strategies may outlive a change of the manager's counter; hold it for the run.
  const std::shared_ptr<const TokenCounting> counter = m.token_counter;
  for (const CompactionStrategyEntry& entry : m.compaction_strategies) {
    // Strategies above the level are skipped, and usage is checked before each one so the loop
    // stops once it is at or below the target.
    if (entry.level > level) continue;
    if (used_context_tokens(m) <= target_tokens) break;
    StrategyOutcome s =
        entry.strategy->compact(m, target_tokens, m.max_context_tokens, m.compaction.protected_turns, *counter);
    std::move(s.archived.begin(), s.archived.end(), std::back_inserter(out.archived));
    std::move(s.archived_measurements.begin(), s.archived_measurements.end(), std::back_inserter(measurements));
    out.freed_tokens += s.freed_tokens;
    // Keeps the smallest invalidation index reported by any strategy.
    if (s.invalidates_prefix_at) {
      out.invalidates_prefix_at = out.invalidates_prefix_at ? std::min(*out.invalidates_prefix_at,
                                                                       *s.invalidates_prefix_at)
                                                            : *s.invalidates_prefix_at;
    }
  }
  const bool archived = !out.archived.empty();
  if (archived) {
    // A target of 0 uses the context maximum as the summary limit.
    const std::uint32_t limit = target_tokens != 0 ? target_tokens : m.max_context_tokens;
    out.summary = write_archive_summary(level, out.archived, measurements, limit);
  }
  if (stamp) m.plain.last_compact_ms = *stamp;
  if (archived) {
    TaskState& t = m.plain.task_state;
    // The summary was set just above because the same `archived` condition holds.
    t.compression_log.push_back(CompressionLogEntry{std::string(compaction_action_name(level)), *out.summary});
    // Only the newest kCompressionLogLimit entries are kept; the oldest are erased and their
    // number added to the dropped count.
    if (t.compression_log.size() > kCompressionLogLimit) {
      const std::size_t drop = t.compression_log.size() - kCompressionLogLimit;
      t.compression_log.erase(t.compression_log.begin(), t.compression_log.begin() + static_cast<std::ptrdiff_t>(drop));
      t.compression_log_dropped = saturating_add(t.compression_log_dropped, drop);
    }
    prune_orphaned_handles(m);
    // Runs after pruning, so only handles that survived are made resident again.
    for (std::size_t i = 0; i < m.handles.size(); ++i) {
      if (is_collapsed(m.handles[i].residency)) m.handles.set_residency(i, ResidentPayload{});
    }
    apply_knowledge_boundary(m);
  }
  // Any invalidation sets the frozen history length to the current message count.
  if (out.invalidates_prefix_at) m.plain.frozen_history_len = static_cast<std::uint32_t>(m.history.messages.size());
  return out;
}

double compaction_pressure(const ContextManager& m) {
  if (m.max_context_tokens == 0) return 0.0;
  // Same numerator as context_pressure_ppm, but the ratio is not clamped and can exceed 1.
  const std::uint32_t numerator = m.plain.last_observed_input_tokens ? *m.plain.last_observed_input_tokens : used_context_tokens(m);
  return static_cast<double>(numerator) / static_cast<double>(m.max_context_tokens);
}

std::uint32_t compaction_target_tokens(const ContextManager& m) {
  // Example: 200000 × 0.75 gives 150000; saturating_u32 clamps out-of-range products.
  return saturating_u32(static_cast<double>(m.max_context_tokens) * m.compaction.target_fraction);
}

void collapse_old_tool_result_handles(ContextManager& m) {
  const std::size_t results = static_cast<std::size_t>(std::count_if(
      m.handles.begin(), m.handles.end(), [](const PayloadHandle& h) { return h.kind == PayloadHandleKind::ToolResult; }));
  // Example: 8 tool-result handles give k = 3, so the first three in table order collapse if
  // resident; five or fewer give 0.
  std::size_t k = saturating_sub(results, kResidentToolResults);
  for (std::size_t i = 0; i < m.handles.size() && k != 0; ++i) {
    const PayloadHandle& h = m.handles[i];
    if (h.kind != PayloadHandleKind::ToolResult) continue;
    --k;
    if (is_resident(h.residency)) m.handles.set_residency(i, CollapsedPayload{});
  }
}

}  // namespace tc::context
