// Verification of all the evidence of a request: the journal read into one segment per
// operation (refused records salvaged into degraded hops), the chain checks of every
// segment, the session-log events and their cross-checks, the checkpoint checks and the
// checks this evidence cannot support. Never fails: every defect becomes a count, a
// degraded hop or a rule outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/kernel/wire/record/record_chain_error.hpp"
#include "verifiable/records.hpp"

namespace tc::verifiable {

inline constexpr std::string_view kDeferredParentChain =
    "c4.parent_chain: parent links are not journaled; an orphan spawn cannot resolve (no outstanding effect), which "
    "C3's re-plan enforces structurally";
inline constexpr std::string_view kDeferredLaunchTokenLedger =
    "c5b.launch_token_ledger: the durable LaunchToken ledger lives in checkpoints; provide --checkpoint to check token "
    "reuse across TaskLaunch payloads (the journal-direct shadow \u2014 (task_id, attempt_id) pair uniqueness \u2014 is "
    "checked under C4)";

// What a refused journal entry still tells: its operation id, input id, digests and step,
// read from the bytes parsed as a JSON object. None when the bytes are not a JSON object
// (not UTF-8 or nested too deep included) or name neither an operation nor a step.
std::optional<UnreadableRecord> salvage_unreadable_record(std::string_view bytes, std::uint64_t ordinal,
                                                          const wire::RecordChainError& refusal);

// Verifies every operation found in the evidence. `strict` turns on the strict replay and
// the restore ladder of the checkpoint checks.
VerificationResult verify_checkpoint_evidence(const std::vector<std::string>& journal,
                                              const std::vector<std::vector<std::string>>& session_logs,
                                              const std::vector<std::string>& checkpoints, bool strict);

}  // namespace tc::verifiable
