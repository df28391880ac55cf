// KernelFault: how the operation handle reports a refusal to its host, one code of a
// fixed list and a sentence; written as compact JSON {"code", "message"}.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "runtime/kernel/wire/record/record_chain_error.hpp"

namespace tc::wire {

enum class FaultCode : std::uint8_t {
  MalformedEnvelope,
  OperationMismatch,
  ClockRegression,
  InvalidLifecycle,
  InvalidConfig,
  InvalidAuthority,
  ResourceLimitExceeded,
  DuplicateInputConflict,
  UnexpectedEffectOutcome,
  TransactionConflict,
  CheckpointIncompatible,
  CheckpointCorrupted,
  RecordCorrupted,
  CheckpointRequired,
  UnsupportedEffect,
};

inline constexpr std::array<std::string_view, 15> kFaultCodeNames = {
    "malformed_envelope",     "operation_mismatch",        "clock_regression",       "invalid_lifecycle",
    "invalid_config",         "invalid_authority",         "resource_limit_exceeded", "duplicate_input_conflict",
    "unexpected_effect_outcome", "transaction_conflict",   "checkpoint_incompatible", "checkpoint_corrupted",
    "record_corrupted",       "checkpoint_required",       "unsupported_effect"};

inline std::string_view fault_code_name(FaultCode c) { return kFaultCodeNames[static_cast<std::size_t>(c)]; }

struct KernelFault {
  FaultCode code = FaultCode::MalformedEnvelope;
  std::string message;  // may be empty
  friend bool operator==(const KernelFault&, const KernelFault&) = default;
};

// {"code":"<name>","message":"<text>"}; the message member only when not empty. Never fails.
std::string write_kernel_fault_json(const KernelFault& fault);

// NotCanonical -> malformed_envelope, ChainBroken -> transaction_conflict,
// DigestMismatch -> record_corrupted; the message is the error's text.
KernelFault record_error_to_fault(const RecordChainError& e);

}  // namespace tc::wire

template <>
struct tc::json::EnumSpec<tc::wire::FaultCode> {
  static constexpr std::array<std::string_view, 15> names = tc::wire::kFaultCodeNames;
};
