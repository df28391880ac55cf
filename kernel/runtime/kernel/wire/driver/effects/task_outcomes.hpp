// The host's answers to the effects the scheduler publishes for its tasks and gates: task
// launches (spawn_tasks), preemptions (preempt_tasks), the user's approval
// (request_approval) and a milestone evaluation (evaluate_milestone). Each hands the answer
// to the part of the semantic kernel that asked and plans what the kernel asks next.
#pragma once

#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/effect/outcome.hpp"

namespace tc::driver {

// Started tasks keep their launch ledger entries (their completion removes them); failed
// ones leave it. The outcomes are read before the root check.
Result<obs::PlannedStep, KernelFault> resolve_task_launches(CanonicalDriver& driver, const KernelStepInput& input,
                                                       StepScratch& scratch, const wire::EffectId& effect_id,
                                                       const effect::TasksSpawnedSuccess& success);
// Every task the preempt_tasks named leaves the launch ledger, whatever the answer says of it
// (or whether it names it); the pending preemption (if any) ends its tasks.
Result<obs::PlannedStep, KernelFault> resolve_task_preemptions(CanonicalDriver& driver, const KernelStepInput& input,
                                                          StepScratch& scratch, const wire::EffectId& effect_id,
                                                          const effect::TasksPreemptedSuccess& success);
Result<obs::PlannedStep, KernelFault> resolve_approval_result(CanonicalDriver& driver, const KernelStepInput& input,
                                                         StepScratch& scratch, const wire::EffectId& effect_id,
                                                         const effect::ApprovalSuccess& success);
// The verdict's reason: none when passed, else "unmet criteria: {}" over the failed criteria
// joined by "; ", or the notes when no criterion is named.
Result<obs::PlannedStep, KernelFault> resolve_milestone_result(CanonicalDriver& driver, const KernelStepInput& input,
                                                          StepScratch& scratch, const wire::EffectId& effect_id,
                                                          const effect::MilestoneEvaluatedSuccess& success);

}  // namespace tc::driver
