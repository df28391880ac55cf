// The outcomes of prepare: prepared, replayed (an input already accepted) or rejected. They
// hold the journal view's shared plans and records, not the runtime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "runtime/kernel/wire/transaction/journal_view.hpp"

namespace tc::transaction {

// The plan and record are never null; they are the candidate's own, not copies.
struct PreparedOutcome {
  SharedPlannedStep planned_step;
  wire::PrepareToken prepare_token;
  SharedKernelRecord record;
  std::string record_bytes;  // record->record_bytes(), the bytes the host appends, written once
};
// The input was already accepted; what the runtime still holds of its step.
struct ReplayedOutcome {
  SharedPlannedStep planned_step;  // the committed plan itself, shared; none once a checkpoint covers it
  wire::Digest record_digest;
  std::optional<KernelRecord> record;
  std::uint64_t step_seq = 0;
};
struct RejectedOutcome {
  KernelFault fault;
};

struct PrepareOutcome : std::variant<PreparedOutcome, ReplayedOutcome, RejectedOutcome> {
  using variant::variant;
  const PreparedOutcome* prepared() const { return std::get_if<PreparedOutcome>(this); }
  const ReplayedOutcome* replayed() const { return std::get_if<ReplayedOutcome>(this); }
  const RejectedOutcome* rejected() const { return std::get_if<RejectedOutcome>(this); }
};

}  // namespace tc::transaction
