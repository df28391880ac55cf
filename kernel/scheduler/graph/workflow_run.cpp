/*
 * Turns a workflow run's task graph and node specs into the records the rest of the kernel reads:
 * a node's task name "wf-node{i}", its spawn record, its outcome and its checkpoint view. The
 * outcome and view functions are cursor-driven steps: each advances an index the caller holds and
 * returns nullopt once the cursor passes the last node, and collect_workflow_node_states drains
 * the view step from index 0. Every lookup by node index is checked by a TC_INVARIANT against the
 * graph and spec vectors, and nothing here changes the run.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/graph/workflow_run.hpp"

#include <algorithm>

#include "json/error.hpp"
#include "util/invariant.hpp"

namespace tc::sched {

namespace {

// Each word indexes its names table by the enum's underlying value, so the enum's order and the
// table's order must agree.
std::string_view role_word(AgentRole r) { return kAgentRoleNames[static_cast<std::size_t>(r)]; }
std::string_view isolation_word(IsolationMode m) { return kIsolationModeNames[static_cast<std::size_t>(m)]; }
std::string_view inheritance_word(ContextInheritance c) { return kContextInheritanceNames[static_cast<std::size_t>(c)]; }

// Node 3 gives "wf-node3"; the same text is the spawned agent's id, the id its dependents list as
// input, and the key of agent_index.
std::string node_name(std::size_t node) { return "wf-node" + std::to_string(node); }

// Termination and output are filled only when the node holds a result; a node without one reports
// neither.
WorkflowNodeOutcome outcome_of(const TaskGraphNode& node, std::string status) {
  WorkflowNodeOutcome out;
  out.node_id = node_name(node.index);
  out.status = std::move(status);
  if (node.result) {
    out.termination = node.result->termination;
    out.output = node.result->final_message;
  }
  return out;
}

}  // namespace

std::string node_id_debug(std::string_view id) { return "NodeId(" + json::quote_text(id) + ")"; }

std::string workflow_node_task_name(const WorkflowRun& run, std::size_t node) {
  TC_INVARIANT(node < run.graph.nodes.size(), "a workflow node index names a node of the run's graph");
  return node_name(node);
}

// A missing run, or a name absent from agent_index, counts as not quarantined rather than as an
// error.
bool is_quarantined_workflow_agent(const std::optional<WorkflowRun>& run, const std::string& task_name) {
  if (!run) return false;
  auto it = run->agent_index.find(task_name);
  if (it == run->agent_index.end()) return false;
  TC_INVARIANT(it->second < run->graph.nodes.size() && it->second < run->node_specs.size(),
               "the agent index names nodes of the run's graph");
  return run->node_specs[it->second].trust == NodeTrust::Quarantined;
}

obs::WorkflowSpawnInfo materialize_workflow_node(const WorkflowRun& run, std::size_t node) {
  TC_INVARIANT(node < run.graph.nodes.size() && node < run.node_specs.size(),
               "a workflow node index names a node of the run's graph");
  const NodeSpec& spec = run.node_specs[node];
  obs::WorkflowSpawnInfo info;
  info.agent_id = node_name(node);
  info.goal = spec.task.goal;
  info.role = role_word(spec.role);
  info.isolation = isolation_word(spec.isolation);
  info.context_inheritance = inheritance_word(spec.context_inheritance);
  info.model_hint = spec.model;
  info.trust = spec.trust == NodeTrust::Quarantined ? "quarantined" : "trusted";
  info.output_schema = spec.output_schema;
  // Uses the graph node's depends_on, which has no repeats, not the spec's, so each input agent id
  // appears once.
  for (std::size_t d : run.graph.nodes[node].depends_on) info.input_agent_ids.push_back(node_name(d));
  info.token_budget = spec.token_budget;
  info.max_turns = spec.max_turns;
  info.max_wall_ms = spec.max_wall_ms;
  return info;
}

// Skips nodes that have not ended and leaves the cursor one past the node returned. With states
// [Completed, Running, Failed] and cursor 0, calls yield node 0 (cursor 1), then node 2 (cursor
// 3), then nullopt.
std::optional<WorkflowNodeOutcome> next_node_outcome(const WorkflowRun& run, std::size_t& cursor) {
  const auto& nodes = run.graph.nodes;
  while (cursor < nodes.size()) {
    const TaskGraphNode& node = nodes[cursor++];
    if (node_state_ended(node.state)) return outcome_of(node, std::string(node_state_name(node.state)));
  }
  return std::nullopt;
}

// Unlike next_node_outcome, every node yields one outcome: pending nodes count as skipped, open
// nodes as failed, and ended nodes keep their own status.
std::optional<WorkflowNodeOutcome> next_abandoned_node_outcome(const WorkflowRun& run, std::size_t& cursor) {
  const auto& nodes = run.graph.nodes;
  if (cursor >= nodes.size()) return std::nullopt;
  const TaskGraphNode& node = nodes[cursor++];
  switch (node.state) {
    case NodeState::Pending:
    case NodeState::SkippedUpstreamFailed: {
      WorkflowNodeOutcome out = outcome_of(node, "skipped_upstream_failed");
      out.termination.reset();
      return out;
    }
    case NodeState::Ready:
    case NodeState::Running:
    case NodeState::Failed: {
      WorkflowNodeOutcome out = outcome_of(node, "failed");
      // An open node that never produced a result is reported as a user abort.
      if (!node.result) out.termination = LoopTermination::UserAbort;
      return out;
    }
    case NodeState::Completed:
    case NodeState::CompletedPartial:
      return outcome_of(node, std::string(node_state_name(node.state)));
  }
  // Reached only for a state value outside the enum.
  return std::nullopt;
}

// Maps the status text to the observation enum by its position in kNodeOutcomeStatusNames; a
// status missing from that table trips the invariant.
obs::WorkflowNodeOutcome observed_node_outcome(WorkflowNodeOutcome outcome) {
  for (std::size_t i = 0; i < obs::kNodeOutcomeStatusNames.size(); ++i) {
    if (obs::kNodeOutcomeStatusNames[i] == outcome.status) {
      return obs::WorkflowNodeOutcome{std::move(outcome.node_id), static_cast<obs::NodeOutcomeStatus>(i),
                                      outcome.termination, std::move(outcome.output)};
    }
  }
  TC_INVARIANT(false, "a finished node's outcome status is one of the four outcome words");
  return {};
}

std::optional<WorkflowNodeView> next_workflow_node_state(const WorkflowRun& run, std::size_t& cursor) {
  if (cursor >= run.graph.nodes.size()) return std::nullopt;
  std::size_t i = cursor++;
  TC_INVARIANT(i < run.node_specs.size(), "every node of a workflow run has its spec");
  const TaskGraphNode& node = run.graph.nodes[i];
  WorkflowNodeView view{run.node_specs[i], node.result, node.state, {std::nullopt, 0}};
  if (node.state == NodeState::Running) view.plain.active_agent_id = node_name(i);
  if (node.state == NodeState::Ready) {
    const TaskGraph& g = run.graph;
    // The heap may hold stale entries for this node; only the entry whose generation equals the
    // node's current ready_generation is its live one.
    const auto entry = std::find_if(g.ready_heap.begin(), g.ready_heap.end(), [&](const ReadyEntry& e) {
      return e.node == i && e.generation == g.ready_generation[i];
    });
    TC_INVARIANT(entry != g.ready_heap.end(), "a ready node has its current entry in the ready queue");
    // Both numbers are kept relative so a rebuilt graph can restore them: tick 10 with ready_tick
    // 7 gives age 3, and push_sequence 12 with entry sequence 9 gives 3 pushes since the entry.
    view.plain.ready_age = g.tick - g.ready_tick[i];
    view.plain.ready_pushes = g.push_sequence - entry->sequence;
  }
  return view;
}

std::vector<WorkflowNodeView> collect_workflow_node_states(const WorkflowRun& run) {
  std::vector<WorkflowNodeView> views;
  std::size_t cursor = 0;
  while (auto view = next_workflow_node_state(run, cursor)) views.push_back(std::move(*view));
  return views;
}

}  // namespace tc::sched
