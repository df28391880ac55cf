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
  std::vector<wire::NodeId> workflow_node_ids;
};

bool host_supports(const StepContext& step, HostEffectKind kind);
// unsupported_effect: "this operation's host does not declare support for {} effects, …"
KernelFault unsupported_effect_fault(HostEffectKind kind);

inline KernelFault make_fault(FaultCode code, std::string message) { return KernelFault{code, std::move(message)}; }

}  // namespace tc::sched
