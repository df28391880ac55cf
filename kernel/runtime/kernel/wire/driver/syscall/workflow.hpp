// The shared path of the workflow syscalls into the running workflow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/kernel/wire/driver/syscall/kinds.hpp"
#include "scheduler/governance/admission.hpp"

namespace tc::syscall {

// How the refusal below writes the contract's name: a model's syscall sees it as a quoted
// string literal, a host's start or append command sees it as given.
enum class ContractNameForm : std::uint8_t { Quoted, Plain };

// The refusal of a run spec that names a verification contract the configuration does not
// declare; none when it names none or a declared one.
std::optional<std::string> undeclared_contract(const config::ResolvedOperationConfig& config,
                                               const std::optional<LogicalAgentSpec>& run_spec, ContractNameForm form);

// Appends the nodes and their ids to the authored workflow, in order.
void append_authored(AuthoredWorkflow& authored, const std::vector<WorkflowNode>& nodes);
// "workflow node id NodeId(\"…\") is already declared in this DAG; node identity is unique
// across every appended batch" for the first node an earlier batch declared; none otherwise.
std::optional<std::string> redeclared_node_id(const AuthoredWorkflow& authored, const std::vector<WorkflowNode>& nodes);

// Checks the nodes' verification contracts, compiles them, refuses a node id an earlier
// batch declared, and submits them for the caller under the given admission. A submission
// the workflow refuses is told to the model by its own notice; the call still succeeds.
SyscallResult submit_to_running_workflow(SyscallCall& call, const std::vector<WorkflowNode>& nodes,
                                         const gov::AdmissionRequest& admission, std::string_view operation);

}  // namespace tc::syscall
