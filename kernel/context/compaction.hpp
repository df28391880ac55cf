// The compaction driver: runs the manager's strategies up to a level while the context is
// above a target, summarises what they archived into the compression log, and applies the
// boundary effects of an archive to payload handles and knowledge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/manager.hpp"

namespace tc::context {

struct CompactionOutcome {
  std::vector<ContextMessage> archived;  // in the order the strategies returned them
  std::optional<std::string> summary;    // present (maybe empty) exactly when something was archived
  std::uint32_t freed_tokens = 0;        // wrapping sum of the strategies' counts
  std::optional<std::uint64_t> invalidates_prefix_at;
};

inline constexpr std::size_t kCompressionLogLimit = 64;

// Never fails. `target_tokens` 0 runs every eligible strategy; `stamp`, when present, becomes
// last_compact_ms.
CompactionOutcome compact_context(ContextManager& m, CompactionAction level, std::uint32_t target_tokens,
                                  std::optional<std::uint64_t> stamp);

// Removes resident or collapsed tool-result handles whose call id no longer has a tool result
// in the history; paged-out, external and sourceless handles, and handles of other kinds,
// stay.
void prune_orphaned_handles(ContextManager& m);

// The structured summary of archived messages under a token limit (the summary of
// compact_context); `measurements` are parallel to `archived` as far as they go.
std::string write_archive_summary(CompactionAction level, const std::vector<ContextMessage>& archived,
                                  const std::vector<TokenMeasurement>& measurements, std::uint32_t limit);

// The pressure the compaction triggers compare: last observed input tokens when known, else
// the used tokens, over the window (0 for a window of 0).
double compaction_pressure(const ContextManager& m);
// The target after compaction: window × the target fraction, truncated to 32 bits.
std::uint32_t compaction_target_tokens(const ContextManager& m);
// Collapses every resident tool-result handle but the newest five.
void collapse_old_tool_result_handles(ContextManager& m);

}  // namespace tc::context
