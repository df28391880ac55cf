// Compaction strategies: the one-operation interface the compaction driver runs level by
// level, the outcome of one run, the snip and tool-result strategies, the head-and-tail
// cut they share, and the manager's fixed strategy list. (Utility eviction, the strategy of
// the two heaviest levels, lives in utility.hpp.)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/manager.hpp"
#include "context/partitions.hpp"
#include "context/token_counter.hpp"

namespace tc::context {

struct StrategyOutcome {
  std::optional<std::uint64_t> invalidates_prefix_at;  // lowest history index changed or removed
  std::vector<ContextMessage> archived;                // removed messages, in history order
  std::vector<TokenMeasurement> archived_measurements;  // parallel to `archived`
  std::uint32_t freed_tokens = 0;
};

class CompactionStrategy {
 public:
  virtual ~CompactionStrategy() = default;
  // Shrinks the manager's history in place. `target_tokens` is the driver's target for the
  // whole context, `window_tokens` the context window.
  virtual StrategyOutcome compact(ContextManager& m, std::uint32_t target_tokens, std::uint32_t window_tokens,
                                  std::uint64_t protected_turns, const TokenCounting& counter) const = 0;
};

// Long plain-text messages keep a head and a tail of window x fraction tokens (at least 50).
class SnipCompaction final : public CompactionStrategy {
 public:
  explicit SnipCompaction(double fraction = 0.05) : fraction_(fraction) {}
  StrategyOutcome compact(ContextManager& m, std::uint32_t target_tokens, std::uint32_t window_tokens,
                          std::uint64_t protected_turns, const TokenCounting& counter) const override;
  double fraction() const { return fraction_; }

 private:
  double fraction_;
};

// Large tool results become a header line and a short cut or a JSON outline.
class ToolResultCompaction final : public CompactionStrategy {
 public:
  StrategyOutcome compact(ContextManager& m, std::uint32_t target_tokens, std::uint32_t window_tokens,
                          std::uint64_t protected_turns, const TokenCounting& counter) const override;
};

// snip at snip_compact, tool results at micro_compact, utility eviction at context_collapse
// and at auto_compact.
std::vector<CompactionStrategyEntry> default_compaction_strategies();

// The messages at the head of the history that snip and tool-result compaction never touch:
// the first `protected_turns` when the history holds at least three times as many, else none.
std::size_t protected_head(std::size_t history_len, std::uint64_t protected_turns);

// The snip cap of a window: window x fraction, truncated, at least 50.
std::uint32_t snip_cap(std::uint32_t window_tokens, double fraction);

// The text unchanged when `total` is within head + tail; otherwise its first `head` tokens,
// "… [… {total − head − tail} tokens omitted …] …" and the shortest suffix counting at most
// `tail` tokens (never overlapping the head).
std::string cut_head_tail(std::string_view text, std::uint32_t head, std::uint32_t tail, const TokenCounting& counter,
                          std::uint32_t total);

StrategyOutcome snip_long_messages(ContextManager& m, std::uint32_t window_tokens, double fraction,
                                   std::uint64_t protected_turns, const TokenCounting& counter);

// Indices past the protected head of messages whose ledger count is at least 200 and that
// hold a tool result whose call id is not in the task state's preserved refs.
std::vector<std::size_t> select_tool_result_messages(const ContextManager& m, std::uint64_t protected_turns,
                                                     const TokenCounting& counter);

StrategyOutcome compact_tool_results(ContextManager& m, std::uint64_t protected_turns, const TokenCounting& counter);

// The body that replaces a tool output of `n` tokens: the output cut 150/50 up to 2000 tokens;
// above that, an outline of a JSON array or object, or the output cut 30/10.
std::string tool_result_body(std::string_view output, std::uint32_t n, const TokenCounting& counter);

}  // namespace tc::context
