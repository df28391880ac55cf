// The error of checkpoint work (building, reading, checking a checkpoint) and the one
// mapping by which it reaches the host as a kernel fault.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/kernel/wire/record/kernel_fault.hpp"

namespace tc::checkpoint {

using wire::KernelFault;

struct CheckpointError {
  enum class Kind : std::uint8_t { Incompatible, Corrupted, Malformed };
  Kind kind = Kind::Malformed;
  std::string message;
  friend bool operator==(const CheckpointError&, const CheckpointError&) = default;
};

// incompatible -> checkpoint_incompatible, corrupted -> checkpoint_corrupted, malformed ->
// malformed_envelope; the message "kernel checkpoint rejected ({code}): {message}".
wire::KernelFault checkpoint_error_to_fault(CheckpointError error);

}  // namespace tc::checkpoint
