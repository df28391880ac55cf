/*
 * Shared helpers for the canonical driver's step arms, plus checks that every checkpointed
 * struct's member table names each of its members. The focus helpers prefer the held plan's focus
 * and fall back to the committed one. step_context and syscall_state build views that point into
 * the driver and the input, so neither view may outlive them. poison_driver and
 * require_genesis_kernel are the two fault paths the arms share: a sticky bookkeeping fault, and
 * the lifecycle fault for a driver that has no kernel.
 */
#include "runtime/kernel/wire/driver/canonical_driver.hpp"

#include <utility>

#include "json/record_members.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/effect/terminal.hpp"
#include "runtime/kernel/wire/observation/payload.hpp"
#include "runtime/kernel/wire/state/logical_state.hpp"
#include "scheduler/graph/loop_result.hpp"
#include "scheduler/tcb_records.hpp"
#include "types/agent.hpp"
#include "types/core_message.hpp"
#include "types/message.hpp"
#include "types/signal.hpp"
#include "types/tool_schema.hpp"

namespace tc::driver {

// Defines the members that the struct's TC_RECORD_MEMBERS declares; the header ties driver
// equality to them, so a restored driver compares equal to the live one it came from.
TC_RECORD_MEMBERS_DEFINE(CanonicalDriver);
// Checks TC_CANONICAL_DRIVER_MEMBERS against the struct, so any member added to CanonicalDriver
// needs a table entry saying where a checkpoint keeps it or why a restore needs none.
TC_CHECK_MEMBER_TABLE(CanonicalDriver, TC_CANONICAL_DRIVER_MEMBERS)

namespace {

// A held plan without a focus falls back to the committed focus rather than reporting none; the
// returned reference points into the driver.
const std::optional<effect::ExecutionFocus>& current_focus(const CanonicalDriver& driver) {
  if (driver.held_plan && driver.held_plan->focus) return driver.held_plan->focus;
  return driver.committed.focus;
}

}  // namespace

// The first fault wins: poisoning with A and then B records A, and both calls return A. The held
// plan is dropped on every call, poisoned already or not, so a later commit finds nothing to
// commit.
KernelFault poison_driver(CanonicalDriver& driver, KernelFault fault) {
  driver.held_plan.reset();
  if (!driver.poison) driver.poison = std::move(fault);
  return *driver.poison;
}

KernelFault no_genesis_fault() {
  return KernelFault{FaultCode::InvalidLifecycle,
                     "the operation has no genesis configuration, so it has no semantic kernel to drive"};
}

// The pointer aims into the driver's own optional kernel, so it is only usable while the driver
// lives.
Result<sched::SemanticKernel*, KernelFault> require_genesis_kernel(CanonicalDriver& driver) {
  if (!driver.kernel) return Err{no_genesis_fault()};
  return &*driver.kernel;
}

// Reports the committed root kind and focus unchanged, with no observations and an empty effects
// disposition.
obs::PlannedStep idle_planned_step(const CanonicalDriver& driver) {
  return obs::PlannedStep{driver.committed.root_kind, driver.committed.focus, {}, effect::StepDisposition{effect::EffectsDisposition{}}};
}

// Resolves through the overload that takes an optional focus, which is the held plan's focus when
// that plan has one.
wire::TaskId focus_task_id(const CanonicalDriver& driver) { return focus_task_id(current_focus(driver)); }

// config and workflow_node_ids are pointers, into the input's shared configuration and the
// driver's workflow, so the context must not outlive either of them.
sched::StepContext step_context(const CanonicalDriver& driver, const KernelStepInput& input) {
  sched::StepContext step;
  step.operation_id = input.input.operation_id;
  step.input_id = input.input.input_id;
  step.step_seq = input.step_seq;
  step.observed_at_ms = input.input.observed_at_ms;
  step.config = input.config.get();
  step.focus_task_id = focus_task_id(driver).text();
  step.workflow_id = driver.workflow.plain.workflow_id;
  step.workflow_node_ids = &driver.workflow.declared_node_ids;
  return step;
}

// The kernel pointer is null before genesis; the ledgers and the workflow are handed over as the
// driver's own members, so syscalls record their writes and queries in the driver.
syscall::SyscallDriverState syscall_state(CanonicalDriver& driver) {
  return syscall::SyscallDriverState{driver.kernel ? &*driver.kernel : nullptr,
                                     driver.memory_writes,
                                     driver.memory_queries,
                                     driver.workflow,
                                     current_focus(driver),
                                     driver.committed.root_kind};
}

}  // namespace tc::driver

namespace tc::syscall {
// The authored workflow, which a checkpoint keeps under scheduler.authored_workflow, gets the same
// member-table check as the driver.
TC_CHECK_MEMBER_TABLE(AuthoredWorkflow, TC_AUTHORED_WORKFLOW_MEMBERS)
}  // namespace tc::syscall

// The live structs that are their own checkpoint records, and the plain structs that records
// flatten: every member has a field.
TC_CHECK_RECORD_MEMBERS(tc::context::TaskState)
TC_CHECK_RECORD_MEMBERS(tc::context::PlanStep)
TC_CHECK_RECORD_MEMBERS(tc::context::CompressionLogEntry)
TC_CHECK_RECORD_MEMBERS(tc::context::KnowledgeSweepRecord)
TC_CHECK_RECORD_MEMBERS(tc::context::TokenMeasurement)
TC_CHECK_RECORD_MEMBERS(tc::ToolCall)
TC_CHECK_RECORD_MEMBERS(tc::sched::EntropyState)
TC_CHECK_RECORD_MEMBERS(tc::sched::EntropyTurnState)
TC_CHECK_RECORD_MEMBERS(tc::sched::MountedCapability)
TC_CHECK_RECORD_MEMBERS(tc::sched::KernelSkillEntry)
TC_CHECK_RECORD_MEMBERS(tc::sched::PendingProviderCallState)
TC_CHECK_RECORD_MEMBERS(tc::sched::WorkflowNodeState)
TC_CHECK_RECORD_MEMBERS(tc::sched::PendingApproval)
TC_CHECK_RECORD_MEMBERS(tc::sched::GatedCall)
TC_CHECK_RECORD_MEMBERS(tc::sched::PendingInterrupt)
TC_CHECK_RECORD_MEMBERS(tc::sched::SpawnTasksRequest)
TC_CHECK_RECORD_MEMBERS(tc::effect::PaceDecision)
TC_CHECK_RECORD_MEMBERS(tc::state::AuthoredMemoryWriteState)
TC_CHECK_RECORD_MEMBERS(tc::state::AuthoredMemoryQueryState)
TC_CHECK_RECORD_MEMBERS(tc::LogicalAgentSpec)
TC_CHECK_RECORD_MEMBERS(tc::sched::TaskPlainState)
TC_CHECK_RECORD_MEMBERS(tc::sched::KernelPlainState)
TC_CHECK_RECORD_MEMBERS(tc::sched::NodePlainState)
TC_CHECK_RECORD_MEMBERS(tc::sched::MilestonePlainState)
TC_CHECK_RECORD_MEMBERS(tc::sched::TaskWaitSetPlainState)
TC_CHECK_RECORD_MEMBERS(tc::context::ContextPlainState)
TC_CHECK_RECORD_MEMBERS(tc::context::KnowledgeSlotPlainState)
TC_CHECK_RECORD_MEMBERS(tc::context::PayloadHandlePlainState)
TC_CHECK_RECORD_MEMBERS(tc::context::PendingPayloadLoad)
TC_CHECK_RECORD_MEMBERS(tc::effect::CommittedPlan)
TC_CHECK_RECORD_MEMBERS(tc::SignalPlainState)
TC_CHECK_RECORD_MEMBERS(tc::sched::QueuedSignalPlainState)
TC_CHECK_RECORD_MEMBERS(tc::sched::AuthoredWorkflowState)
TC_CHECK_RECORD_MEMBERS(tc::WorkflowNode)

// The configuration and vocabulary records a checkpoint carries inside those: every member has
// a field too.
TC_CHECK_RECORD_MEMBERS(tc::config::ArtifactSetBinding)
TC_CHECK_RECORD_MEMBERS(tc::config::BudgetGrant)
TC_CHECK_RECORD_MEMBERS(tc::config::HostEffectSupport)
TC_CHECK_RECORD_MEMBERS(tc::config::MemoryAccessBinding)
TC_CHECK_RECORD_MEMBERS(tc::config::MemoryCapabilities)
TC_CHECK_RECORD_MEMBERS(tc::config::MilestonePhase)
TC_CHECK_RECORD_MEMBERS(tc::config::PolicyRule)
TC_CHECK_RECORD_MEMBERS(tc::config::PressureThresholds)
TC_CHECK_RECORD_MEMBERS(tc::config::PromptBudget)
TC_CHECK_RECORD_MEMBERS(tc::config::RateLimitSpec)
TC_CHECK_RECORD_MEMBERS(tc::config::RateWindow)
TC_CHECK_RECORD_MEMBERS(tc::config::ResourceQuota)
TC_CHECK_RECORD_MEMBERS(tc::config::SkillMetadata)
TC_CHECK_RECORD_MEMBERS(tc::config::VerificationContract)
TC_CHECK_RECORD_MEMBERS(tc::CapabilityFilter)
TC_CHECK_RECORD_MEMBERS(tc::LogicalLoopRoundSpec)
TC_CHECK_RECORD_MEMBERS(tc::LogicalTask)
TC_CHECK_RECORD_MEMBERS(tc::CoreMessage)
TC_CHECK_RECORD_MEMBERS(tc::CoreToolCall)
TC_CHECK_RECORD_MEMBERS(tc::ProviderMessage)
TC_CHECK_RECORD_MEMBERS(tc::RuntimeSignal)
TC_CHECK_RECORD_MEMBERS(tc::ToolSchema)
TC_CHECK_RECORD_MEMBERS(tc::obs::JudgeMatch)
TC_CHECK_RECORD_MEMBERS(tc::obs::WorkflowBudgetStatus)
TC_CHECK_RECORD_MEMBERS(tc::obs::WorkflowSpawnInfo)
TC_CHECK_RECORD_MEMBERS(tc::sched::SupervisionEvent)
TC_CHECK_RECORD_MEMBERS(tc::sched::SupervisionPolicy)
TC_CHECK_RECORD_MEMBERS(tc::sched::LoopResult)
TC_CHECK_RECORD_MEMBERS(tc::effect::LoopResult)
