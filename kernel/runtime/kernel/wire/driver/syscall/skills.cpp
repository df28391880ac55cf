// activate_skill and update_task: neither publishes an effect.
#include <limits>

#include "context/skills.hpp"
#include "runtime/kernel/wire/driver/syscall/kinds.hpp"
#include "scheduler/capability_mount.hpp"
#include "scheduler/governance/admission.hpp"
#include "scheduler/kernel.hpp"
#include "util/saturating.hpp"

namespace tc::syscall {

namespace {

// The operation word every refusal from activate_skill carries.
constexpr std::string_view kSkillOperation = "skill";

// A refused activation of a skill that holds no lease withdraws its stale context entry.
SyscallRejection refuse_activation(context::ContextManager& context, const std::string& name, std::string reason) {
  // Only a skill with no active lease has its "skill:" knowledge entry marked for eviction. One
  // already active keeps its context even when this activation is refused.
  if (!context.active_skills.contains(name)) context::mark_knowledge_entry_for_eviction(context, "skill:" + name);
  return reject(std::move(reason), kSkillOperation);
}

}  // namespace

// Refuses an undeclared skill, and one whose grants reach beyond the caller's capabilities, both
// through refuse_activation. Otherwise it activates the skill for the requested lease, mints no
// effect and leaves the default acknowledgement.
SyscallResult execute_activate_skill(SyscallCall& call, const input::ActivateSkillRequest& request) {
  sched::SemanticKernel* kernel = call.state.kernel;
  if (!kernel) return no_kernel_fault();
  context::ContextManager& context = kernel->context;
  const config::SkillMetadata* skill = context::find_declared_skill(context, request.name);
  if (!skill) {
    return refuse_activation(context, request.name,
                             "this operation declares no skill named " + json::quote_text(request.name) +
                                 "; activation is a capability mutation and is refused rather than invented");
  }
  // A caller missing from the task table is compared through the empty list `none`, so the skill's
  // grants are weighed against no capabilities at all.
  const sched::TaskControlBlock* caller = sched::find_task(kernel->tasks.tasks, call.caller);
  const std::vector<Capability> none;
  if (auto widening =
          gov::capabilities_beyond_caller(skill->capability_grants, caller ? caller->plain.capabilities : none)) {
    return refuse_activation(context, request.name,
                             skill_grant_widening_message(json::quote_text(request.name), *widening));
  }
  sched::activate_skill(*kernel, request.name, request.lease_turns);
  return SyscallOutcome{};
}

SyscallResult execute_update_task(SyscallCall& call, const input::UpdateTaskRequest& request) {
  sched::SemanticKernel* kernel = call.state.kernel;
  if (!kernel) return no_kernel_fault();
  context::ContextManager& context = kernel->context;
  // The generation is raised before the update is applied; the update itself mints no effect.
  saturating_increment(context.plain.state_generation);
  context::apply_task_update(context, request.update);
  return SyscallOutcome{};
}

}  // namespace tc::syscall
