// The digest of bytes a writer produces piece by piece, hashed as they are written (the
// record digest is taken this way, without building the record's text or a value of it).
#pragma once

#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc::json {
class BlockOutput;
}  // namespace tc::json

namespace tc::wire {

// The digest of the bytes `write` hands to the block output, on the calling thread's
// SHA-256 context (digests do not nest).
using BlockWriter = void (*)(json::BlockOutput& out, const void* context);
Digest digest_of_written(BlockWriter write, const void* context);

}  // namespace tc::wire
