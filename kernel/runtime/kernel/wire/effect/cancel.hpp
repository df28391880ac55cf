// The cancel reason and the cancel command: the reason's reader and member writer, and
// the digest that tells a repeated cancellation from a different one.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc::effect {

enum class CancelReason : std::uint8_t { User, Deadline, LeaseLost, HostShutdown };
inline constexpr std::array<std::string_view, 4> kCancelReasonNames = {"user", "deadline", "lease_lost", "host_shutdown"};

// The payload of the cancel host command.
struct CancelCommand {
  CancelReason reason = CancelReason::User;
  std::vector<wire::CallId> pending_call_ids;
  friend bool operator==(const CancelCommand&, const CancelCommand&) = default;
};

// Reads a reason: one of the four names as a string, or a one-member object whose key is
// the name and whose value is null (or, from buffered content, an empty object).
Status<json::Error> read_cancel_reason(json::Source& s, CancelReason& out);
json::Read<CancelReason> read_cancel_reason(const json::Json& content);

// The reason's name.
std::string_view cancel_reason_name(CancelReason reason);
// Inserts "reason" with the reason's name.
void write_cancel_reason_field(json::Json& obj, CancelReason reason);

// The digest of the canonical JSON of {"reason", "pending_call_ids" (only when not
// empty)}: the command digest of an accepted cancellation. A canonical-print refusal is a
// malformed_envelope fault.
Result<wire::Digest, wire::KernelFault> digest_cancel_command(const CancelCommand& command);

}  // namespace tc::effect

template <>
struct tc::json::EnumSpec<tc::effect::CancelReason> {
  static constexpr auto names = tc::effect::kCancelReasonNames;
};
