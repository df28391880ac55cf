// What a gate decided about one request of the model (a tool call, a memory write, a
// workflow start), and the text the model is told about it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "scheduler/governance/admission.hpp"
#include "util/variant_members.hpp"

namespace tc::gov {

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

struct ToolGateDecision : std::variant<GateAllowed, GateDenied, GateAwaitingApproval, GateDeferred, GateRateLimited> {
  using variant::variant;
  TC_VARIANT_MEMBERS(ToolGateDecision);
};

// An admission answer as a gate decision: a denial's kind is its source, a full
// concurrency quota defers at the running count.
ToolGateDecision gate_decision_of(const gov::AdmissionResult& admission);

// allowed: the fallback; denied: "{source}: {reason}"; "awaiting approval: {}";
// "deferred at slot {}"; "rate limited; retry after {}ms".
std::string describe_gate_decision(const ToolGateDecision& decision, std::string_view fallback);

}  // namespace tc::gov
