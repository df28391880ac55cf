// Checkpoint checks: anchoring a checkpoint in the journal (C5a, with the strict replay and
// the restore ladder), its launch-token ledger (C5b), and a checkpoint that does not decode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "verifiable/records.hpp"

namespace tc::verifiable {

// One checkpoint's outcomes: one (it did not decode) or two (C5a, then C5b).
struct CheckpointCheck {
  bool decoded = false;
  std::vector<RuleOutcome> outcomes;
};
CheckpointCheck check_checkpoint(std::string_view bytes, bool strict, const ReadableRecordIndex& index);

// Runs check_checkpoint on every checkpoint in order and fills checkpoint_checks,
// checkpoints and unparseable_checkpoints of `result` (checkpoints stays none when the list
// is empty).
void run_checkpoint_checks(const std::vector<std::string>& checkpoints, bool strict, const ReadableRecordIndex& index,
                           VerificationResult& result);

}  // namespace tc::verifiable
