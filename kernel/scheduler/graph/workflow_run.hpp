// The workflow run's bookkeeping over its task graph: the task name of a node, the
// quarantine lookup by task name, a node's spawn record, the outcomes of finished or
// abandoned nodes, and the checkpoint view of every node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/kernel/wire/observation/payload.hpp"
#include "scheduler/graph/task_graph.hpp"
#include "types/core_message.hpp"

namespace tc::sched {

// "wf-node{}" with the node index; an index outside the graph is an invariant violation.
std::string workflow_node_task_name(const WorkflowRun& run, std::size_t node);
// False without a run or for a name no node child ever had; else whether that node is
// quarantined.
bool is_quarantined_workflow_agent(const std::optional<WorkflowRun>& run, const std::string& task_name);
obs::WorkflowSpawnInfo materialize_workflow_node(const WorkflowRun& run, std::size_t node);

struct WorkflowNodeOutcome {
  std::string node_id;
  std::string status;  // completed, completed_partial, failed, skipped_upstream_failed
  std::optional<LoopTermination> termination;
  std::optional<CoreMessage> output;
  friend bool operator==(const WorkflowNodeOutcome&, const WorkflowNodeOutcome&) = default;
};

// Iterator steps over the nodes in index order; `cursor` holds the next index. The first
// yields finished nodes only; the second every node, as for a workflow given up.
std::optional<WorkflowNodeOutcome> next_node_outcome(const WorkflowRun& run, std::size_t& cursor);
std::optional<WorkflowNodeOutcome> next_abandoned_node_outcome(const WorkflowRun& run, std::size_t& cursor);
// The outcome as workflow_completed reports it.
obs::WorkflowNodeOutcome observed_node_outcome(WorkflowNodeOutcome outcome);

// The members of a workflow node's view that its checkpoint record (scheduler/member_records.hpp)
// keeps as they are, flattened into it.
struct NodePlainState {
  std::optional<std::string> active_agent_id;  // the task name, for a running node
  std::uint32_t iterations_completed = 0;
  // A ready node's place in the ready queue: ticks since it became ready and pushes into the
  // queue since its entry; each left out at 0.
  std::uint64_t ready_age = 0;
  std::uint64_t ready_pushes = 0;
  friend bool operator==(const NodePlainState&, const NodePlainState&) = default;
};

struct WorkflowNodeView {
  NodeSpec spec;
  std::optional<LoopResult> result;
  NodeState state = NodeState::Pending;
  // The running node's task name, its loop count, and a ready node's place in the ready queue.
  NodePlainState plain;
};

std::optional<WorkflowNodeView> next_workflow_node_state(const WorkflowRun& run, std::size_t& cursor);
std::vector<WorkflowNodeView> collect_workflow_node_states(const WorkflowRun& run);

// NodeId("…"): the id quoted, with a backslash before each double quote and backslash.
std::string node_id_debug(std::string_view id);

}  // namespace tc::sched
