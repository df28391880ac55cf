// Memory write and query proposals: checked against the memory binding and policy, then
// published as persist_memory and query_memory effects for the host.
#include <algorithm>
#include <limits>

#include "runtime/kernel/wire/config/memory_authority.hpp"
#include "scheduler/governance/gate_decision.hpp"
#include "runtime/kernel/wire/driver/syscall/kinds.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/admission.hpp"
#include "scheduler/kernel.hpp"
#include "types/memory.hpp"
#include "util/saturating.hpp"

namespace tc::syscall {

namespace {

// Operation names that tag every rejection from the two executors below.
constexpr std::string_view kWriteOperation = "write_memory";
constexpr std::string_view kQueryOperation = "query_memory";

}  // namespace

// Checks run from configuration to state, and each can stop the call: no binding, a read-only
// binding, an unsupported host effect, no kernel, or a write already pending. Up to that point
// nothing is observed or minted.
SyscallResult execute_memory_write(SyscallCall& call, const input::RequestMemoryWriteRequest& request) {
  const config::ResolvedOperationConfig& config = *call.step.config;
  if (!config.memory_access) {
    return reject("this operation holds no memory binding, so it can author no memory record", kWriteOperation);
  }
  if (!config.memory_access->capabilities.write) return reject("this operation's memory binding is read-only", kWriteOperation);
  if (!sched::host_supports(call.step, HostEffectKind::PersistMemory)) {
    return sched::unsupported_effect_fault(HostEffectKind::PersistMemory);
  }
  sched::SemanticKernel* kernel = call.state.kernel;
  if (!kernel) return no_kernel_fault();
  // The journal admits one unresolved effect per kind: refuse before anything moves.
  if (!call.state.authored_memory_writes.empty()) return effect_already_pending(HostEffectKind::PersistMemory, kWriteOperation);

  const input::MemoryWriteProposal& proposal = request.proposal;
  // The policy sees only the name and the content length. A refusal is pushed as a
  // MemoryValidationFailed observation for the current turn and also returned as the rejection
  // text.
  if (auto refusal = config::admit_memory_write(config.memory_policy, proposal.name, proposal.content.size())) {
    sched::push_kernel_observation(kernel->outbox,
                                   obs::KernelObservation{obs::MemoryValidationFailed{kernel->plain.turn, proposal.name, *refusal}});
    return reject(std::move(*refusal), kWriteOperation);
  }
  // The governance gate runs only after the policy passes, so a proposal the policy refuses is
  // observed even when the gate would also refuse it.
  gov::AdmissionResult admitted = sched::check_admission(*kernel, gov::MemoryWriteAdmission{});
  if (!admitted.admitted())
    return reject(gov::describe_gate_decision(gov::gate_decision_of(admitted), ""), kWriteOperation);

  // The effect carries a copy of the binding with write set. The check above already required
  // write, so this restates the flag rather than widening it.
  config::MemoryAccessBinding binding = *config.memory_access;
  binding.capabilities.write = true;
  effect::CanonicalMemoryWrite memory{proposal.name,        proposal.kind,          proposal.content,  proposal.description,
                              proposal.evidence_refs, call.step.observed_at_ms, call.causation};
  // Minting advances the step's shared effect counter. A failed mint returns its error and leaves
  // authored_memory_writes empty.
  auto minted = mint_syscall_effect(call.step, effect::EffectKind{effect::PersistMemoryEffect{binding, std::move(memory)}},
                                    call.effect_counter);
  if (!minted) return std::move(minted).error();
  effect::KernelEffect effect = std::move(*minted);
  // The size is clamped to the uint32 range rather than wrapped, so content over 4 GiB records the
  // maximum.
  const auto size_bytes = saturating_cast<std::uint32_t>(proposal.content.size());
  // The entry is keyed by the new effect id. While it is present, the pending check above refuses
  // every further write.
  call.state.authored_memory_writes[effect.effect_id.text()] =
      state::AuthoredMemoryWriteState{effect.effect_id, binding.binding_id, proposal.name, proposal.kind, size_bytes};
  SyscallOutcome outcome;
  outcome.effects.push_back(std::move(effect));
  return outcome;
}

// Same gate order as the write, with read in place of write. No kernel is used, and no policy or
// admission gate runs for a query.
SyscallResult execute_memory_query(SyscallCall& call, const input::RequestMemoryQueryRequest& request) {
  const config::ResolvedOperationConfig& config = *call.step.config;
  if (!config.memory_access) {
    return reject("this operation holds no memory binding, so it can read no memory record", kQueryOperation);
  }
  if (!config.memory_access->capabilities.read) return reject("this operation's memory binding is write-only", kQueryOperation);
  if (!sched::host_supports(call.step, HostEffectKind::QueryMemory)) {
    return sched::unsupported_effect_fault(HostEffectKind::QueryMemory);
  }
  if (!call.state.authored_memory_queries.empty()) return effect_already_pending(HostEffectKind::QueryMemory, kQueryOperation);

  // Raised to at least 1, then lowered to at most the policy's bound (0 stays 0).
  const std::uint32_t top_k = config.memory_policy.retrieval_top_k;
  // Worked: with retrieval_top_k 10, no limit gives 10, limit 0 gives 1 and limit 50 gives 10.
  // With retrieval_top_k 0 every request ends at 0, because the min is taken last.
  std::uint32_t requested_k = request.query.limit.value_or(top_k);
  requested_k = std::max<std::uint32_t>(requested_k, 1);
  requested_k = std::min(requested_k, top_k);

  config::MemoryAccessBinding binding = *config.memory_access;
  binding.capabilities.read = true;
  effect::CanonicalMemoryQuery query{request.query.text, request.query.kinds, call.step.observed_at_ms, call.causation};
  auto minted = mint_syscall_effect(call.step, effect::EffectKind{effect::QueryMemoryEffect{binding, std::move(query), requested_k}},
                                    call.effect_counter);
  if (!minted) return std::move(minted).error();
  effect::KernelEffect effect = std::move(*minted);
  // Records the query text and the clamped k under the effect id. The entry's presence blocks a
  // second query until it is gone.
  call.state.authored_memory_queries[effect.effect_id.text()] =
      state::AuthoredMemoryQueryState{effect.effect_id, binding.binding_id, request.query.text, requested_k};
  SyscallOutcome outcome;
  outcome.effects.push_back(std::move(effect));
  return outcome;
}

}  // namespace tc::syscall
