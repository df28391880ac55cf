/*
 * Turns an admission answer into a gate decision and renders a gate decision as the text the model
 * is told. Both are exhaustive visits: the static_assert in each final branch makes a newly added
 * alternative fail to compile until it gets its own branch.
 */
#include "scheduler/governance/gate_decision.hpp"

namespace tc::gov {

TC_VARIANT_MEMBERS_DEFINE(ToolGateDecision)

ToolGateDecision gate_decision_of(const gov::AdmissionResult& admission) {
  // The cast hands std::visit the std::variant base of the derived AdmissionResult.
  return std::visit(
      [](const auto& a) -> ToolGateDecision {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, gov::AdmissionAdmitted>) {
          return GateAllowed{};
        } else if constexpr (std::is_same_v<A, gov::AdmissionDenial>) {
          return GateDenied{a.kind, a.message};
        } else if constexpr (std::is_same_v<A, gov::AdmissionAskUser>) {
          return GateAwaitingApproval{a.reason};
        } else if constexpr (std::is_same_v<A, gov::AdmissionRateLimited>) {
          return GateRateLimited{a.retry_after_ms};
        } else {
          static_assert(std::is_same_v<A, gov::AdmissionAtCapacity>);
          // The concurrency count at capacity becomes the slot reported as deferred.
          return GateDeferred{a.running};
        }
      },
      static_cast<const gov::AdmissionResult::variant&>(admission));
}

std::string describe_gate_decision(const ToolGateDecision& decision, std::string_view fallback) {
  return std::visit(
      [&](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, GateAllowed>) {
          // Allowed carries no text of its own, so the caller's fallback is returned. By contrast,
          // GateDenied{"veto", "tool 'x' is vetoed"} gives "veto: tool 'x' is vetoed".
          return std::string(fallback);
        } else if constexpr (std::is_same_v<D, GateDenied>) {
          return d.source + ": " + d.reason;
        } else if constexpr (std::is_same_v<D, GateAwaitingApproval>) {
          return "awaiting approval: " + d.text;
        } else if constexpr (std::is_same_v<D, GateDeferred>) {
          return "deferred at slot " + std::to_string(d.slot);
        } else {
          static_assert(std::is_same_v<D, GateRateLimited>);
          return "rate limited; retry after " + std::to_string(d.retry_after_ms) + "ms";
        }
      },
      static_cast<const ToolGateDecision::variant&>(decision));
}

}  // namespace tc::gov
