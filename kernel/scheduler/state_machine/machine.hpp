// The scheduler state machine: one effect request of the semantic kernel becomes at most
// one published effect, the operation's terminal, nothing, or a fault. Deferred page-outs
// go first; the effect id is minted from the step's shared effect index.
#pragma once

#include <cstdint>

#include "runtime/kernel/wire/effect/planned_step.hpp"
#include "scheduler/kernel.hpp"
#include "scheduler/state_machine/step_context.hpp"

namespace tc::sched {

// kernel may be null (no genesis yet): every request is then refused. effect_index counts
// the effects of the step and advances only when one is published.
Result<effect::StepDisposition, KernelFault> advance_state_machine(SemanticKernel* kernel, const StepContext& step,
                                                          EffectRequest request, bool check_workflow_completion,
                                                          std::uint32_t& effect_index);

// The terminal a loop result ends the operation with.
effect::KernelTerminal terminal_for_loop_result(const LoopResult& result);

}  // namespace tc::sched
