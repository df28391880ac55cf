// The internal agent id of a workflow task: the node id of the workflow node the task runs.
// Workflow node tasks are named "wf-node{n}" by their position in the workflow's declared
// node ids; any other task name is itself the node id.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc::effect {

// "wf-node{n}" with n (decimal digits up to the first non-digit, within u64) below the
// number of node ids names that node; any other name is read as a node id, and a name that
// is no legal node id is refused: malformed_envelope with the branded rule's message.
Result<wire::NodeId, wire::KernelFault> derive_internal_agent_id(const std::vector<std::string>& node_ids,
                                                                 std::string_view name);

}  // namespace tc::effect
