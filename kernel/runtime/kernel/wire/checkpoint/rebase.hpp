// Rebasing a stored checkpoint onto this runtime's journal: the stored logical state stays
// the base, and the bounded tail runs from the stored base up to the journal head (the
// stored tail first, then the runtime's tail entries after the stored through step). The
// runtime is only read; the host acknowledges the new checkpoint separately.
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
