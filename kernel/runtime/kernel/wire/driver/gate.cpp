/*
 * Turns a tool gate decision into its text form and checks that the resolved configuration lists
 * task spawning among the effects the host executes. Both are free functions with no state of
 * their own.
 */
#include "runtime/kernel/wire/driver/gate.hpp"

#include <algorithm>

#include "scheduler/state_machine/step_context.hpp"

namespace tc::driver {

std::string describe_gate_decision(const ToolGateDecision& decision, std::string_view fallback) {
  return std::visit(
      [&](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        // Only the allowed case has no text of its own, so the caller's fallback stands in. The
        // final else covers GateRateLimited, the last alternative of the variant.
        if constexpr (std::is_same_v<D, GateAllowed>) return std::string(fallback);
        else if constexpr (std::is_same_v<D, GateDenied>) return d.source + ": " + d.reason;
        else if constexpr (std::is_same_v<D, GateAwaitingApproval>) return "awaiting approval: " + d.text;
        else if constexpr (std::is_same_v<D, GateDeferred>) return "deferred at slot " + std::to_string(d.slot);
        else return "rate limited; retry after " + std::to_string(d.retry_after_ms) + "ms";
      },
      decision);
}

Status<wire::KernelFault> require_spawn_support(const config::ResolvedOperationConfig& config) {
  const std::vector<HostEffectKind>& supported = config.host_effect_support.supported;
  // A linear search of the declared effects; an empty supported list fails.
  if (std::find(supported.begin(), supported.end(), HostEffectKind::SpawnTasks) == supported.end()) {
    return Err{sched::unsupported_effect_fault(HostEffectKind::SpawnTasks)};
  }
  return Ok{};
}

}  // namespace tc::driver
