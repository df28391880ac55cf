// The canonical driver of one operation handle: it turns one accepted kernel input into one
// planned step, holds what it must remember of that plan until the runtime reports the
// step's record durable, and poisons itself on any break of that bookkeeping (a plan while
// one is held, a commit of no plan or of another step). It owns the semantic kernel and the
// records the kernel step keeps beside it.
//
// The driver is a value: copying it copies the whole semantic kernel and every ledger (the
// runtime keeps such a copy as its restore point); immutable parts (the live configuration,
// the token counter) are shared.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/kernel/wire/config/shared_config.hpp"
#include "runtime/kernel/wire/config/types.hpp"
#include "runtime/kernel/wire/driver/syscall/outcome.hpp"
#include "runtime/kernel/wire/effect/focus.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/input/normalized.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "runtime/kernel/wire/state/syscall.hpp"
#include "scheduler/kernel.hpp"
#include "scheduler/state_machine/step_context.hpp"
#include "util/compared_members.hpp"
#include "util/member_table.hpp"
#include "util/special_members.hpp"

namespace tc::driver {

using wire::FaultCode;
using wire::KernelFault;

// What the driver remembers of a planned step until it commits.
struct HeldPlan {
  std::uint64_t step_seq = 0;
  std::optional<effect::ExecutionFocus> focus;
  std::optional<effect::RootKind> root_kind;
  friend bool operator==(const HeldPlan&, const HeldPlan&) = default;
};

// What the runtime hands the driver for one input.
struct KernelStepInput {
  input::NormalizedInput input;
  // The configuration that governs the step (for configure_operation, the one configured),
  // shared with the journal view rather than copied for every step.
  config::SharedConfig config;
  // The step number the input's record carries: 0 at genesis, else the head's plus one.
  std::uint64_t step_seq = 0;
  // resolve_effect only: the pending effect the runtime matched to the outcome's effect id,
  // held by the caller (the journal view's pending effects) for as long as the step runs.
  const effect::KernelEffect* matched_effect = nullptr;
  // The operation's other pending effects (the matched one left out), in the journal view's
  // order, held by the caller like the matched one.
  std::vector<const effect::KernelEffect*> other_pending_effects;
};

// What one kernel step counts while it runs: the effect ordinal of the next effect minted in
// this step (effects are numbered from 0 in minting order; syscalls executed while a
// provider turn is resolved take the first numbers, the state machine continues after them).
struct StepScratch {
  std::uint32_t effect_ordinal = 0;
};

struct CanonicalDriver {
  // Absent until a configure_operation step; replaced only by a later one.
  std::optional<sched::SemanticKernel> kernel;
  // The configuration in force (taken at genesis, replaced by live policy patches) and its
  // revision (0 at genesis). Shared: a patch installs a new value, never edits this one.
  SharedValue<config::ResolvedOperationConfig> live_config;
  std::uint64_t policy_revision = 0;
  // The first fault of the driver's own bookkeeping; once set it never changes.
  std::optional<KernelFault> poison;
  // The root kind and focus of the committed plans.
  effect::CommittedPlan committed;
  std::optional<HeldPlan> held_plan;

  // The root workflow (or the nested workflow a syscall started): its id, its declared
  // nodes and their ids in declaration order. A dynamic root starts with both lists empty.
  syscall::AuthoredWorkflow workflow;

  // Ledgers of the effects whose outcome needs the request back, by effect id. Effect
  // resolution takes entries out. The other ledgers live in the semantic kernel and are
  // reached through it: provider calls with their exposed tools (`kernel->provider_calls`),
  // payload loads (`kernel->context.pending_payload_loads`) and the launch ledger, task id
  // to attempt id (`kernel->attempts`).
  std::map<std::string, state::AuthoredMemoryWriteState> memory_writes;
  std::map<std::string, state::AuthoredMemoryQueryState> memory_queries;
  // Tool-call ids that have produced a syscall; a call id produces one only once.
  std::set<std::string> consumed_call_ids;
  // Equal drivers hold equal kernels, configurations and ledgers (the restored driver equals
  // the live one it was checkpointed from).
  TC_RECORD_MEMBERS(CanonicalDriver);
};

// Every member of CanonicalDriver in declaration order, with the logical-state member that
// keeps it or why a restore needs none (util/member_table.hpp; canonical_driver.cpp checks it).
#define TC_CANONICAL_DRIVER_MEMBERS(X)                                                             \
  X(kernel, kept("scheduler")) /* with context_vm and the kernel's part of syscall */              \
  X(live_config, kept("syscall.live_config"))                                                      \
  X(policy_revision, kept("syscall.policy_revision"))                                              \
  X(poison, not_persisted("a restored driver starts healthy"))                                     \
  X(committed, kept("transition")) /* root_kind and focus, each under its own key */               \
  X(held_plan, not_persisted("none between committed steps, where checkpoints are taken"))         \
  X(workflow, kept("scheduler.authored_workflow")) /* when not derived from scheduler.workflow */  \
  X(memory_writes, kept("syscall.authored_memory_writes"))                                         \
  X(memory_queries, kept("syscall.authored_memory_queries"))                                       \
  X(consumed_call_ids, kept("syscall.consumed_call_ids"))

// ---- plan, commit, poison

// Runs one kernel step and holds its plan. A poisoned driver returns its fault; a plan
// already held poisons the driver (transaction_conflict); a refused step returns the
// step's fault and leaves the driver healthy with nothing held. The planned step carries
// the kernel's outbox, taken whole.
Result<obs::PlannedStep, KernelFault> plan_step(CanonicalDriver& driver, const KernelStepInput& input);
// Commits the held plan of that step: its root kind (when it has one) and its focus (also
// an absent one) become the driver's. No plan, or the plan of another step, poisons.
Status<KernelFault> commit_planned_step(CanonicalDriver& driver, std::uint64_t step_seq);
// Both in one call (journal replay).
Result<obs::PlannedStep, KernelFault> plan_and_commit_step(CanonicalDriver& driver, const KernelStepInput& input);

// Records the fault unless one is recorded, discards the held plan, returns the recorded one.
KernelFault poison_driver(CanonicalDriver& driver, KernelFault fault);

// invalid_lifecycle "the operation has no genesis configuration, so it has no semantic
// kernel to drive".
KernelFault no_genesis_fault();
Result<sched::SemanticKernel*, KernelFault> require_genesis_kernel(CanonicalDriver& driver);

// ---- what the arms share

// {root_kind: the driver's, focus: the last committed one, no observations, effects []}.
obs::PlannedStep idle_planned_step(const CanonicalDriver& driver);

// The task the current step works for: the focus of the held plan when it has one, else the
// last committed focus; an agent turn's task, a workflow controller's parent task, else
// "root".
wire::TaskId focus_task_id(const CanonicalDriver& driver);

// The state machine's view of the step: the input's scalars, the configuration, the focus
// task and the root workflow's identity as the driver records them now.
sched::StepContext step_context(const CanonicalDriver& driver, const KernelStepInput& input);

// The syscall layer's view of the driver (references into it); the focus it sees is the
// held plan's when one is held, else the last committed one.
syscall::SyscallDriverState syscall_state(CanonicalDriver& driver);

}  // namespace tc::driver
