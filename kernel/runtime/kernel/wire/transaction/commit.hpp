// The second phase of the transaction: commit folds the outstanding candidate into the
// journal view once the host reports its record appended, and lets the driver commit the
// plan it holds; abort withdraws the candidate before its record reached the journal and
// puts the driver back to its restore point.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/kernel/wire/transaction/runtime.hpp"
#include "util/variant_members.hpp"

namespace tc::transaction {

// A refusal of commit or abort: an argument that fails the branded rules (shown to the host
// as the plain text "wire scalar rejected: {message}") or a kernel fault.
struct TransactionRefusal : std::variant<wire::WireScalarError, KernelFault> {
  using variant::variant;
  TC_VARIANT_MEMBERS(TransactionRefusal);
  const wire::WireScalarError* scalar() const { return std::get_if<wire::WireScalarError>(this); }
  const KernelFault* fault() const { return std::get_if<KernelFault>(this); }
};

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
