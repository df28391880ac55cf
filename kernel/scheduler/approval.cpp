#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/approval.hpp"

#include <set>

#include "scheduler/gates.hpp"
#include "scheduler/transition.hpp"

namespace tc::sched {

EffectRequest resolve_approval(SemanticKernel& kernel, const std::vector<std::string>& approved_call_ids,
                               const std::vector<std::string>& denied_call_ids) {
  kernel.outbox.clear();
  std::optional<PendingApproval> pending = std::move(kernel.plain.pending_approval);
  kernel.plain.pending_approval.reset();
  if (!pending) return AwaitingResumeRequest{};
  const TaskControlBlock* root = find_task(kernel.tasks.tasks, kRootTaskId);
  if (!root || root->lifecycle != kLifecycleSuspended) return AwaitingResumeRequest{};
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

  std::vector<ToolCall> runs;
  for (const ToolCall& call : pending->calls) {
    const std::string* reason = gated_reason(call);
    if (!reason || approved.contains(call.call_id.text())) {
      runs.push_back(call);
      continue;
    }
    kernel.held_tool_results.push_back(KernelToolResult{Content{"permission denied: " + *reason}, std::nullopt,
                                                        call.call_id, true, std::string("denied")});
  }
  runs = withhold_calls_refused_now(kernel, std::move(runs));
  if (!runs.empty()) {
    kernel.plain.pending_tool_calls = runs;
    ensure_root_task(kernel.tasks, kernel.loop_policy, kLifecycleRunning);
    return ExecuteToolsRequest{std::move(runs)};
  }
  std::vector<KernelToolResult> denials;
  denials.swap(kernel.held_tool_results);
  ensure_root_task(kernel.tasks, kernel.loop_policy, kLifecycleRunning);
  return answer_calls_locally(kernel, std::move(denials));
}

}  // namespace tc::sched
