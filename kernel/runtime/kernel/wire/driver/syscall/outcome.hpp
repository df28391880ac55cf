// What one syscall comes to: an outcome (effects, an acknowledgement, a new execution
// focus, a request to advance the workflow), a rejection the model is shown, or a kernel
// fault that fails the step; the records the driver keeps for the syscalls beside the
// semantic kernel; and the minting of syscall effects on the step's shared effect counter.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/kernel/wire/effect/focus.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/effect/memory_effect.hpp"
#include "runtime/kernel/wire/input/syscall_request.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "runtime/kernel/wire/state/syscall.hpp"
#include "scheduler/state_machine/step_context.hpp"
#include "types/agent.hpp"
#include "util/variant_members.hpp"

namespace tc::sched {
struct SemanticKernel;
}  // namespace tc::sched

namespace tc::syscall {

using wire::KernelFault;

struct SyscallOutcome {
  std::vector<effect::KernelEffect> effects;          // in minting order
  std::optional<std::string> acknowledgement;  // none: the tool's default acknowledgement
  bool acknowledgement_is_error = false;
  std::optional<effect::ExecutionFocus> focus;        // set only by a nested workflow start
  bool requests_workflow_advance = false;
  friend bool operator==(const SyscallOutcome&, const SyscallOutcome&) = default;
};

struct SyscallRejection {
  std::string reason;
  std::optional<std::string> subject;  // the driver fills it
  std::string_view operation;          // one of the fixed operation words
  friend bool operator==(const SyscallRejection&, const SyscallRejection&) = default;
};

// Exactly one of the three.
struct SyscallResult : std::variant<SyscallOutcome, SyscallRejection, KernelFault> {
  using variant::variant;
  TC_VARIANT_MEMBERS(SyscallResult);
  const SyscallOutcome* outcome() const { return std::get_if<SyscallOutcome>(this); }
  const SyscallRejection* rejection() const { return std::get_if<SyscallRejection>(this); }
  const KernelFault* fault() const { return std::get_if<KernelFault>(this); }
};

inline SyscallRejection reject(std::string reason, std::string_view operation) {
  return SyscallRejection{std::move(reason), std::nullopt, operation};
}

// The workflow a syscall authored, beside the workflow run: what was submitted so far.
struct AuthoredWorkflow {
  // Its id, whether the running workflow is the operation's root, and the nodes in
  // submission order: the checkpoint's record of it, as it is.
  sched::AuthoredWorkflowState plain;
  std::vector<std::string> declared_node_ids;  // the ids of those nodes, same order
  friend bool operator==(const AuthoredWorkflow&, const AuthoredWorkflow&) = default;
};
// Every member of AuthoredWorkflow in declaration order, with where the checkpoint keeps it
// (util/member_table.hpp; canonical_driver.cpp checks it). All of it is derived from the
// workflow graph unless scheduler.authored_workflow keeps it.
#define TC_AUTHORED_WORKFLOW_MEMBERS(X)                                                       \
  X(plain, kept("scheduler.authored_workflow"))                                               \
  X(declared_node_ids, not_persisted("the ids of the authored nodes, in their order"))

// The state a syscall reads and changes, as references into what the driver owns. Every
// syscall of a batch sees the changes of those before it.
struct SyscallDriverState {
  sched::SemanticKernel* kernel = nullptr;  // null before genesis
  // persist_memory and query_memory effects minted here and not yet resolved, by effect id.
  std::map<std::string, state::AuthoredMemoryWriteState>& authored_memory_writes;
  std::map<std::string, state::AuthoredMemoryQueryState>& authored_memory_queries;
  AuthoredWorkflow& authored_workflow;
  // The focus of the plan awaiting commit, else of the last committed plan.
  const std::optional<effect::ExecutionFocus>& focus;
  std::optional<effect::RootKind> root_kind;
};

// One effect on the step's counter: "{operation}:step:{step}:effect:{counter}", caused by
// the input being applied; the counter is raised by one.
// An effect id the operation id makes illegal is refused as a fault.
Result<effect::KernelEffect, KernelFault> mint_syscall_effect(const sched::StepContext& step, effect::EffectKind effect,
                                                     std::uint32_t& effect_counter);

// The shared refusals.
KernelFault no_kernel_fault();
// "a {} effect is already pending; resolve it before emitting another (§15.3 …)"
SyscallRejection effect_already_pending(HostEffectKind kind, std::string_view operation);

// "skill {} declares capability grants that would widen the mounting agent's authority: {}",
// the skill's name as the caller writes it (the syscall quotes it, the host command does not).
std::string skill_grant_widening_message(std::string_view written_skill, const std::vector<Capability>& uncovered);

}  // namespace tc::syscall
