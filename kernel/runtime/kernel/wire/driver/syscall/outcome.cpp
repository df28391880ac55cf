/*
 * Provides the helpers the syscall handlers share. mint_syscall_effect derives an effect id from
 * the step's operation id, the step number and the caller's counter. It raises the counter only
 * once that id parses, so a refused id leaves the same index free for the next mint. The other
 * helpers build the fault for a missing semantic kernel and the texts of two common refusals.
 */
#include "runtime/kernel/wire/driver/syscall/outcome.hpp"

#include "json/error.hpp"
#include "runtime/kernel/wire/effect/effect_id.hpp"
#include "types/effect_kind.hpp"

namespace tc::syscall {

TC_VARIANT_MEMBERS_DEFINE(SyscallResult)

Result<effect::KernelEffect, KernelFault> mint_syscall_effect(const sched::StepContext& step, effect::EffectKind effect,
                                                     std::uint32_t& effect_counter) {
  auto effect_id = effect::derive_effect_id(step.operation_id, step.step_seq, effect_counter);
  if (!effect_id) return Err{std::move(effect_id).error()};
  effect::KernelEffect minted{std::move(*effect_id), step.input_id, std::move(effect)};
  // The id was built before this increment, so it carries the old value: a counter of 2 gives an
  // id ending ":effect:2", and the counter leaves at 3 for the next syscall of the step.
  ++effect_counter;
  return minted;
}

KernelFault no_kernel_fault() {
  return sched::make_fault(wire::FaultCode::InvalidLifecycle,
                           "the operation has no genesis configuration, so it has no semantic kernel to drive");
}

SyscallRejection effect_already_pending(HostEffectKind kind, std::string_view operation) {
  std::string reason = "a ";
  reason += effect_kind_name(kind);
  reason += " effect is already pending; resolve it before emitting another (§15.3 admits at most one pending effect per kind)";
  return reject(std::move(reason), operation);
}

std::string skill_grant_widening_message(std::string_view written_skill, const std::vector<Capability>& uncovered) {
  std::string message = "skill " + std::string(written_skill) +
                        " declares capability grants that would widen the mounting agent's authority: ";
  for (std::size_t i = 0; i < uncovered.size(); ++i) {
    // Separators go only between ids, so uncovered grants a and b read "a, b".
    if (i) message += ", ";
    message += uncovered[i].id;
  }
  return message;
}

}  // namespace tc::syscall
