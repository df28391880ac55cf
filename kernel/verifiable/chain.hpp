// The record chain checks of one operation's journal segment (C1 chain links, C2 idempotent
// retries, C3 re-plan from genesis, C4 task launch causation), the replay facts a successful
// re-plan leaves, and the effect id vocabulary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/kernel/wire/journal/kernel_record.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "util/result.hpp"
#include "verifiable/records.hpp"

namespace tc::verifiable {

// How a resolve_effect input's outcome resolved its effect.
enum class ResolutionClass : std::uint8_t { ProviderCompleted, ProviderContextOverflow, EffectFailed, OtherSuccess };

struct ReplayFacts {
  // Effects still pending after the re-plan, plus every effect a resolve_effect resolves.
  std::unordered_set<std::string> published_effect_ids;
  // Per resolved effect id, the class of its last resolution in hop order.
  std::unordered_map<std::string, ResolutionClass> effect_resolutions;
  std::uint64_t journal_tip = 0;  // highest step_seq of the segment's records
};

// "{operation}:step:{N}:effect:{M}" split at the last ":effect:" and then the last ":step:";
// N is an optional "+" and decimal digits within u64. M is not examined.
struct EffectIdParts {
  std::string operation;
  std::uint64_t step = 0;
  friend bool operator==(const EffectIdParts&, const EffectIdParts&) = default;
};
std::optional<EffectIdParts> parse_effect_id_vocabulary(std::string_view text);

struct ChainVerification {
  VerifiedSegment segment;
  std::optional<ReplayFacts> facts;  // only after a successful re-plan
};

// Judges one operation's hops (journal order). Never fails: defects become findings.
ChainVerification verify_record_chain(std::string operation_id, std::vector<SegmentHop> hops);

// The hops in checking order: step ascending (no step last), then position (0 for a record,
// the ordinal for an unreadable entry); ties keep journal order.
void sort_hops(std::vector<SegmentHop>& hops);

}  // namespace tc::verifiable
