// Workflow compilation: the workflow nodes of a workflow spec (ids, tasks,
// dependencies by id, an optional run spec with free metadata) become the node specs the
// task graph is built from. The graph is built once here, so that a workflow that cannot
// be scheduled is refused before anything is installed.
#pragma once

#include <vector>

#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "scheduler/graph/task_graph.hpp"
#include "types/agent.hpp"

namespace tc::sched {

// Every fault has the code invalid_config; the input is never changed.
Result<std::vector<NodeSpec>, wire::KernelFault> compile_workflow_spec(const std::vector<WorkflowNode>& nodes);

}  // namespace tc::sched
