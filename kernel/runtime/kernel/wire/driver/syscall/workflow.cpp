// The workflow syscalls: start a workflow nested inside the agent's turn (or add to the
// running one), and append nodes to the running workflow. The authored-workflow record
// keeps every node a syscall submitted, for the scheduler state of checkpoints.
#include "runtime/kernel/wire/driver/syscall/workflow.hpp"

#include <algorithm>

#include "scheduler/governance/gate_decision.hpp"
#include "runtime/kernel/wire/driver/syscall/kinds.hpp"
#include "runtime/kernel/wire/effect/effect_id.hpp"
#include "scheduler/admission.hpp"
#include "scheduler/graph/compile.hpp"
#include "scheduler/graph/workflow_run.hpp"
#include "scheduler/kernel.hpp"
#include "scheduler/state_machine/machine.hpp"
#include "scheduler/state_machine/workflow.hpp"

namespace tc::syscall {

namespace {

// Operation words carried by every rejection of the start and append syscalls.
constexpr std::string_view kStartOperation = "start_workflow";
constexpr std::string_view kSubmitNodesOperation = "submit_workflow_nodes";

// The first node whose run spec names a contract the configuration does not declare.
std::optional<SyscallRejection> check_verification_contracts(const config::ResolvedOperationConfig& config,
                                                             const std::vector<WorkflowNode>& nodes,
                                                             std::string_view operation) {
  // Stops at the first node whose contract is undeclared, so one refusal is reported even when
  // several nodes are at fault. Nodes with no run spec or no contract pass.
  for (const WorkflowNode& node : nodes) {
    if (std::optional<std::string> refused = undeclared_contract(config, node.run_spec, ContractNameForm::Quoted)) {
      return reject(std::move(*refused), operation);
    }
  }
  return std::nullopt;
}

// Gives the node count as std::uint64_t, the value both admission requests are built from.
std::uint64_t node_count(const std::vector<WorkflowNode>& nodes) { return nodes.size(); }

}  // namespace

// Keeps the two lists in step: each node adds its id to declared_node_ids and itself to
// plain.nodes, so index i of one matches index i of the other.
void append_authored(AuthoredWorkflow& authored, const std::vector<WorkflowNode>& nodes) {
  for (const WorkflowNode& node : nodes) {
    authored.declared_node_ids.push_back(node.node_id.text());
    authored.plain.nodes.push_back(node);
  }
}

// Each node is compared only with ids already recorded from earlier submissions, not with the
// other nodes of its own batch. The first match in node order names the refusal.
std::optional<std::string> redeclared_node_id(const AuthoredWorkflow& authored, const std::vector<WorkflowNode>& nodes) {
  for (const WorkflowNode& node : nodes) {
    const std::string& id = node.node_id.text();
    if (std::find(authored.declared_node_ids.begin(), authored.declared_node_ids.end(), id) !=
        authored.declared_node_ids.end()) {
      return "workflow node id " + sched::node_id_debug(id) +
             " is already declared in this DAG; node identity is unique across every appended batch";
    }
  }
  return std::nullopt;
}

std::optional<std::string> undeclared_contract(const config::ResolvedOperationConfig& config,
                                               const std::optional<LogicalAgentSpec>& run_spec,
                                               ContractNameForm form) {
  // A missing run spec, or one naming no contract, needs nothing declared.
  if (!run_spec || !run_spec->verification_contract_id) return std::nullopt;
  const std::string& name = *run_spec->verification_contract_id;
  const bool declared = std::any_of(config.verification_contracts.begin(), config.verification_contracts.end(),
                                    [&](const config::VerificationContract& c) { return c.contract_id == name; });
  if (declared) return std::nullopt;
  const std::string written = form == ContractNameForm::Quoted ? json::quote_text(name) : name;
  return "the run spec names verification contract " + written +
         ", which this operation's catalog does not declare; a contract reference that resolves to nothing is a "
         "milestone gate the run believes it has (§7.3)";
}

// The model-fixable checks (contracts, compilation, redeclared ids) run before the kernel is
// consulted and before anything is submitted. The authored record grows only once
// submit_workflow_nodes accepts the batch, and a successful outcome asks the driver to advance the
// workflow rather than carrying effects.
SyscallResult submit_to_running_workflow(SyscallCall& call, const std::vector<WorkflowNode>& nodes,
                                         const gov::AdmissionRequest& admission, std::string_view operation) {
  if (auto refused = check_verification_contracts(*call.step.config, nodes, operation)) return std::move(*refused);
  auto compiled = sched::compile_workflow_spec(nodes);
  if (!compiled) return reject(compiled.error().message, operation);
  AuthoredWorkflow& authored = call.state.authored_workflow;
  if (std::optional<std::string> redeclared = redeclared_node_id(authored, nodes)) {
    return reject(std::move(*redeclared), operation);
  }
  sched::SemanticKernel* kernel = call.state.kernel;
  // Both callers in this file reach here only with a kernel that has a running workflow; the check
  // still guards the dereference below.
  if (!kernel) return no_kernel_fault();
  // A refused growth answers the call that asked for it, as a refused start does.
  if (std::optional<std::string> refused = sched::submit_workflow_nodes(
          *kernel, std::move(*compiled), call.caller, admission, operation, sched::AdmissionRefusal::Return)) {
    return reject(std::move(*refused), operation);
  }
  // Recorded only after the kernel accepts, so the ids of a refused batch stay free for a later
  // submission.
  append_authored(authored, nodes);
  SyscallOutcome outcome;
  outcome.requests_workflow_advance = true;
  return outcome;
}

// Has two paths. With a workflow already running, the nodes join it under a start_workflow
// admission. Otherwise a nested workflow is started from the agent's turn. That start checks, in
// this order: a non-workflow root, a focus that is an agent turn, known contracts, a compilable
// graph, a legal workflow id, host support for spawning tasks, a kernel, and admission.
SyscallResult execute_submit_workflow(SyscallCall& call, const input::SubmitWorkflowRequest& request) {
  const std::vector<WorkflowNode>& nodes = request.spec.nodes;
  // Checked before any kernel or focus check, so an empty spec is a rejection even before genesis.
  if (nodes.empty()) return reject("an authored workflow with no nodes has nothing to spawn", kStartOperation);
  sched::SemanticKernel* kernel = call.state.kernel;
  if (kernel && kernel->workflow) {
    return submit_to_running_workflow(call, nodes, gov::StartWorkflowAdmission{node_count(nodes)}, kStartOperation);
  }

  // Shared by the missing-root fault and the missing-focus fault below.
  const std::string no_root = "no root has started, so there is no agent turn to suspend";
  // Lifecycle and authority problems are faults that fail the step. Problems with the submitted
  // graph are rejections the model sees.
  if (!call.state.root_kind) return sched::make_fault(wire::FaultCode::InvalidLifecycle, no_root);
  if (*call.state.root_kind == effect::RootKind::Workflow) {
    return sched::make_fault(wire::FaultCode::InvalidAuthority,
                             "this operation's root is a workflow; its focus never moves, and a nested workflow start "
                             "is not a transition it admits (§7.4)");
  }
  if (!call.state.focus) return sched::make_fault(wire::FaultCode::InvalidLifecycle, no_root);
  const auto* turn = std::get_if<effect::AgentTurnFocus>(&*call.state.focus);
  if (!turn) {
    return sched::make_fault(wire::FaultCode::InvalidAuthority,
                             "a workflow is already the execution focus; workflows do not stack, so a second start "
                             "request is refused with no spawn effect (§7.4 focus depth ≤ 1)");
  }
  // Copied out of the focus before the kernel changes, and used as both the workflow's parent and
  // the new focus's parent.
  const wire::TaskId parent = turn->task_id;
  if (auto refused = check_verification_contracts(*call.step.config, nodes, kStartOperation)) return std::move(*refused);
  // A graph the model can put right (a cycle, a missing dependency) is its to fix.
  auto compiled = sched::compile_workflow_spec(nodes);
  if (!compiled) return reject(compiled.error().message, kStartOperation);
  auto derived = effect::derive_workflow_id(call.step.operation_id, call.step.step_seq);
  // The derivation already yields a KernelFault, so it is returned as the fault alternative
  // unchanged.
  if (!derived) return std::move(derived).error();
  wire::WorkflowId workflow_id = std::move(*derived);
  if (!sched::host_supports(call.step, HostEffectKind::SpawnTasks)) {
    return sched::unsupported_effect_fault(HostEffectKind::SpawnTasks);
  }
  if (!kernel) return no_kernel_fault();
  gov::AdmissionResult admitted = sched::check_admission(*kernel, gov::StartWorkflowAdmission{node_count(nodes)});
  if (std::holds_alternative<gov::AdmissionDenial>(admitted)) {
    // A denied admission is shown to the model as a rejection, not raised as a fault.
    return reject(gov::describe_gate_decision(gov::gate_decision_of(admitted), ""), kStartOperation);
  }

  AuthoredWorkflow& authored = call.state.authored_workflow;
  // A nested workflow is never the root. Its record is cleared and refilled with this spec alone,
  // so nodes authored for any earlier workflow no longer count as redeclared.
  authored.plain.root_workflow = false;
  sched::EffectRequest next = sched::load_workflow(*kernel, std::move(*compiled), parent.text());
  authored.declared_node_ids.clear();
  authored.plain.nodes.clear();
  append_authored(authored, nodes);
  authored.plain.workflow_id = workflow_id;

  // The syscall's own effect counter is passed through, so effects minted while entering the
  // workflow continue the step's numbering after those this batch already minted.
  auto disposition = sched::advance_state_machine(kernel, call.step, std::move(next), false, call.effect_counter);
  if (!disposition) return std::move(disposition).error();
  auto* effects = std::get_if<effect::EffectsDisposition>(&*disposition);
  // Any disposition other than effects is turned into a lifecycle fault, since entering a nested
  // workflow must not end the operation.
  if (!effects) {
    return sched::make_fault(wire::FaultCode::InvalidLifecycle, "entering a nested workflow cannot terminate the operation");
  }
  SyscallOutcome outcome;
  outcome.effects = std::move(effects->effects);
  // Re-read after advancing: the workflow is still present only if its first advance left it
  // running. Only then does the focus move to the workflow controller, with the agent's task as
  // parent.
  if (kernel->workflow) {
    outcome.focus = effect::ExecutionFocus{effect::WorkflowControllerFocus{std::move(workflow_id), parent}};
  } else {
    // None of its nodes could be spawned (each is told why): the workflow has already ended,
    // the agent keeps the focus and its turn goes on.
    outcome.acknowledgement = "workflow ended at once: none of its nodes could be spawned";
    outcome.acknowledgement_is_error = true;
  }
  return outcome;
}

SyscallResult execute_append_workflow_nodes(SyscallCall& call, const input::AppendWorkflowNodesRequest& request) {
  // Unlike the start path's lifecycle faults, both refusals here are rejections. Appending needs a
  // kernel with a workflow already in flight.
  if (request.nodes.empty()) return reject("an empty submission appends nothing", kSubmitNodesOperation);
  if (!call.state.kernel || !call.state.kernel->workflow) {
    return reject("no workflow is in flight, so there is no graph to append to", kSubmitNodesOperation);
  }
  return submit_to_running_workflow(call, request.nodes, gov::SubmitNodesAdmission{node_count(request.nodes)},
                                    kSubmitNodesOperation);
}

}  // namespace tc::syscall
