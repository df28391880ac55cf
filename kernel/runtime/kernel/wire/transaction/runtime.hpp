// The state behind one operation handle: the driver, the runtime's account of the journal,
// the one prepared input awaiting commit or abort with the driver's restore point, the
// prepare count and the runtime's own poisoning fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/transaction/journal_view.hpp"
#include "runtime/kernel/wire/transaction/outcome.hpp"
#include "runtime/kernel/wire/transaction/restore_point.hpp"

namespace tc::transaction {

// The one input prepared and not yet committed or aborted. Its plan and record are the
// ones the prepared outcome shows; the commit hands them to the journal view.
struct TransactionCandidate {
  SharedPlannedStep planned_step;
  input::NormalizedInput normalized_input;
  wire::PrepareToken prepare_token;
  SharedKernelRecord record;
  std::uint64_t record_length = 0;  // bytes of the record's canonical form
  // A resolution's outcome digest, computed by prepare's check; the commit records it.
  std::optional<wire::Digest> outcome_digest;
};

struct CanonicalRuntime {
  // Fixed at creation: 16777216 bytes, 65536 entries per container, nesting depth 64.
  config::AbsoluteInputBounds bounds = config::absolute_input_bounds();
  // The first fault of a refused commit; once set, prepare, commit and abort answer it.
  std::optional<KernelFault> poison;
  std::optional<TransactionCandidate> candidate;
  JournalView view;
  // Raised by one for every input that ends prepared; nothing lowers it.
  std::uint64_t prepare_count = 0;
  // Filled while a candidate is outstanding: the driver as it was before that prepare.
  RestoreSlot restore_slot;
  driver::CanonicalDriver driver;
};

// In this order: the runtime's poisoning fault as stored; transaction_conflict while a
// candidate is outstanding; operation_mismatch when the runtime is bound to another
// operation. Before genesis any operation id passes.
Status<KernelFault> check_binding(const CanonicalRuntime& runtime, const wire::OperationId& operation_id);

// The sum of the tail entries' sizes.
std::uint64_t tail_byte_total(const CanonicalRuntime& runtime);

}  // namespace tc::transaction
