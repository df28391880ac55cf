// Turn units of the history, their utility scores and eviction by utility, and the Unicode
// text helpers of the context engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "context/compression.hpp"
#include "context/partitions.hpp"
#include "context/token_counter.hpp"

namespace tc::context {

// A half-open range [start, end) of history message indices; start < end.
struct TurnUnit {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const TurnUnit&, const TurnUnit&) = default;
};

// Cuts the history into contiguous turn units (a user request, the assistant's tool-call
// round with its results, and the final answer); empty for an empty history.
std::vector<TurnUnit> segment_turn_units(ElementView<ContextMessage> messages);

// The task state as the utility selection sees it.
struct UtilityContext {
  std::string goal;
  std::vector<std::string> criteria;
  std::vector<std::string> preserved_refs;
  std::vector<std::string> directives;
};

// The figures of one turn unit.
struct UnitScore {
  TurnUnit unit;
  std::int64_t score = 0;
  std::uint32_t tokens = 0;
  bool keep = false;  // pinned, open or protected: never evicted
  friend bool operator==(const UnitScore&, const UnitScore&) = default;
};

struct UtilitySelection {
  std::vector<TurnUnit> evicted;  // ascending
  std::uint32_t evicted_tokens = 0;
  std::uint32_t retained_tokens = 0;
  friend bool operator==(const UtilitySelection&, const UtilitySelection&) = default;
};

// What an eviction took out of the history.
struct UnitEviction {
  std::vector<ContextMessage> archived;
  std::vector<TokenMeasurement> archived_measurements;
  std::uint32_t evicted_tokens = 0;
};

// Lower-cased words of ASCII letters, digits and "-./:_" of at least 2 bytes, and runs of
// other letters and digits (a run holding a CJK ideograph also gives its adjacent pairs).
std::set<std::string> extract_terms(std::string_view text);

// The text of a unit: content pieces and tool calls of its messages, joined by line feeds.
std::string unit_text(ElementView<ContextMessage> messages, TurnUnit unit);

// Every unit's score, tokens and keep flag (the figures the selection works with).
std::vector<UnitScore> score_turn_units(ElementView<ContextMessage> messages,
                                        ElementView<TokenMeasurement> ledger, std::uint32_t history_tokens,
                                        std::uint64_t protected_turns, const TokenCounting& counter,
                                        const UtilityContext& context);

// Scores the units and chooses what to evict so that the history fits `budget`: kept units
// always stay, the others are retained by value per token while they fit. Only reads.
UtilitySelection score_and_select_units(ElementView<ContextMessage> messages,
                                        ElementView<TokenMeasurement> ledger, std::uint32_t history_tokens,
                                        std::uint32_t budget, std::uint64_t protected_turns,
                                        const TokenCounting& counter, const UtilityContext& context);

// True when x comes before y in the retention order: higher score per token (exact cross
// products), then higher score, then the later unit.
bool compare_unit_value(const UnitScore& x, const UnitScore& y);

// Completes the ledger, removes the evicted units' messages with their entries and sets the
// history total to the retained tokens.
UnitEviction apply_unit_eviction(MeasuredPartition& history, const UtilitySelection& selection,
                                 const TokenCounting& counter);

// Full Unicode lower-casing of a UTF-8 text (a character may become several).
std::string unicode_lower(std::string_view text);
// U+3400..U+4DBF, U+4E00..U+9FFF, U+F900..U+FAFF, U+20000..U+3134F.
bool is_cjk_ideograph(char32_t c);
// Alphabetic or numeric in the Unicode sense.
bool is_unicode_alnum(char32_t c);
// The White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_white_space(char32_t c);
// The text without leading and trailing white space.
std::string_view trim_unicode_white_space(std::string_view text);

// Evicts whole turns by utility down to the history budget that the target leaves once the
// system, the task-state block and knowledge are paid for.
StrategyOutcome evict_by_utility(ContextManager& m, std::uint32_t target_tokens, std::uint64_t protected_turns,
                                 const TokenCounting& counter);

class UtilityCompaction final : public CompactionStrategy {
 public:
  StrategyOutcome compact(ContextManager& m, std::uint32_t target_tokens, std::uint32_t window_tokens,
                          std::uint64_t protected_turns, const TokenCounting& counter) const override;
};

}  // namespace tc::context
