#include "scheduler/kernel.hpp"

namespace tc::sched {

std::string_view effect_request_name(const EffectRequest& request) { return kEffectRequestNames[request.index()]; }

LoopPolicy loop_policy_from(const config::ResolvedExecutionPolicy& policy) {
  return LoopPolicy{policy.max_context_tokens, policy.max_turns, policy.max_total_tokens, policy.max_wall_ms};
}

SemanticKernel build_genesis_kernel(const config::ResolvedOperationConfig& config,
                                    std::shared_ptr<const context::TokenCounting> counter) {
  const config::ResolvedExecutionPolicy& exec = config.execution_policy;
  SemanticKernel k;
  k.context = context::make_context_manager(context::context_manager_settings(config), std::move(counter));
  k.loop_policy = loop_policy_from(exec);
  k.criteria_gate_enabled = exec.criteria_gate_enabled;
  k.repeat_fuse = RepeatFuse{exec.repeat_fuse.enabled, exec.repeat_fuse.deny_after, exec.repeat_fuse.terminate_after};
  k.entropy_watch = EntropyWatchSettings{exec.entropy_watch.enabled, exec.entropy_watch.threshold_ppm / 1000000.0,
                                         exec.entropy_watch.hysteresis_ppm / 1000000.0,
                                         exec.entropy_watch.cooldown_turns, exec.entropy_watch.notify_model};
  insert_task_control_block(k.tasks, new_task_control_block(std::string(kRootTaskId), k.loop_policy));
  const config::ResolvedSignalPolicy& signal = config.signal_policy;
  k.signals = new_signal_queue(signal.queue_max, signal.ttl_ms, signal.deadline_escalation);
  k.governance = gov::build_governance_pipeline(config.governance_policy);
  return k;
}

void push_kernel_observation(std::vector<KernelObservation>& outbox, KernelObservation observation) {
  outbox.push_back(std::move(observation));
}

}  // namespace tc::sched
