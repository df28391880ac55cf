// The host's acknowledgement of a stored checkpoint: the journal tail drops every record up
// to the checkpoint's last covered step, which must still be in the tail with the covered
// head as its record digest. The covered steps' plans and records go with their tail entries:
// a repeat of a covered input is then answered from the checkpoint (its record digest and
// step), as on a handle restored from that checkpoint.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/kernel/wire/transaction/refusal.hpp"
#include "util/result.hpp"

namespace tc::transaction {
struct CanonicalRuntime;
}  // namespace tc::transaction

namespace tc::checkpoint {

// `covered_head` failing the branded digest rule is a wire scalar refusal; a poisoned
// runtime answers its fault; no tail entry at `through_step_seq` with exactly that digest is
// checkpoint_incompatible. Refusals change nothing; an acknowledgement changes the tail, the
// committed plans and records of the steps it drops, and the checkpoint coverage.
Status<transaction::TransactionRefusal> ack_checkpoint(transaction::CanonicalRuntime& runtime, std::uint64_t through_step_seq,
                                          std::string_view covered_head);

}  // namespace tc::checkpoint
