// The one fault code of a rebuild from a logical state: a value no live kernel could hold.
#pragma once

#include <string>

#include "runtime/kernel/wire/record/kernel_fault.hpp"

namespace tc::driver {

inline wire::KernelFault checkpoint_incompatible(std::string message) {
  return wire::KernelFault{wire::FaultCode::CheckpointIncompatible, std::move(message)};
}

}  // namespace tc::driver
