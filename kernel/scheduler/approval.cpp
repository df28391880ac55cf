#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/approval.hpp"

#include <set>

#include "scheduler/rounds.hpp"
#include "scheduler/transition.hpp"

namespace tc::sched {

EffectRequest resolve_approval(SemanticKernel& kernel, const std::vector<std::string>& approved_call_ids,
                               const std::vector<std::string>& denied_call_ids) {
  kernel.outbox.clear();
  std::optional<PendingApproval> pending = std::move(kernel.plain.pending_approval);
  kernel.plain.pending_approval.reset();
  if (!pending) return AwaitingResumeRequest{};
  if (kernel.root_suspension && !kernel.root_suspension->awaits_children()) kernel.root_suspension.reset();

  const std::set<std::string> approved(approved_call_ids.begin(), approved_call_ids.end());
  auto gated_reason = [&](const ToolCall& call) -> const std::string* {
    for (const auto& [id, reason] : pending->gated) {
      if (id == call.call_id.text()) return &reason;
    }
    return nullptr;
  };
  for (const ToolCall& call : pending->calls) {
    if (const std::string* reason = gated_reason(call)) {
      push_kernel_observation(kernel.outbox,
                              obs::KernelObservation{obs::ToolGated{kernel.plain.turn, call.call_id.text(), call.name, *reason}});
    }
  }
  push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::Resumed{kernel.plain.turn, approved_call_ids, denied_call_ids}});

  // A denied call is answered by the kernel; its answer waits for the turn's other results.
  for (const ToolCall& call : pending->calls) {
    const std::string* reason = gated_reason(call);
    if (!reason || approved.contains(call.call_id.text())) continue;
    kernel.held_tool_results.push_back(KernelToolResult{Content{"permission denied: " + *reason}, std::nullopt,
                                                        call.call_id, true, std::string("denied")});
  }
  // The approved calls and the others of the batch are the turn's calls still to run: they
  // run now, or, while the loop still waits (a workflow of the same turn runs, a kernel tool's
  // answer is out), once the answer that ends that wait comes.
  return resume_interrupted_turn(kernel);
}

}  // namespace tc::sched
