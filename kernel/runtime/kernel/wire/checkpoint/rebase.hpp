// Rebasing a stored checkpoint onto this runtime's journal: the stored logical state stays
// the base, and the bounded tail runs from the stored base up to the journal head (the
// stored tail first, then the runtime's tail entries after the stored through step). The
// runtime is only read; the host acknowledges the new checkpoint separately. A stored
// checkpoint ending before the head must cover this journal's own record at its through
// step (the head's, a tail entry's, or the record the tail starts after): one covering
// another record (a checkpoint of another branch of the operation) is refused
// checkpoint_incompatible, and so is one whose step the runtime holds no record digest of,
// rather than rebased on trust. One ending at the head is checked by sealing, as before.
#pragma once

#include <string_view>

#include "runtime/kernel/wire/checkpoint/checkpoint_error.hpp"
#include "runtime/kernel/wire/checkpoint/written.hpp"
#include "util/result.hpp"

namespace tc::transaction {
struct CanonicalRuntime;
}  // namespace tc::transaction

namespace tc::checkpoint {

Result<WrittenCheckpoint, KernelFault> checkpoint_rebase(const transaction::CanonicalRuntime& runtime,
                                                         std::string_view checkpoint_bytes);

}  // namespace tc::checkpoint
