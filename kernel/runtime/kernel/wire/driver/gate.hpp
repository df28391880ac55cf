// The kernel's gate result for one tool call with its text form, and the check that the
// host executes task spawns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/kernel/wire/config/types.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"

namespace tc::driver {

struct GateAllowed {
  friend bool operator==(const GateAllowed&, const GateAllowed&) = default;
};
struct GateDenied {
  std::string source;
  std::string reason;
  friend bool operator==(const GateDenied&, const GateDenied&) = default;
};
struct GateAwaitingApproval {
  std::string text;
  friend bool operator==(const GateAwaitingApproval&, const GateAwaitingApproval&) = default;
};
struct GateDeferred {
  std::uint32_t slot = 0;
  friend bool operator==(const GateDeferred&, const GateDeferred&) = default;
};
struct GateRateLimited {
  std::uint64_t retry_after_ms = 0;
  friend bool operator==(const GateRateLimited&, const GateRateLimited&) = default;
};
using ToolGateDecision = std::variant<GateAllowed, GateDenied, GateAwaitingApproval, GateDeferred, GateRateLimited>;

// allowed: the fallback; denied: "{source}: {reason}"; "awaiting approval: {}";
// "deferred at slot {}"; "rate limited; retry after {}ms".
std::string describe_gate_decision(const ToolGateDecision& decision, std::string_view fallback);

// unsupported_effect for spawn_tasks unless the host declares it.
Status<wire::KernelFault> require_spawn_support(const config::ResolvedOperationConfig& config);

}  // namespace tc::driver
