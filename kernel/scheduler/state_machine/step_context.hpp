// What the kernel driver tells the state machine about the step being planned: the
// operation, the input, the step number, the configuration, the focus task and the running
// workflow's identity (the driver's own records; the workflow run itself may be gone).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/kernel/wire/config/types.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc::sched {

using wire::FaultCode;
using wire::KernelFault;

struct StepContext {
  wire::OperationId operation_id;
  wire::InputId input_id;
  std::uint64_t step_seq = 0;
  std::uint64_t observed_at_ms = 0;  // of the input being applied
  const config::ResolvedOperationConfig* config = nullptr;
  std::string focus_task_id = "root";
  std::optional<wire::WorkflowId> workflow_id;
  // The workflow's declared node ids, read where the driver keeps them: a workflow the step
  // starts registers its nodes there, and its launches name them in the same step.
  const std::vector<std::string>* workflow_node_ids = nullptr;

  const std::vector<std::string>& node_ids() const {
    static const std::vector<std::string> none;
    return workflow_node_ids ? *workflow_node_ids : none;
  }
};

bool host_supports(const StepContext& step, HostEffectKind kind);
// unsupported_effect: "this operation's host does not declare support for {} effects, …"
KernelFault unsupported_effect_fault(HostEffectKind kind);

inline KernelFault make_fault(FaultCode code, std::string message) { return KernelFault{code, std::move(message)}; }

}  // namespace tc::sched
