/*
 * Builds a new operation's semantic kernel from the resolved configuration and provides small
 * helpers that scheduler steps share. These helpers add kernel-written messages to the history,
 * queue notices for the model, push observations into the outbox and answer what the agent loop is
 * waiting on. The macro lines define the rebuilt variant and record members once, here, and check
 * each member table against its struct so the build fails when they drift apart.
 * build_genesis_kernel calls build_governance_pipeline and, given a root spec,
 * install_root_run_spec last. The waiting predicates read pending_effects, which each step fills
 * before anything reads it.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/kernel.hpp"

#include <algorithm>

#include "context/measurement.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

TC_VARIANT_MEMBERS_DEFINE_REBUILT(KernelEvent)

TC_VARIANT_MEMBERS_DEFINE_REBUILT(EffectRequest)

TC_RECORD_MEMBERS_DEFINE(SemanticKernel);
// Fails to compile when a SemanticKernel member is added, removed or reordered without the same
// change to TC_SEMANTIC_KERNEL_MEMBERS.
TC_CHECK_MEMBER_TABLE(SemanticKernel, TC_SEMANTIC_KERNEL_MEMBERS)
// The kernel's members that the checkpoint keeps member by member in records of another form.
TC_CHECK_MEMBER_TABLE(PageOutRecord, TC_PAGE_OUT_RECORD_MEMBERS)
TC_CHECK_MEMBER_TABLE(MilestoneTracker, TC_MILESTONE_TRACKER_MEMBERS)
TC_CHECK_MEMBER_TABLE(KernelToolResult, TC_KERNEL_TOOL_RESULT_MEMBERS)
TC_CHECK_MEMBER_TABLE(RootSuspension, TC_ROOT_SUSPENSION_MEMBERS)
TC_CHECK_MEMBER_TABLE(RollbackCheckpoint, TC_ROLLBACK_CHECKPOINT_MEMBERS)

std::string_view effect_request_name(const EffectRequest& request) { return kEffectRequestNames[request.index()]; }

LoopPolicy loop_policy_from(const config::ResolvedExecutionPolicy& policy) {
  // The four limits bind to LoopPolicy by position, so reordering either side swaps limits without
  // any error.
  return LoopPolicy{policy.max_context_tokens, policy.max_turns, policy.max_total_tokens, policy.max_wall_ms};
}

RunSpec build_agent_run_spec(const LogicalAgentSpec& spec) { return spec; }

void install_root_run_spec(SemanticKernel& kernel, const config::ResolvedOperationConfig& config,
                           const LogicalAgentSpec& spec) {
  kernel.plain.run_spec = build_agent_run_spec(spec);
  // Cleared before the lookup so a spec naming no contract, or one the configuration lacks, leaves
  // no tracker from an earlier spec.
  kernel.milestones.reset();
  if (!spec.verification_contract_id) return;
  // The first contract with the matching id wins; later ones with the same id are ignored.
  for (const config::VerificationContract& contract : config.verification_contracts) {
    if (contract.contract_id != *spec.verification_contract_id) continue;
    kernel.milestones = MilestoneTracker{
        {contract.contract_id}, resolve_capability_grants(contract.phases, config.tool_catalog, config.skill_catalog), 0, 0};
    return;
  }
}

void build_governance_pipeline(SemanticKernel& kernel, const config::ResolvedOperationConfig& config,
                               SignalQueueInstall queue) {
  const config::ResourceQuota& quota = config.resource_quota;
  // The quota is copied only when one of these five members tests true; otherwise the kernel keeps
  // the quota it already holds.
  if (quota.max_concurrent_subagents || quota.max_total_subagents || quota.max_spawn_depth ||
      quota.max_workflow_nodes || quota.memory_writes_per_window) {
    kernel.resource_quota = quota;
  }
  // Replaced on every call, so an installed pipeline's clock and call windows start over.
  kernel.governance = gov::build_governance_pipeline(config.governance_policy);
  // With Keep, queued signals and the de-duplication window survive a policy reinstall.
  if (queue == SignalQueueInstall::Rebuild) {
    const config::ResolvedSignalPolicy& signal = config.signal_policy;
    kernel.signals = new_signal_queue(signal.queue_max, signal.ttl_ms, signal.deadline_escalation);
  }
}

SemanticKernel build_genesis_kernel(const config::ResolvedOperationConfig& config,
                                    std::shared_ptr<const context::TokenCounting> counter,
                                    const std::optional<LogicalAgentSpec>& root_spec) {
  const config::ResolvedExecutionPolicy& exec = config.execution_policy;
  SemanticKernel k;
  k.context = context::make_context_manager(context::context_manager_settings(config), std::move(counter));
  k.loop_policy = loop_policy_from(exec);
  k.criteria_gate_enabled = exec.criteria_gate_enabled;
  k.repeat_fuse = RepeatFuse{exec.repeat_fuse.enabled, exec.repeat_fuse.deny_after, exec.repeat_fuse.terminate_after};
  // Parts per million become fractions, e.g. threshold_ppm 250000 gives 0.25.
  k.entropy_watch = EntropyWatchSettings{exec.entropy_watch.enabled, exec.entropy_watch.threshold_ppm / 1000000.0,
                                         exec.entropy_watch.hysteresis_ppm / 1000000.0,
                                         exec.entropy_watch.cooldown_turns, exec.entropy_watch.notify_model};
  k.plain.wall_budget_ms = exec.max_wall_ms;
  // The root block gets the same loop limits the kernel just took from the execution policy.
  insert_task_control_block(k.tasks, new_task_control_block(std::string(kRootTaskId), k.loop_policy));
  k.budget_grant = config.budget_grant;
  // Rebuild replaces the zero-capacity queue from the member initializer with one sized by the
  // signal policy.
  build_governance_pipeline(k, config, SignalQueueInstall::Rebuild);
  k.capabilities = genesis_capability_table(config.feature_policy, config.skill_catalog);
  for (const ToolSchema& tool : config.tool_catalog) k.tool_catalog.push_back(capability_from_tool_schema(tool));
  k.stable_core_tool_ids.insert(config.feature_policy.stable_core_tool_ids.begin(),
                                config.feature_policy.stable_core_tool_ids.end());
  const config::ResolvedSchedulerPolicy& sp = config.scheduler_policy;
  k.scheduler_weights = {sp.critical_path_weight, sp.fanout_weight,   sp.age_weight,
                         sp.token_cost_weight,    sp.deadline_weight, sp.process_priority_weight,
                         sp.resource_pressure_weight, sp.budget_pressure_weight};
  if (root_spec) install_root_run_spec(k, config, *root_spec);
  return k;
}

void push_kernel_observation(std::vector<obs::KernelObservation>& outbox, obs::KernelObservation observation) {
  outbox.push_back(std::move(observation));
}

void append_tool_result_message(SemanticKernel& kernel, const std::string& call_id, std::string text, bool is_error) {
  ToolResultPart part;
  part.call_id = call_id;
  part.output = std::move(text);
  part.is_error = is_error;
  CoreMessage message{MessageRole::Tool, Content{std::vector<ContentPart>{ContentPart{std::move(part)}}}, {}};
  // Estimated over the whole tool message, not just the text, unlike append_user_message.
  std::uint32_t tokens = context::estimate_content_tokens(kernel.context.counter(), message);
  context::append_history_message(kernel.context, std::move(message), tokens);
}

std::uint32_t append_user_message(SemanticKernel& kernel, std::string text) {
  // At least 1, so an empty text still costs one token in the history.
  const std::uint32_t tokens = std::max<std::uint32_t>(1, kernel.context.counter().count(text));
  context::append_history_message(kernel.context, CoreMessage{MessageRole::User, Content{std::move(text)}, {}}, tokens);
  return tokens;
}

std::string control_rejection_notice(std::string_view operation, std::string_view reason) {
  std::string text = "Action `";
  text.append(operation).append("` was not allowed (").append(reason).append("). Please choose a different approach.");
  return text;
}

void record_control_rejection(SemanticKernel* kernel, std::string reason, std::optional<std::string> subject,
                              std::string operation) {
  // A null kernel means genesis has not happened: nothing is queued or recorded.
  if (!kernel) return;
  context::queue_context_prompt(kernel->context, control_rejection_notice(operation, reason));
  push_kernel_observation(kernel->outbox, obs::KernelObservation{obs::ControlRequestRejected{
                                              kernel->plain.turn, std::move(operation), std::move(subject), std::move(reason)}});
}

void tell_memory_search_lost(SemanticKernel& kernel, std::string_view what) {
  std::string text = "[MEMORY] The memory search ";
  text.append(what).append(": no records were added.");
  context::queue_context_prompt(kernel.context, std::move(text));
}

void record_local_runnable_trace(SemanticKernel& kernel) {
  std::vector<obs::LocalRunnable> runnables = ready_task_runnables(kernel.tasks);
  if (runnables.empty()) return;
  push_kernel_observation(kernel.outbox, obs::KernelObservation{obs::LocalRunnableTrace{kernel.plain.turn, std::move(runnables)}});
}

void report_knowledge_sweeps(SemanticKernel& kernel) {
  std::vector<context::KnowledgeSweepRecord> sweeps;
  // Swapping empties the context manager's list first, so each sweep is reported once and a second
  // call finds none.
  sweeps.swap(kernel.context.plain.knowledge_sweeps);
  for (context::KnowledgeSweepRecord& sweep : sweeps) {
    push_kernel_observation(kernel.outbox,
                            obs::KernelObservation{obs::KnowledgeSwept{kernel.plain.turn, std::move(sweep.removed_keys), sweep.tokens_freed}});
  }
}

void note_published_effect(SemanticKernel& kernel, std::string effect_id, HostEffectKind kind) {
  // Marked as published by the step, so withdraw_pending_effect never withdraws it.
  kernel.pending_effects.push_back(PendingEffectRef{std::move(effect_id), kind, std::nullopt, true});
}

bool is_agent_loop_effect(HostEffectKind kind) {
  // Every kind other than these three counts as one the loop waits on.
  return kind != HostEffectKind::SpawnTasks && kind != HostEffectKind::PreemptTasks &&
         kind != HostEffectKind::ArchivePageOut;
}

bool root_awaits_children(const SemanticKernel& kernel) {
  // An AwaitingChildren suspension with an empty awaiting list does not count as waiting.
  return kernel.root_suspension && kernel.root_suspension->awaits_children() && !kernel.root_suspension->awaiting.empty();
}

bool workflow_in_flight(const SemanticKernel& kernel) {
  if (root_awaits_children(kernel) || kernel.pending_workflow_batch) return true;
  // A workflow that is itself the root entry does not, on its own, make the loop wait.
  return kernel.workflow.has_value() && !kernel.root_is_workflow;
}

bool agent_loop_waits(const SemanticKernel& kernel) {
  if (workflow_in_flight(kernel)) return true;
  // A page-out in flight that holds back the loop's next request (a model call, tools, ...):
  // its receipt publishes that request.
  if (kernel.host_effect_continuation && !std::holds_alternative<AwaitingResumeRequest>(*kernel.host_effect_continuation)) {
    return true;
  }
  // Effects already withdrawn by this step no longer hold the loop.
  return std::any_of(kernel.pending_effects.begin(), kernel.pending_effects.end(),
                     [](const PendingEffectRef& e) { return !e.withdrawn && is_agent_loop_effect(e.kind); });
}

bool preemption_pending(const SemanticKernel& kernel) {
  return std::any_of(kernel.pending_effects.begin(), kernel.pending_effects.end(),
                     [](const PendingEffectRef& e) { return !e.withdrawn && e.kind == HostEffectKind::PreemptTasks; });
}

bool withdraw_pending_effect(SemanticKernel& kernel, HostEffectKind kind, std::string reason) {
  for (PendingEffectRef& e : kernel.pending_effects) {
    // Only the first eligible effect of the kind is withdrawn; a second pending one of that kind
    // stays.
    if (e.kind != kind || e.withdrawn || e.published_by_step) continue;
    e.withdrawn = std::move(reason);
    return true;
  }
  return false;
}

std::uint32_t first_launch_attempt(const SemanticKernel& kernel, const std::string& task_id) {
  auto retired = kernel.retired_attempts.find(task_id);
  if (retired == kernel.retired_attempts.end()) return 1;
  // Starts after the retired attempts, e.g. 3 retired gives 4; saturates rather than wrapping at
  // the uint32 maximum.
  return saturating_add(retired->second, 1);
}

void retire_task_attempts(SemanticKernel& kernel, const TaskControlBlock& block) {
  const auto relaunches = static_cast<std::uint64_t>(
      std::count_if(block.plain.supervision_events.begin(), block.plain.supervision_events.end(),
                    [](const SupervisionEvent& e) { return e.relaunched; }));
  std::uint32_t& used = kernel.retired_attempts[block.task_id];
  // Summed in 64 bits so the addition cannot wrap before the saturating cast. Example: a first
  // block with two relaunches stores 0+1+2=3, so the next block of that name launches at attempt
  // 4.
  const std::uint64_t total = std::uint64_t{used} + 1 + relaunches;
  used = saturating_cast<std::uint32_t>(total);
}

}  // namespace tc::sched

namespace tc::gov {
// Checks the governance pipeline's member table in its own namespace, as the ones above do for the
// kernel's records.
TC_CHECK_MEMBER_TABLE(GovernancePipeline, TC_GOVERNANCE_PIPELINE_MEMBERS)
}  // namespace tc::gov
