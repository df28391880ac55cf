// The second phase of the transaction: commit folds the outstanding candidate into the
// journal view once the host reports its record appended, and lets the driver commit the
// plan it holds; abort withdraws the candidate before its record reached the journal and
// puts the driver back to its restore point.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/kernel/wire/transaction/journal_view.hpp"
#include "runtime/kernel/wire/transaction/refusal.hpp"

namespace tc::transaction {

struct CanonicalRuntime;

struct CanonicalCommit {
  std::uint64_t step_seq = 0;
  wire::Digest record_digest;
  // The plan the prepared outcome showed, now kept by the journal view; a caller that needs
  // its text writes it (write_planned_step_json) or reuses the text it wrote at prepare.
  SharedPlannedStep planned_step;
  std::optional<std::string> checkpoint_advice_json;  // only at the commit that crosses a bound
};

// Commits the candidate named by `prepare_token` whose record now heads the host's journal
// (`appended_head`). No candidate, another token or another head poisons the runtime; a
// refusal of the driver's own commit poisons only the driver.
Result<CanonicalCommit, TransactionRefusal> commit_transaction(CanonicalRuntime& runtime, std::string_view prepare_token,
                                                               std::string_view appended_head);

// Withdraws the candidate named by `prepare_token` and puts the driver back to the state
// before its prepare. Refusals change nothing and never poison.
Status<TransactionRefusal> abort_transaction(CanonicalRuntime& runtime, std::string_view prepare_token);

}  // namespace tc::transaction
