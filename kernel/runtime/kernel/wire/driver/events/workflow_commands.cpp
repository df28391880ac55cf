/*
 * Handles the three workflow host commands for a root workflow. Appending nodes checks contracts,
 * the optional plan, compilation and new node ids, then submits the specs to the kernel. Only when
 * the kernel reports a submission are the nodes recorded as authored and the committed plan
 * observed. A replay fact is checked field by field and leaves one observation on an idle step.
 * Closing a dynamic root clears its open flag and advances the workflow. Each command needs a
 * committed workflow root whose kernel holds a workflow.
 */
#include "runtime/kernel/wire/driver/events/workflow_commands.hpp"

#include <algorithm>
#include <array>

#include "runtime/kernel/wire/driver/effects/success.hpp"
#include "runtime/kernel/wire/driver/syscall/workflow.hpp"
#include "scheduler/workflow_advance.hpp"
#include "scheduler/graph/compile.hpp"
#include "scheduler/state_machine/workflow.hpp"

namespace tc::driver {

namespace {

KernelFault invalid_config(std::string message) { return KernelFault{FaultCode::InvalidConfig, std::move(message)}; }

// The driver's root is a workflow and the kernel runs it.
bool active_root_workflow(const CanonicalDriver& driver) {
  // This reads the committed root kind, so a workflow start whose step is still only planned does
  // not count yet.
  return driver.committed.root_kind == effect::RootKind::Workflow && driver.kernel && driver.kernel->workflow;
}

// The plan describes the appended batch: a named run, one executed entry per node, each
// with an identity and a fingerprint and not depending on itself.
Status<KernelFault> check_append_plan(const input::DynamicWorkflowPlan& plan, std::size_t appended) {
  // For example, a plan listing 3 entries for 2 appended nodes is refused.
  if (plan.run_id.empty() || plan.nodes.size() != appended) {
    return Err{invalid_config("dynamic workflow plan must name a run and one entry per appended node")};
  }
  // The replay values are checked in their own pass, so a non-executed entry is reported before a
  // missing identity in an earlier entry.
  for (const input::DynamicWorkflowPlanNode& entry : plan.nodes) {
    if (entry.replay != "executed") {
      return Err{invalid_config("dynamic workflow append plans may only describe executed nodes")};
    }
  }
  for (const input::DynamicWorkflowPlanNode& entry : plan.nodes) {
    if (entry.node_id.empty() || entry.prompt_fingerprint.empty()) {
      return Err{invalid_config("dynamic workflow plan nodes require an identity and prompt fingerprint")};
    }
    // Only an entry listing its own id is refused here.
    if (std::find(entry.depends_on.begin(), entry.depends_on.end(), entry.node_id) != entry.depends_on.end()) {
      return Err{invalid_config("dynamic workflow plan node " + entry.node_id + " cannot depend on itself")};
    }
  }
  return Ok{};
}

obs::DynamicWorkflowPlanCommitted plan_committed(std::uint32_t turn, const input::DynamicWorkflowPlan& plan) {
  // The four vectors are index-aligned, with one slot per plan entry in plan order.
  obs::DynamicWorkflowPlanCommitted committed{turn, plan.run_id, plan.sequence, {}, {}, {}, {}};
  for (const input::DynamicWorkflowPlanNode& entry : plan.nodes) {
    committed.node_ids.push_back(entry.node_id);
    committed.dependencies.push_back(entry.depends_on);
    committed.prompt_fingerprints.push_back(entry.prompt_fingerprint);
    committed.replay.push_back(entry.replay);
  }
  return committed;
}

// The statuses a replay fact may report.
constexpr std::array<std::string_view, 5> kReplayStatuses = {"failed", "completed", "cancelled", "completed_partial",
                                                             "skipped_upstream_failed"};

}  // namespace

Result<obs::PlannedStep, KernelFault> append_workflow_nodes(CanonicalDriver& driver, const KernelStepInput& input,
                                                       StepScratch& scratch, const input::AppendWorkflowNodesCommand& command) {
  const std::vector<WorkflowNode>& nodes = command.nodes;
  // An empty append is refused before the authority check.
  if (nodes.empty()) return Err{invalid_config("a dynamic workflow append must contain at least one node")};
  if (!active_root_workflow(driver)) {
    return Err{KernelFault{FaultCode::InvalidAuthority,
                           "dynamic workflow nodes may only be appended to an active root workflow"}};
  }
  for (const WorkflowNode& node : nodes) {
    if (std::optional<std::string> refused =
            syscall::undeclared_contract(input.config, node.run_spec, syscall::ContractNameForm::Plain)) {
      return Err{invalid_config(std::move(*refused))};
    }
  }
  if (command.plan) TC_TRY(check_append_plan(*command.plan, nodes.size()));
  TC_TRY_ASSIGN(std::vector<sched::NodeSpec> specs, sched::compile_workflow_spec(nodes));
  // Ids already declared in the driver's workflow record are refused after compilation and before
  // the kernel is touched.
  if (std::optional<std::string> redeclared = syscall::redeclared_node_id(driver.workflow, nodes)) {
    return Err{invalid_config(std::move(*redeclared))};
  }
  TC_TRY_ASSIGN(sched::SemanticKernel * kernel, require_genesis_kernel(driver));
  sched::EffectRequest next = sched::handle_submit_workflow_nodes(*kernel, std::move(specs));
  // The kernel's return value is only the next request, so submission is detected from the outbox.
  // The prologue emptied the outbox, so only this step's observations count.
  const bool submitted = std::any_of(kernel->outbox.begin(), kernel->outbox.end(), [](const obs::KernelObservation& o) {
    return std::holds_alternative<obs::WorkflowNodesSubmitted>(o);
  });
  if (submitted) {
    syscall::append_authored(driver.workflow, nodes);
    if (command.plan) {
      sched::push_kernel_observation(kernel->outbox, obs::KernelObservation{plan_committed(kernel->plain.turn, *command.plan)});
    }
  }
  return plan_from_request(driver, input, std::move(next), effect::RootKind::Workflow, scratch.effect_ordinal);
}

Result<obs::PlannedStep, KernelFault> record_dynamic_workflow_replay(CanonicalDriver& driver, const KernelStepInput&,
                                                                StepScratch&, const input::DynamicWorkflowReplayCommand& command) {
  if (command.run_id.empty() || command.node_id.empty() || command.prompt_fingerprint.empty() ||
      command.result_digest.empty()) {
    return Err{invalid_config(
        "dynamic workflow replay facts require run_id, node_id, prompt_fingerprint and result_digest")};
  }
  // Replay facts may say reused, while append plans accept only executed.
  if (command.replay != "reused" && command.replay != "executed") {
    return Err{invalid_config("dynamic workflow replay must be executed or reused")};
  }
  if (std::find(kReplayStatuses.begin(), kReplayStatuses.end(), command.status) == kReplayStatuses.end()) {
    return Err{invalid_config("dynamic workflow replay fact has an unsupported status")};
  }
  // The field checks come first, so malformed facts are refused whatever the root is.
  if (!active_root_workflow(driver)) {
    return Err{KernelFault{FaultCode::InvalidAuthority, "dynamic workflow replay facts require a live workflow operation"}};
  }
  sched::SemanticKernel& kernel = *driver.kernel;
  // The observation carries the whole command together with the current turn.
  sched::push_kernel_observation(
      kernel.outbox, obs::KernelObservation{obs::DynamicWorkflowReplayRecorded{command, kernel.plain.turn}});
  return idle_planned_step(driver);
}

Result<obs::PlannedStep, KernelFault> complete_dynamic_workflow(CanonicalDriver& driver, const KernelStepInput& input,
                                                           StepScratch& scratch, const input::CompleteDynamicWorkflowCommand&) {
  // Only start_dynamic_workflow_root sets the open flag, so closing a declared workflow root, or
  // closing twice, refuses.
  if (!active_root_workflow(driver) || !driver.kernel->plain.dynamic_workflow_open) {
    return Err{KernelFault{FaultCode::InvalidAuthority, "dynamic workflow close requires an active host-driven dynamic root"}};
  }
  sched::SemanticKernel& kernel = *driver.kernel;
  kernel.plain.dynamic_workflow_open = false;
  sched::EffectRequest next = sched::advance_workflow(kernel, std::nullopt, std::nullopt);
  return plan_from_request(driver, input, std::move(next), effect::RootKind::Workflow, scratch.effect_ordinal);
}

}  // namespace tc::driver
