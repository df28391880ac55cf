// The digest of an accepted effect outcome: the digest of its canonical text, so that a
// repeated resolution can be told from a conflicting one. (The cancel command's digest is
// digest_cancel_command in cancel.hpp.)
#pragma once

#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/effect/outcome.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc::effect {

// compute_digest of the canonical JSON of write_effect_outcome's value; a canonical-print
// refusal is a malformed_envelope fault carrying the writer's message.
Result<wire::Digest, wire::KernelFault> digest_effect_outcome(const EffectOutcome& outcome);

// Whether a succeeded answer of the pending effect's own kind fits the effect it answers:
// a tasks_spawned answer reports every task its spawn_tasks launched, each once, under the
// launched attempt id, and no other task; a tasks_preempted answer names only attempts its
// preempt_tasks named, each once; a tools answer gives only calls of its execute_tools
// batch a result, each at most one; a provider's completed turn gives each of its calls an
// id of its own. Any other answer fits. A misfit is an unexpected_effect_outcome fault
// naming what is wrong.
Status<wire::KernelFault> check_outcome_fits_effect(const KernelEffect& pending, const EffectSuccess& success);

}  // namespace tc::effect
