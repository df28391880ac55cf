// A written checkpoint as the host receives it, apart from the runtime that wrote it.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc::checkpoint {

// What the host receives: the checkpoint bytes and what it needs to acknowledge them.
struct WrittenCheckpoint {
  std::string checkpoint_bytes;  // canonical JSON of the sealed checkpoint
  std::uint64_t through_step_seq = 0;
  wire::Digest covered_head;
  wire::Digest state_digest;
  wire::CheckpointAckToken ack_token;  // "{operation}:checkpoint:{through}:{checkpoint digest}"
};

}  // namespace tc::checkpoint
