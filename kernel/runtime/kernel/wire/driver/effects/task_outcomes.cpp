/*
 * Turns the host's answers to task launch, preemption, approval and milestone effects into the
 * scheduler's next request. The launch and preemption resolvers first drop tasks that can no
 * longer finish from the kernel's attempts ledger. They do this through driver.kernel, before the
 * genesis kernel is required, so without a kernel the ledger is left alone. Each resolver then
 * requires a root and a genesis kernel and hands the answer to the matching scheduler call. The
 * resulting request goes to plan_from_request with the step's effect ordinal.
 */
#include "runtime/kernel/wire/driver/effects/task_outcomes.hpp"

#include "runtime/kernel/wire/driver/effects/success.hpp"
#include "scheduler/approval.hpp"
#include "scheduler/preemption.hpp"
#include "scheduler/state_machine/workflow.hpp"
#include "scheduler/transition.hpp"

namespace tc::driver {

namespace {

// Copies each call id's text in host order, keeping duplicates, so the approval resolver sees
// exactly the lists the host sent.
std::vector<std::string> call_id_texts(const std::vector<wire::CallId>& ids) {
  std::vector<std::string> texts;
  texts.reserve(ids.size());
  for (const wire::CallId& id : ids) texts.push_back(id.text());
  return texts;
}

// Drops the task's attempts entry; without a kernel, or for a task that has no entry, nothing
// changes.
void leave_launch_ledger(CanonicalDriver& driver, const std::string& task_id) {
  if (driver.kernel) driver.kernel->attempts.erase(task_id);
}

}  // namespace

Result<obs::PlannedStep, KernelFault> resolve_task_launches(CanonicalDriver& driver, const KernelStepInput& input,
                                                       StepScratch& scratch, const wire::EffectId&,
                                                       const effect::TasksSpawnedSuccess& success) {
  std::vector<std::string> started;
  std::vector<sched::FailedLaunch> failed;
  // Partitions the attempts in host order: a failed launch carries its failure message to the
  // scheduler, and every other outcome counts as started.
  for (const effect::TaskLaunchOutcome& outcome : success.attempts) {
    const std::string& task_id = outcome.task_id.text();
    if (const auto* failure = std::get_if<effect::TaskLaunchFailed>(&outcome.outcome)) {
      leave_launch_ledger(driver, task_id);
      failed.push_back(sched::FailedLaunch{task_id, failure->failure.message});
    } else {
      started.push_back(task_id);
    }
  }
  TC_TRY_ASSIGN(effect::RootKind root_kind, require_root(driver));
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // Whether this answer settles the kernel's pending batch picks the scheduler call; the same
  // started and failed lists go to either one.
  sched::EffectRequest next = answers_pending_batch(*kernel, input)
                                  ? sched::apply_task_outcome_batch(*kernel, started, failed)
                                  : sched::apply_unbatched_launch_outcome(*kernel, started, failed);
  return plan_from_request(driver, input, std::move(next), root_kind, scratch.effect_ordinal);
}

Result<obs::PlannedStep, KernelFault> resolve_task_preemptions(CanonicalDriver& driver, const KernelStepInput& input,
                                                          StepScratch& scratch, const wire::EffectId&,
                                                          const effect::TasksPreemptedSuccess&) {
  TC_TRY_ASSIGN(effect::RootKind root_kind, require_root(driver));
  // Every task the effect named is preempted, also one the answer leaves out: none of their
  // ends is taken after this step.
  if (input.matched_effect != nullptr) {
    // Only a matched preempt_tasks effect names tasks; with no matched effect, or one of another
    // kind, the ledger is not touched.
    if (const auto* preempt = std::get_if<effect::PreemptTasksEffect>(&input.matched_effect->effect)) {
      for (const effect::TaskAttemptRef& attempt : preempt->attempts) leave_launch_ledger(driver, attempt.task_id.text());
    }
  }
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  // With no pending preemption the optional stays empty, and plan_from_request is given no
  // request.
  std::optional<sched::EffectRequest> next = sched::resolve_pending_preemption(*kernel);
  return plan_from_request(driver, input, std::move(next), root_kind, scratch.effect_ordinal);
}

Result<obs::PlannedStep, KernelFault> resolve_approval_result(CanonicalDriver& driver, const KernelStepInput& input,
                                                         StepScratch& scratch, const wire::EffectId&,
                                                         const effect::ApprovalSuccess& success) {
  TC_TRY_ASSIGN(effect::RootKind root_kind, require_root(driver));
  const std::vector<std::string> approved = call_id_texts(success.approved_call_ids);
  const std::vector<std::string> denied = call_id_texts(success.denied_call_ids);
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  sched::EffectRequest next = sched::resolve_approval(*kernel, approved, denied);
  // The wait key is fixed rather than built from the answer, so every task parked under it wakes,
  // whichever calls were approved or denied.
  sched::wake_waiting_tasks(kernel->tasks, sched::WaitKey{sched::WaitKeyKind::Approval, "pending", 0});
  return plan_from_request(driver, input, std::move(next), root_kind, scratch.effect_ordinal);
}

Result<obs::PlannedStep, KernelFault> resolve_milestone_result(CanonicalDriver& driver, const KernelStepInput& input,
                                                          StepScratch& scratch, const wire::EffectId&,
                                                          const effect::MilestoneEvaluatedSuccess& success) {
  TC_TRY_ASSIGN(effect::RootKind root_kind, require_root(driver));
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  const effect::MilestoneCheckResult& result = success.result;
  // The reason starts empty and is filled only for a failed check; e.g. failed criteria {"a", "b"}
  // give "unmet criteria: a; b", and no criteria with notes "n" give "n".
  sched::MilestoneVerdictEvent verdict{result.phase_id, result.passed, {}};
  if (!result.passed) {
    if (result.failed_criteria.empty()) {
      verdict.reason = result.notes;
    } else {
      verdict.reason = "unmet criteria: ";
      // The separator goes before every criterion except the first, so no trailing "; " is left.
      for (std::size_t i = 0; i < result.failed_criteria.size(); ++i) {
        if (i > 0) verdict.reason += "; ";
        verdict.reason += result.failed_criteria[i];
      }
    }
  }
  sched::EffectRequest next = sched::apply_kernel_event(*kernel, sched::KernelEvent{std::move(verdict)});
  return plan_from_request(driver, input, std::move(next), root_kind, scratch.effect_ordinal);
}

}  // namespace tc::driver
