/*
 * Applies host control commands within a kernel step. apply_host_control visits the command
 * variant and sends each alternative to one handler; the workflow commands go to handlers from
 * workflow_commands.hpp. Most handlers require the genesis kernel, change it or the driver, and
 * return an idle step. Cancellation returns a cancelled terminal, forced compaction plans an
 * awaiting-resume request, and policy patches swap in a new shared live configuration. Refusals
 * end the step as a KernelFault, except memory-write refusals, which are queued as observations
 * while the step stays idle.
 */
#include "runtime/kernel/wire/driver/events/host_controls.hpp"

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "context/skills.hpp"
#include "runtime/kernel/wire/config/memory_authority.hpp"
#include "runtime/kernel/wire/driver/effects/success.hpp"
#include "runtime/kernel/wire/driver/events/workflow_commands.hpp"
#include "scheduler/governance/gate_decision.hpp"
#include "runtime/kernel/wire/driver/syscall/outcome.hpp"
#include "runtime/kernel/wire/input/live_patch.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/capability_mount.hpp"
#include "scheduler/admission.hpp"
#include "scheduler/kernel.hpp"
#include "scheduler/rounds.hpp"
#include "scheduler/upkeep.hpp"
#include "types/memory.hpp"
#include "util/saturating.hpp"

namespace tc::driver {

namespace {

using Planned = Result<obs::PlannedStep, KernelFault>;

void bump_context_generation(sched::SemanticKernel& kernel) {
  // The context state generation is incremented with saturation, so at its maximum it stays put
  // instead of wrapping to 0.
  std::uint64_t& generation = kernel.context.plain.state_generation;
  saturating_increment(generation);
}

// Focus and root kind are read before teardown so the terminal step carries them.
Planned cancel(CanonicalDriver& driver, const KernelStepInput& input, const effect::CancelCommand& command) {
  const std::optional<effect::ExecutionFocus> focus = driver.committed.focus;
  const std::optional<effect::RootKind> root_kind = driver.committed.root_kind;
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  std::vector<std::string> pending_call_ids;
  for (const wire::CallId& id : command.pending_call_ids) pending_call_ids.push_back(id.text());
  sched::EffectRequest teardown = sched::cancel_operation_run(*kernel, input.input.operation_id.text(), command.reason,
                                                              std::move(pending_call_ids));
  // The attempts ledger, provider calls and the driver's pending memory writes and queries are
  // cleared before the terminal check, so even the fault path leaves them empty.
  kernel->attempts.clear();
  kernel->provider_calls.clear();
  driver.memory_writes.clear();
  driver.memory_queries.clear();
  const auto* terminal = std::get_if<sched::TerminalRequest>(&teardown);
  if (!terminal) {
    return Err{KernelFault{FaultCode::InvalidLifecycle,
                           "cancelling the operation produced " + std::string(sched::effect_request_name(teardown)) +
                               " instead of a terminal; cancellation is the one control command that always ends "
                               "the operation (\xC2\xA7" "11.1)"}};
  }
  // Usage is taken from the terminal result's tokens and turns.
  const effect::UsageReport usage{terminal->result.total_tokens_used, 0, terminal->result.turns_used, std::nullopt};
  return obs::PlannedStep{root_kind, focus, {}, effect::StepDisposition{effect::TerminalDisposition{effect::CancelledTerminal{command.reason, usage}}}};
}

// Requires a root before compacting; compaction happens in the kernel without any host effect.
Planned force_compact(CanonicalDriver& driver, const KernelStepInput& input, StepScratch& scratch) {
  TC_TRY_ASSIGN(const effect::RootKind root_kind, require_root(driver));
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  sched::compact_after_overflow(*kernel);
  // Nothing is asked of the host; the state machine still publishes what the compaction
  // queued (its page-out) before anything else.
  return plan_from_request(driver, input, sched::EffectRequest{sched::AwaitingResumeRequest{}}, root_kind,
                           scratch.effect_ordinal);
}

Planned update_task(CanonicalDriver& driver, const input::UpdateTaskCommand& command) {
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // The generation is bumped before the update is applied, marking the context as changed.
  bump_context_generation(*kernel);
  context::apply_task_update(kernel->context, command.update);
  return idle_planned_step(driver);
}

Planned apply_capability_patch(CanonicalDriver& driver, const input::CapabilityPatch& patch) {
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // Mounts are applied first, then unmounts; a grant without a description is mounted with an
  // empty one.
  for (const input::CapabilityGrant& grant : patch.mount) {
    sched::mount_capability(*kernel, sched::new_capability(grant.kind, grant.id, grant.description.value_or("")),
                            std::nullopt, std::nullopt);
  }
  for (const input::CapabilityRef& ref : patch.unmount) sched::unmount_capability(*kernel, ref.kind, ref.id);
  return idle_planned_step(driver);
}

Planned apply_knowledge_mutation(CanonicalDriver& driver, const input::KnowledgeMutation& mutation) {
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // Upserts do not bump the generation here; only a removal that actually marks an entry does.
  context::seed_knowledge_entries(kernel->context, mutation.upsert);
  for (const std::string& key : mutation.remove) {
    if (context::mark_knowledge_entry_for_eviction(kernel->context, key)) bump_context_generation(*kernel);
  }
  return idle_planned_step(driver);
}

Planned seed_knowledge(CanonicalDriver& driver, const input::SeedKnowledgeCommand& command) {
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // Seeding adds entries without bumping the context generation.
  context::seed_knowledge_entries(kernel->context, command.entries);
  return idle_planned_step(driver);
}

Planned apply_skill_activation(CanonicalDriver& driver, const input::ApplySkillActivationCommand& command) {
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // Every activation is checked before any is applied.
  const sched::TaskControlBlock* root = sched::find_task(kernel->tasks.tasks, sched::kRootTaskId);
  // When no root task is found, this empty list serves as the caller's capabilities for the
  // widening check.
  const std::vector<Capability> none;
  for (const input::SkillActivation& activation : command.activate) {
    const config::SkillMetadata* skill = context::find_declared_skill(kernel->context, activation.name);
    if (!skill) {
      return Err{KernelFault{FaultCode::InvalidConfig,
                             "this operation declares no skill named " + activation.name +
                                 "; activating one is a capability mutation and is refused rather than invented "
                                 "(\xC2\xA7" "13.2)"}};
    }
    if (auto widening =
            gov::capabilities_beyond_caller(skill->capability_grants, root ? root->plain.capabilities : none)) {
      return Err{KernelFault{FaultCode::InvalidAuthority,
                             syscall::skill_grant_widening_message(activation.name, *widening)}};
    }
  }
  // Reached only when every activation passed both checks. Deactivations are not checked and run
  // after the activations.
  for (const input::SkillActivation& activation : command.activate) {
    sched::activate_skill(*kernel, activation.name, activation.lease_turns);
  }
  for (const std::string& name : command.deactivate) context::unload_skill(kernel->context, name);
  return idle_planned_step(driver);
}

Planned apply_policy_patch(CanonicalDriver& driver, const input::ApplyPolicyPatchCommand& command) {
  if (!driver.live_config) {
    return Err{KernelFault{FaultCode::InvalidLifecycle,
                           "the operation has no genesis configuration, so it has no policy to patch"}};
  }
  // The patch works on a copy: the shared live configuration is replaced, never edited, and
  // a refusal leaves it and its revision as they were.
  config::ResolvedOperationConfig patched = *driver.live_config;
  // The revision is also copied, so a refused patch leaves the driver's revision unchanged.
  std::uint64_t revision = driver.policy_revision;
  auto applied = input::apply_policy_patch(patched, revision, command);
  if (!applied) return Err{KernelFault{FaultCode::InvalidConfig, applied.error().message}};
  // Installed only after the patch succeeds; holders of the old shared pointer keep the previous
  // configuration.
  driver.live_config = std::make_shared<const config::ResolvedOperationConfig>(std::move(patched));
  driver.policy_revision = revision;
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // Pending signals and their de-duplication window survive every patch but a new signal
  // policy.
  const bool new_signal_policy = std::holds_alternative<input::ReplaceSignalPolicy>(command.patch);
  sched::build_governance_pipeline(
      *kernel, *driver.live_config,
      new_signal_policy ? sched::SignalQueueInstall::Rebuild : sched::SignalQueueInstall::Keep);
  // The observation carries the revision the patch produced.
  sched::push_kernel_observation(
      kernel->outbox, obs::KernelObservation{obs::LivePolicyChanged{
                          kernel->plain.turn, std::string(input::patched_policy_name(command.patch)), revision}});
  return idle_planned_step(driver);
}

Planned update_deadline(CanonicalDriver& driver, const input::UpdateDeadlineCommand& command) {
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // An absent deadline removes the wall budget, and no start time is needed.
  if (!command.deadline_ms) {
    kernel->plain.wall_budget_ms.reset();
    return idle_planned_step(driver);
  }
  if (!kernel->plain.started_at_ms) {
    return Err{KernelFault{FaultCode::InvalidLifecycle,
                           "this operation has accepted no timed input yet, so an absolute deadline has no start "
                           "to measure from (\xC2\xA7" "11.2)"}};
  }
  const std::uint64_t start = *kernel->plain.started_at_ms;
  // The absolute deadline becomes a budget from the start. For example, start 1000 and deadline
  // 5000 give 4000, and a deadline at or before the start gives 0 instead of wrapping.
  kernel->plain.wall_budget_ms = *command.deadline_ms > start ? *command.deadline_ms - start : 0;
  return idle_planned_step(driver);
}

// Checks the configured memory policy first, and the kernel's write window only if the policy
// admits the write. A refusal from either becomes a MemoryValidationFailed observation; the step
// is idle in every case.
Planned admit_memory_write_command(CanonicalDriver& driver, const KernelStepInput& input,
                                   const input::AdmitMemoryWriteCommand& command) {
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  auto refuse = [&](std::string error) {
    sched::push_kernel_observation(
        kernel->outbox, obs::KernelObservation{obs::MemoryValidationFailed{kernel->plain.turn, command.record_id, std::move(error)}});
  };
  if (auto refusal = config::admit_memory_write(input.config->memory_policy, command.name, command.content_bytes)) {
    refuse(std::move(*refusal));
    return idle_planned_step(driver);
  }
  const gov::AdmissionResult window = sched::check_memory_write_window(*kernel);
  if (!window.admitted()) refuse(gov::describe_gate_decision(gov::gate_decision_of(window), ""));
  return idle_planned_step(driver);
}

}  // namespace

Result<obs::PlannedStep, KernelFault> apply_host_control(CanonicalDriver& driver, const KernelStepInput& input,
                                                    StepScratch& scratch, const input::HostCommand& command) {
  // Each handled command type has its own branch, and the static_assert in the final branch makes
  // any unhandled alternative a compile error.
  return std::visit(
      [&](const auto& c) -> Planned {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, effect::CancelCommand>) {
          return cancel(driver, input, c);
        } else if constexpr (std::is_same_v<C, input::ForceCompactCommand>) {
          return force_compact(driver, input, scratch);
        } else if constexpr (std::is_same_v<C, input::UpdateTaskCommand>) {
          return update_task(driver, c);
        } else if constexpr (std::is_same_v<C, input::AppendWorkflowNodesCommand>) {
          return append_workflow_nodes(driver, input, scratch, c);
        } else if constexpr (std::is_same_v<C, input::DynamicWorkflowReplayCommand>) {
          return record_dynamic_workflow_replay(driver, input, scratch, c);
        } else if constexpr (std::is_same_v<C, input::CompleteDynamicWorkflowCommand>) {
          return complete_dynamic_workflow(driver, input, scratch, c);
        } else if constexpr (std::is_same_v<C, input::ApplyCapabilityPatchCommand>) {
          return apply_capability_patch(driver, c.patch);
        } else if constexpr (std::is_same_v<C, input::ApplyKnowledgeMutationCommand>) {
          return apply_knowledge_mutation(driver, c.mutation);
        } else if constexpr (std::is_same_v<C, input::SeedKnowledgeCommand>) {
          return seed_knowledge(driver, c);
        } else if constexpr (std::is_same_v<C, input::ApplySkillActivationCommand>) {
          return apply_skill_activation(driver, c);
        } else if constexpr (std::is_same_v<C, input::ApplyPolicyPatchCommand>) {
          return apply_policy_patch(driver, c);
        } else if constexpr (std::is_same_v<C, input::UpdateDeadlineCommand>) {
          return update_deadline(driver, c);
        } else {
          static_assert(std::is_same_v<C, input::AdmitMemoryWriteCommand>);
          return admit_memory_write_command(driver, input, c);
        }
      },
      static_cast<const input::HostCommand::variant&>(command));
}

}  // namespace tc::driver
