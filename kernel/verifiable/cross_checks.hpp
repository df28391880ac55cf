// Session-log cross-checks: provider attempts against the journal's re-planned effects
// (C6.1), against the stream's prompt measurements (C6.2) and against the run's pinned route
// (C6.3); completions that continue an invocation against the journal's resolutions (C8).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "verifiable/chain.hpp"
#include "verifiable/records.hpp"

namespace tc::verifiable {

// One provider-attempt rule's findings over every stream.
struct AttemptAccumulator {
  std::vector<std::string> failures;
  std::vector<std::string> degradations;
  std::uint64_t verified = 0;
  std::uint64_t unverifiable = 0;
};

// C6.1, C6.2, C6.3 in that order. `segments` in segment order.
std::vector<RuleOutcome> check_provider_attempts(std::span<const SessionStream> streams,
                                                 std::span<const ChainVerification> segments);

RuleOutcome summarize_provider_attempts(std::string rule, std::string_view long_name, const AttemptAccumulator& acc,
                                        std::uint64_t attempts);

// C8.
RuleOutcome check_invocation_chain(std::span<const SessionStream> streams, std::span<const ChainVerification> segments);

}  // namespace tc::verifiable
