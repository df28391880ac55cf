// The task graph of a workflow: one node per workflow node, the dependency edges, each
// node's state and result, and a priority heap of ready nodes. It decides which nodes may
// start, in which order ready nodes are offered, and which nodes downstream of a bad end
// are skipped. It runs nothing itself. Also CoreError, the kernel core's error texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "json/error.hpp"
#include "json/value.hpp"
#include "scheduler/graph/loop_result.hpp"
#include "types/agent.hpp"
#include "types/capability.hpp"
#include "util/special_members.hpp"
#include "util/variant_members.hpp"

namespace tc::sched {

// ---- CoreError ----

struct ContextPressure {
  double ratio = 0;
  friend bool operator==(const ContextPressure&, const ContextPressure&) = default;
};
struct GovernanceDenied {
  std::string tool;
  std::string reason;
  friend bool operator==(const GovernanceDenied&, const GovernanceDenied&) = default;
};
struct SignalRouting {
  std::string text;
  friend bool operator==(const SignalRouting&, const SignalRouting&) = default;
};
struct CycleDetected {
  friend bool operator==(const CycleDetected&, const CycleDetected&) = default;
};
struct TokenBudgetExhausted {
  std::uint64_t used = 0;
  std::uint64_t limit = 0;
  friend bool operator==(const TokenBudgetExhausted&, const TokenBudgetExhausted&) = default;
};
struct InvalidConfiguration {
  std::string text;
  friend bool operator==(const InvalidConfiguration&, const InvalidConfiguration&) = default;
};
struct SessionNotFound {
  std::string text;
  friend bool operator==(const SessionNotFound&, const SessionNotFound&) = default;
};
struct SerializationError {
  json::Error error;
  friend bool operator==(const SerializationError&, const SerializationError&) = default;
};

struct CoreError : std::variant<ContextPressure, GovernanceDenied, SignalRouting, CycleDetected, TokenBudgetExhausted,
                                InvalidConfiguration, SessionNotFound, SerializationError> {
  using variant::variant;
  TC_VARIANT_MEMBERS(CoreError);
};

std::string display_core_error(const CoreError& error);

// ---- node specs ----

enum class NodeKind : std::uint8_t { Spawn };
enum class NodeTrust : std::uint8_t { Trusted, Quarantined };

struct NodeTask {
  std::string goal;
  std::vector<std::string> criteria;
  std::string lane;  // empty when the workflow node's task has none
  json::Json metadata;
  friend bool operator==(const NodeTask&, const NodeTask&) = default;
};

struct NodeSpec {
  std::optional<std::uint64_t> token_budget;
  std::optional<std::uint64_t> max_wall_ms;
  std::optional<ResourceBudget> requested_budget;
  NodeKind kind = NodeKind::Spawn;
  NodeTask task;
  std::vector<std::size_t> depends_on;  // as given; may repeat
  std::vector<Capability> requested_capabilities;
  std::optional<std::string> model;
  std::optional<std::uint32_t> max_turns;
  std::optional<json::Json> output_schema;
  std::uint64_t deadline_urgency = 0;
  std::uint64_t process_priority = 0;
  std::uint64_t resource_pressure = 0;
  std::uint64_t budget_pressure = 0;
  NodeTrust trust = NodeTrust::Trusted;
  ContextInheritance context_inheritance = ContextInheritance::None;
  IsolationMode isolation = IsolationMode::Shared;
  AgentRole role = AgentRole::Custom;
  TC_COPY_RECORD_MEMBERS(NodeSpec);
};

// ---- the graph ----

enum class NodeState : std::uint8_t { Pending, Ready, Running, Completed, CompletedPartial, Failed, SkippedUpstreamFailed };
inline constexpr std::array<std::string_view, 7> kNodeStateNames = {
    "pending", "ready", "running", "completed", "completed_partial", "failed", "skipped_upstream_failed"};
inline std::string_view node_state_name(NodeState s) { return kNodeStateNames[static_cast<std::size_t>(s)]; }
inline bool node_state_ended(NodeState s) { return s >= NodeState::Completed; }
inline bool node_state_open(NodeState s) { return s <= NodeState::Running; }

struct TaskGraphNode {
  std::optional<LoopResult> result;
  NodeTask task;
  std::vector<std::size_t> depends_on;  // without repeats, first occurrence kept
  std::size_t index = 0;
  NodeState state = NodeState::Pending;
  friend bool operator==(const TaskGraphNode&, const TaskGraphNode&) = default;
};
// Where the workflow record (scheduler.workflow, one sched::WorkflowNodeState per node) keeps
// each member of a graph node.
#define TC_TASK_GRAPH_NODE_MEMBERS(X)                                                                  \
  X(result, kept("scheduler.workflow.nodes.kept_result")) /* or the join result of task "wf-node{i}" */ \
  X(task, not_persisted("compiled again from the node as submitted"))                                  \
  X(depends_on, not_persisted("compiled again from the node as submitted"))                            \
  X(index, not_persisted("the node's place in the list"))                                              \
  X(state, kept("scheduler.workflow.nodes.status"))

struct ReadyEntry {
  __int128 score = 0;
  std::uint64_t sequence = 0;
  std::size_t node = 0;
  std::uint64_t generation = 0;
  friend bool operator==(const ReadyEntry&, const ReadyEntry&) = default;
};

// Factor columns.
enum Factor : std::size_t {
  kDeadlineUrgency, kProcessPriority, kResourcePressure, kBudgetPressure, kCriticalPath, kFanout, kTokenCost
};

// critical_path, fanout, age, token_cost, deadline, process_priority, resource_pressure,
// budget_pressure.
using SchedulingWeights = std::array<std::int64_t, 8>;
inline constexpr SchedulingWeights kDefaultWeights = {1000000, 10000, 1000, 1, 0, 0, 0, 0};

struct TaskGraph {
  std::vector<TaskGraphNode> nodes;
  std::vector<std::uint64_t> remaining_dependencies;
  std::vector<std::vector<std::size_t>> dependents;
  std::vector<ReadyEntry> ready_heap;  // a max-heap; may hold stale entries
  std::vector<std::uint64_t> ready_generation;
  std::vector<std::uint64_t> ready_tick;
  std::vector<std::array<std::uint64_t, 7>> factors;
  std::uint64_t push_sequence = 0;
  std::uint64_t tick = 0;
  SchedulingWeights weights = kDefaultWeights;
  // Graphs are equal when they schedule alike: the same nodes, dependencies, factors and
  // weights, and the same ready queue as the run sees it (each ready node's age, its place
  // among the pushes and its score apart from the age term). Where the clocks stand, stale
  // heap entries, the heap's layout and the generation numbers are bookkeeping that a graph
  // rebuilt from a checkpoint starts afresh.
  friend bool operator==(const TaskGraph&, const TaskGraph&);
};
// Where the workflow record keeps each member of the graph: the ready queue is rebuilt from
// each ready node's age and queue place (ready_age, ready_pushes).
#define TC_TASK_GRAPH_MEMBERS(X)                                                                      \
  X(nodes, kept("scheduler.workflow.nodes"))                                                          \
  X(remaining_dependencies, not_persisted("recomputed from the nodes' states and dependencies"))      \
  X(dependents, not_persisted("recomputed from the nodes' dependencies"))                             \
  X(ready_heap, kept("scheduler.workflow.nodes.ready_pushes")) /* one entry per ready node */         \
  X(ready_generation, not_persisted("bookkeeping that a rebuilt graph starts afresh"))                 \
  X(ready_tick, kept("scheduler.workflow.nodes.ready_age"))                                           \
  X(factors, not_persisted("recomputed from the node specs and the graph's shape"))                   \
  X(push_sequence, not_persisted("restarts at the largest ready_pushes"))                             \
  X(tick, not_persisted("restarts at the largest ready_age"))                                         \
  X(weights, not_persisted("rebuilt from transition.resolved_config's scheduler policy"))

// The one workflow of an operation.
struct WorkflowRun {
  TaskGraph graph;
  std::vector<NodeSpec> node_specs;  // node i has spec i
  SchedulingWeights configured_weights = kDefaultWeights;
  std::unordered_map<std::string, std::size_t> agent_index;  // task name -> node index
  TC_COPY_RECORD_MEMBERS(WorkflowRun);
};

// Where a checkpoint keeps each member of the workflow run (util/member_table.hpp).
#define TC_WORKFLOW_RUN_MEMBERS(X)                                                                    \
  X(graph, kept("scheduler.workflow")) /* node states, results and ready places; the rest rebuilt */ \
  X(node_specs, kept("scheduler.workflow")) /* compiled again from the nodes' specs */               \
  X(configured_weights, not_persisted("rebuilt from transition.resolved_config's scheduler policy"))  \
  X(agent_index, not_persisted("recomputed from the nodes' active agents and ended results"))

Result<WorkflowRun, CoreError> build_task_graph(const std::vector<NodeSpec>& specs);
Result<TaskGraph, CoreError> validate_node_specs(const std::vector<NodeSpec>& specs);
std::size_t add_node(TaskGraph& graph, NodeTask task, const std::vector<std::size_t>& depends_on);
Result<std::vector<std::size_t>, CoreError> topological_order(const TaskGraph& graph);
void schedule_task_graph(WorkflowRun& run);
void refresh_readiness(WorkflowRun& run);
void push_ready_node(TaskGraph& graph, std::size_t node);
// Queues the entry as given (its score and sequence kept).
void push_ready_entry(TaskGraph& graph, ReadyEntry entry);
void complete_node(TaskGraph& graph, std::size_t node, LoopResult result);
void apply_node_result(WorkflowRun& run, std::size_t node, LoopResult result);
void fail_node_of_task(WorkflowRun& run, const std::string& task_name);
// Fails the node when it is still open, then runs the readiness pass.
void fail_node(WorkflowRun& run, std::size_t node);
// The ready nodes, highest priority first, each once; advances the tick.
std::vector<std::size_t> ready_in_priority_order(TaskGraph& graph);
// The score a ready entry of the node gets now.
__int128 ready_score(const TaskGraph& graph, std::size_t node);

}  // namespace tc::sched
