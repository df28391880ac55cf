#include "runtime/kernel/wire/driver/events/kernel_step.hpp"

#include <algorithm>
#include <utility>

#include "context/measurement.hpp"
#include "context/token_counter.hpp"
#include "runtime/kernel/wire/effect/effect_id.hpp"
#include "scheduler/governance/pipeline.hpp"
#include "scheduler/graph/compile.hpp"
#include "scheduler/rounds.hpp"
#include "scheduler/state_machine/machine.hpp"
#include "scheduler/state_machine/workflow.hpp"
#include "scheduler/transition.hpp"
#include "util/invariant.hpp"

namespace tc::driver {

namespace {

KernelFault already_rooted_fault() {
  return KernelFault{FaultCode::InvalidLifecycle,
                     "this operation already has a root; a root entry is chosen once and is immutable (§6.1.3–6.1.5)"};
}

}  // namespace

wire::TaskId root_task_id() {
  auto id = wire::TaskId::parse(std::string(sched::kRootTaskId));
  TC_INVARIANT(id.ok(), "the root task id is a legal branded ref");
  return std::move(*id);
}

std::vector<std::string> run_step_prologue(sched::SemanticKernel& kernel, std::uint64_t now_ms) {
  kernel.outbox.clear();
  if (!kernel.started_at_ms) {
    kernel.started_at_ms = now_ms;
    kernel.context.last_activity_ms = now_ms;
  }
  kernel.observed_at_ms = now_ms;
  if (kernel.governance) gov::set_time(*kernel.governance, now_ms);

  std::vector<std::string> woken;
  std::vector<std::uint64_t> due;
  for (const auto& [deadline, tasks] : kernel.tasks.waiters_by_deadline) {
    if (deadline > now_ms) break;
    due.push_back(deadline);
  }
  for (std::uint64_t deadline : due) {
    sched::WaitKey key;
    key.kind = sched::WaitKeyKind::Timer;
    key.deadline = deadline;
    std::vector<std::string> ids = sched::wake_waiting_tasks(kernel.tasks, key);
    woken.insert(woken.end(), std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
  }
  if (!woken.empty()) sched::record_local_runnable_trace(kernel);
  return woken;
}

Result<PlannedStep, KernelFault> kernel_step(CanonicalDriver& driver, const KernelStepInput& input) {
  if (driver.kernel) run_step_prologue(*driver.kernel, input.input.observed_at_ms);
  StepScratch scratch;
  return std::visit(
      [&](const auto& payload) -> Result<PlannedStep, KernelFault> {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, config::ResolvedConfiguration>) {
          return configure_operation_step(driver, input, scratch, payload);
        } else if constexpr (std::is_same_v<P, StartOperation>) {
          return start_operation_step(driver, input, scratch, payload);
        } else {
          // The arms of effect resolution, external events and host controls are wired as
          // they land.
          return Err{KernelFault{FaultCode::UnsupportedEffect, "this kernel input kind is not handled yet"}};
        }
      },
      static_cast<const NormalizedPayload::variant&>(input.input.input));
}

Result<PlannedStep, KernelFault> configure_operation_step(CanonicalDriver& driver, const KernelStepInput&,
                                                          StepScratch&, const config::ResolvedConfiguration& payload) {
  driver.kernel = sched::build_genesis_kernel(payload.config, context::load_cl100k_counter());
  driver.live_config = std::make_shared<const config::ResolvedOperationConfig>(payload.config);
  driver.policy_revision = 0;
  return PlannedStep{std::nullopt, std::nullopt, {}, StepDisposition{EffectsDisposition{}}};
}

Result<PlannedStep, KernelFault> start_operation_step(CanonicalDriver& driver, const KernelStepInput& input,
                                                      StepScratch& scratch, const StartOperation& payload) {
  (void)driver;
  (void)input;
  (void)scratch;
  (void)payload;
  return Err{already_rooted_fault()};
}

void apply_initial_context(sched::SemanticKernel& kernel, const InitialContext& context) {
  (void)kernel;
  (void)context;
}

sched::EffectRequest begin_agent_root(sched::SemanticKernel& kernel, const LogicalTask& task) {
  (void)task;
  return sched::next_turn_or_terminate(kernel);
}

}  // namespace tc::driver
