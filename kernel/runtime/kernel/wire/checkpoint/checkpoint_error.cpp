/*
 * Turns a checkpoint error into the kernel fault the host sees, naming the fault code in the
 * message text.
 */
#include "runtime/kernel/wire/checkpoint/checkpoint_error.hpp"

namespace tc::checkpoint {

wire::KernelFault checkpoint_error_to_fault(CheckpointError error) {
  // The starting code keeps the result defined should `kind` hold a value outside its three
  // enumerators.
  wire::FaultCode code = wire::FaultCode::MalformedEnvelope;
  switch (error.kind) {
    case CheckpointError::Kind::Incompatible: code = wire::FaultCode::CheckpointIncompatible; break;
    case CheckpointError::Kind::Corrupted: code = wire::FaultCode::CheckpointCorrupted; break;
    case CheckpointError::Kind::Malformed: code = wire::FaultCode::MalformedEnvelope; break;
  }
  std::string message = "kernel checkpoint rejected (";
  message += wire::fault_code_name(code);
  message += "): ";
  message += error.message;
  return wire::KernelFault{code, std::move(message)};
}

}  // namespace tc::checkpoint
