/*
 * Turns a KernelFault into compact JSON with the code's snake_case name and an optional message,
 * and maps each record-chain error kind onto a fault code.
 */
#include "runtime/kernel/wire/record/kernel_fault.hpp"

#include "json/writer.hpp"

namespace tc::wire {

std::string write_kernel_fault_json(const KernelFault& fault) {
  std::string out = "{\"code\":";
  json::append_quoted(out, fault_code_name(fault.code));
  if (!fault.message.empty()) {
    out += ",\"message\":";
    json::append_quoted(out, fault.message);
  }
  out.push_back('}');
  return out;
}

KernelFault record_error_to_fault(const RecordChainError& e) {
  switch (e.kind) {
    case RecordChainError::Kind::NotCanonical: return {FaultCode::MalformedEnvelope, e.message};
    case RecordChainError::Kind::ChainBroken: return {FaultCode::TransactionConflict, e.message};
    case RecordChainError::Kind::DigestMismatch: return {FaultCode::RecordCorrupted, e.message};
  }
  // Reached only for a kind value outside the three enumerators, which is then reported as a
  // malformed envelope.
  return {FaultCode::MalformedEnvelope, e.message};
}

}  // namespace tc::wire
