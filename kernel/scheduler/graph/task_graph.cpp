/*
 * Implements the dependency graph that orders workflow nodes, together with the priority queue of
 * ready nodes. Nodes are added with deduplicated dependencies and validated for range,
 * self-dependency and cycles. Scheduling then gives each node scoring factors (critical path,
 * transitive fanout, spec pressures and token cost) and pushes Ready nodes into a max-heap ordered
 * by weighted score. As results arrive, complete_node and apply_node_result move node states
 * forward, and refresh_readiness promotes or skips pending nodes. Stale heap entries are not
 * removed; they are recognised by a per-node ready generation, and ready_in_priority_order drains
 * them while advancing the tick that ages nodes.
 */
#include "scheduler/graph/task_graph.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>

#include "util/member_table.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

TC_COPY_RECORD_MEMBERS_DEFINE(WorkflowRun);
TC_CHECK_MEMBER_TABLE(WorkflowRun, TC_WORKFLOW_RUN_MEMBERS)
TC_CHECK_MEMBER_TABLE(TaskGraph, TC_TASK_GRAPH_MEMBERS)
TC_CHECK_MEMBER_TABLE(TaskGraphNode, TC_TASK_GRAPH_NODE_MEMBERS)

TC_COPY_RECORD_MEMBERS_DEFINE(NodeSpec);

TC_VARIANT_MEMBERS_DEFINE(CoreError)

namespace {

// True when a is offered after b.
bool entry_lower(const ReadyEntry& a, const ReadyEntry& b) {
  if (a.score != b.score) return a.score < b.score;
  if (a.sequence != b.sequence) return a.sequence > b.sequence;
  return a.node > b.node;
}

// Bumping the generation turns any older heap entry for this node stale. The ready tick records
// when the node became ready, and ready_score subtracts it, so a node that became ready earlier
// outranks a later one.
void make_ready(TaskGraph& g, std::size_t node) {
  g.nodes[node].state = NodeState::Ready;
  saturating_increment(g.ready_generation[node]);
  g.ready_tick[node] = g.tick;
  saturating_increment(g.push_sequence);
  push_ready_node(g, node);
}

// Keeps first occurrences in input order; for example, {2,0,2} becomes {2,0}. The cost is
// quadratic in the list length.
std::vector<std::size_t> dedup(const std::vector<std::size_t>& deps) {
  std::vector<std::size_t> out;
  for (std::size_t d : deps) {
    if (std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
  }
  return out;
}

// Only an in-range node in an open state changes, so a result arriving for a node that has already
// ended is ignored. A missing result keeps any stored one.
void set_open_node(WorkflowRun& run, std::size_t node, NodeState state, std::optional<LoopResult> result) {
  if (node >= run.graph.nodes.size() || !node_state_open(run.graph.nodes[node].state)) return;
  run.graph.nodes[node].state = state;
  if (result) run.graph.nodes[node].result = std::move(result);
}

}  // namespace

std::string display_core_error(const CoreError& error) {
  struct Display {
    std::string operator()(const ContextPressure& e) const {
      char buf[64];
      // The ratio is printed with two decimals; for example, 0.8567 becomes 0.86.
      std::snprintf(buf, sizeof buf, "%.2f", e.ratio);
      return std::string("context pressure exceeded: rho=") + buf;
    }
    std::string operator()(const GovernanceDenied& e) const {
      return "tool '" + e.tool + "' denied by governance: " + e.reason;
    }
    std::string operator()(const SignalRouting& e) const { return "signal routing failed: " + e.text; }
    std::string operator()(const CycleDetected&) const { return "orchestration cycle detected in task graph"; }
    std::string operator()(const TokenBudgetExhausted& e) const {
      return "token budget exhausted: used=" + std::to_string(e.used) + ", limit=" + std::to_string(e.limit);
    }
    std::string operator()(const InvalidConfiguration& e) const { return "invalid configuration: " + e.text; }
    std::string operator()(const SessionNotFound& e) const { return "session not found: " + e.text; }
    std::string operator()(const SerializationError& e) const { return "serialization error: " + e.error.to_string(); }
  };
  return std::visit(Display{}, static_cast<const CoreError::variant&>(error));
}

// The new node's index is the current node count. dependents is grown to cover the largest
// dependency index, so an edge to a node not yet added is recorded ahead of that node.
// remaining_dependencies counts the deduplicated list, and a node without dependencies is made
// ready at once.
std::size_t add_node(TaskGraph& g, NodeTask task, const std::vector<std::size_t>& depends_on) {
  const std::size_t k = g.nodes.size();
  std::vector<std::size_t> deps = dedup(depends_on);
  std::size_t m = k;
  for (std::size_t d : deps) m = std::max(m, d);
  if (g.dependents.size() < m + 1) g.dependents.resize(m + 1);
  for (std::size_t d : deps) g.dependents[d].push_back(k);
  bool free = deps.empty();
  g.remaining_dependencies.push_back(deps.size());
  g.nodes.push_back(TaskGraphNode{std::nullopt, std::move(task), std::move(deps), k,
                                  free ? NodeState::Ready : NodeState::Pending});
  g.ready_generation.push_back(0);
  g.ready_tick.push_back(g.tick);
  g.factors.push_back({});
  if (free) make_ready(g, k);
  return k;
}

// Uses Kahn's algorithm with a stack, emitting a node once all its dependencies have been emitted.
// The indegree counts each node's deduplicated depends_on, matching one dependents entry per edge.
Result<std::vector<std::size_t>, CoreError> topological_order(const TaskGraph& g) {
  const std::size_t n = g.nodes.size();
  std::vector<std::uint64_t> indegree(n);
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < n; ++i) {
    indegree[i] = g.nodes[i].depends_on.size();
    if (indegree[i] == 0) stack.push_back(i);
  }
  // A stack filled in ascending index order; its top is the last element.
  std::vector<std::size_t> order;
  order.reserve(n);
  while (!stack.empty()) {
    std::size_t node = stack.back();
    stack.pop_back();
    order.push_back(node);
    // A node without a dependents row has no outgoing edges.
    if (node >= g.dependents.size()) continue;
    for (std::size_t d : g.dependents[node]) {
      if (d < n && indegree[d] > 0 && --indegree[d] == 0) stack.push_back(d);
    }
  }
  // Nodes on a cycle never reach indegree zero, so fewer than n are emitted; for example, 0→1→0
  // emits neither node.
  if (order.size() != n) return Err{CoreError{CycleDetected{}}};
  return order;
}

// Out-of-range and self dependencies are rejected with the node named. Longer cycles are found by
// the topological order of the built graph.
Result<TaskGraph, CoreError> validate_node_specs(const std::vector<NodeSpec>& specs) {
  const std::size_t n = specs.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t d : specs[i].depends_on) {
      if (d >= n) {
        return Err{CoreError{InvalidConfiguration{"node " + std::to_string(i) + " depends on out-of-range node " +
                                                  std::to_string(d) + " (have " + std::to_string(n) + ")"}}};
      }
      if (d == i) return Err{CoreError{InvalidConfiguration{"node " + std::to_string(i) + " depends on itself"}}};
    }
  }
  TaskGraph g;
  for (const NodeSpec& spec : specs) add_node(g, spec.task, spec.depends_on);
  TC_TRY(topological_order(g));
  return g;
}

// The score is a weighted sum of factors computed in unsigned 128-bit arithmetic, where negative
// weights and subtracted terms wrap, then read back as signed. For example, with weights 0, 1 and
// 2 set to 1 and the rest 0, a critical path of 3, fanout 2 and ready tick 1 give a score of 3+2-1
// = 4.
__int128 ready_score(const TaskGraph& g, std::size_t node) {
  using U = unsigned __int128;
  const auto& f = g.factors[node];
  const auto& w = g.weights;
  auto term = [](std::int64_t weight, std::uint64_t factor) {
    return static_cast<U>(static_cast<__int128>(weight)) * static_cast<U>(factor);
  };
  U score = term(w[0], f[kCriticalPath]) + term(w[1], f[kFanout]) + term(w[4], f[kDeadlineUrgency]) +
            term(w[5], f[kProcessPriority]) + term(w[6], f[kResourcePressure]) + term(w[7], f[kBudgetPressure]) -
            term(w[3], f[kTokenCost]) - term(w[2], g.ready_tick[node]);
  return static_cast<__int128>(score);
}

namespace {

// A ready node's entry as the run sees it: the node, its age, how many pushes came after it,
// and its score with the age term taken out.
struct ReadyPlace {
  std::size_t node = 0;
  std::uint64_t age = 0;
  std::uint64_t later_pushes = 0;
  unsigned __int128 base_score = 0;
  friend bool operator==(const ReadyPlace&, const ReadyPlace&) = default;
};

// Stale entries are dropped: those out of range, whose node is not Ready, or whose generation is
// older. The age term is added back, and tick and sequence become relative distances, so two
// graphs match when their live entries agree up to a uniform shift of the counters.
std::vector<ReadyPlace> ready_places(const TaskGraph& g) {
  std::vector<ReadyPlace> out;
  for (const ReadyEntry& e : g.ready_heap) {
    if (e.node >= g.nodes.size() || g.nodes[e.node].state != NodeState::Ready ||
        e.generation != g.ready_generation[e.node]) {
      continue;
    }
    using U = unsigned __int128;
    const U age_term = static_cast<U>(static_cast<__int128>(g.weights[2])) * static_cast<U>(g.ready_tick[e.node]);
    out.push_back({e.node, g.tick - g.ready_tick[e.node], g.push_sequence - e.sequence,
                   static_cast<U>(e.score) + age_term});
  }
  std::sort(out.begin(), out.end(), [](const ReadyPlace& a, const ReadyPlace& b) {
    return a.node != b.node ? a.node < b.node : a.later_pushes < b.later_pushes;
  });
  return out;
}

}  // namespace

// Equality ignores heap layout, stale entries and the absolute tick and push counters, comparing
// the live ready entries through ready_places instead.
bool operator==(const TaskGraph& a, const TaskGraph& b) {
  return a.nodes == b.nodes && a.remaining_dependencies == b.remaining_dependencies && a.dependents == b.dependents &&
         a.factors == b.factors && a.weights == b.weights && ready_places(a) == ready_places(b);
}

// The entry captures score, sequence and generation at push time. Later changes to factors or
// weights reach it only when the node is pushed again.
void push_ready_node(TaskGraph& g, std::size_t node) {
  push_ready_entry(g, ReadyEntry{ready_score(g, node), g.push_sequence, node, g.ready_generation[node]});
}

void push_ready_entry(TaskGraph& g, ReadyEntry entry) {
  g.ready_heap.push_back(entry);
  std::push_heap(g.ready_heap.begin(), g.ready_heap.end(), &entry_lower);
}

// Walking in reverse topological order lets each node read its dependents' critical paths and
// descendant rows after those are final. If the graph has a cycle, index order is used instead.
void schedule_task_graph(WorkflowRun& run) {
  TaskGraph& g = run.graph;
  const std::size_t n = g.nodes.size();
  g.weights = run.configured_weights;
  std::vector<std::size_t> order;
  if (auto topo = topological_order(g); topo.ok()) {
    order = std::move(topo).value();
  } else {
    order.resize(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
  }
  // Descendant sets as bit rows: a chain of n nodes holds n²/2 members.
  const std::size_t words = (n + 63) / 64;
  std::vector<std::uint64_t> descendants(n * words, 0);
  std::vector<std::uint64_t> critical(n, 0);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    std::size_t c = *it;
    // The critical path counts nodes: a sink gets 1, and a node whose longest dependent path is 3
    // gets 4.
    std::uint64_t path = 1;
    std::uint64_t* row = descendants.data() + c * words;
    if (c < g.dependents.size()) {
      for (std::size_t d : g.dependents[c]) {
        if (d >= n) continue;
        path = std::max(path, saturating_add(critical[d], 1));
        row[d / 64] |= std::uint64_t{1} << (d % 64);
        const std::uint64_t* other = descendants.data() + d * words;
        for (std::size_t w = 0; w < words; ++w) row[w] |= other[w];
      }
    }
    critical[c] = path;
    std::uint64_t fanout = 0;
    // Fanout is the number of distinct transitive dependents, not just the direct ones.
    for (std::size_t w = 0; w < words; ++w) fanout += static_cast<std::uint64_t>(std::popcount(row[w]));
    auto& f = g.factors[c];
    // Spec factors apply only when the node has a spec; a token budget of none counts as a cost of
    // 0.
    if (c < run.node_specs.size()) {
      const NodeSpec& spec = run.node_specs[c];
      f[kDeadlineUrgency] = spec.deadline_urgency;
      f[kProcessPriority] = spec.process_priority;
      f[kResourcePressure] = spec.resource_pressure;
      f[kBudgetPressure] = spec.budget_pressure;
      f[kTokenCost] = spec.token_budget.value_or(0);
    } else {
      f[kDeadlineUrgency] = f[kProcessPriority] = f[kResourcePressure] = f[kBudgetPressure] = f[kTokenCost] = 0;
    }
    f[kCriticalPath] = path;
    f[kFanout] = fanout;
  }
  // Clearing the heap discards every earlier entry, so each Ready node is pushed again with a
  // score under the new factors and weights.
  g.ready_heap.clear();
  for (std::size_t i = 0; i < n; ++i) {
    if (g.nodes[i].state == NodeState::Ready) push_ready_node(g, i);
  }
}

// Passes repeat until one changes nothing, so a skip cascades regardless of node order; with 2
// depending on 1 and 1 on 0, a failed 0 skips 1 and then 2. Any partial, failed or skipped
// dependency skips the node, even while others still run. Otherwise the node becomes ready only
// when every dependency has ended. Dependencies come from node_specs, and out-of-range ones are
// ignored.
void refresh_readiness(WorkflowRun& run) {
  TaskGraph& g = run.graph;
  bool changed = true;
  while (changed) {
    changed = false;
    const std::size_t n = std::min(run.node_specs.size(), g.nodes.size());
    for (std::size_t j = 0; j < n; ++j) {
      if (g.nodes[j].state != NodeState::Pending) continue;
      bool skip = false;
      bool all_ended = true;
      for (std::size_t d : run.node_specs[j].depends_on) {
        if (d >= g.nodes.size()) continue;
        NodeState s = g.nodes[d].state;
        if (s == NodeState::CompletedPartial || s == NodeState::Failed || s == NodeState::SkippedUpstreamFailed) {
          skip = true;
        }
        if (!node_state_ended(s)) all_ended = false;
      }
      if (skip) {
        g.nodes[j].state = NodeState::SkippedUpstreamFailed;
        changed = true;
      } else if (all_ended) {
        make_ready(g, j);
        changed = true;
      }
    }
  }
}

// Only an open node completes, so a duplicate completion does nothing. Each dependent's remaining
// count drops by one, never below zero, and a pending dependent that reaches zero becomes ready.
void complete_node(TaskGraph& g, std::size_t node, LoopResult result) {
  if (node >= g.nodes.size() || !node_state_open(g.nodes[node].state)) return;
  g.nodes[node].state = NodeState::Completed;
  g.nodes[node].result = std::move(result);
  if (node >= g.dependents.size()) return;
  for (std::size_t d : g.dependents[node]) {
    if (d >= g.nodes.size()) continue;
    if (g.remaining_dependencies[d] > 0) --g.remaining_dependencies[d];
    if (g.remaining_dependencies[d] == 0 && g.nodes[d].state == NodeState::Pending) make_ready(g, d);
  }
}

// Terminations that stop on a limit mark the node partial, while aborts and errors mark it failed.
// Only Completed releases dependents through the remaining counts; refresh_readiness then skips
// the dependents of partial or failed nodes.
void apply_node_result(WorkflowRun& run, std::size_t node, LoopResult result) {
  switch (result.termination) {
    case LoopTermination::MaxTurns:
    case LoopTermination::TokenBudget:
    case LoopTermination::Timeout:
    case LoopTermination::MilestoneExceeded:
    case LoopTermination::ContextOverflow:
    case LoopTermination::NoProgress:
      set_open_node(run, node, NodeState::CompletedPartial, std::move(result));
      break;
    case LoopTermination::UserAbort:
    case LoopTermination::Error:
      set_open_node(run, node, NodeState::Failed, std::move(result));
      break;
    case LoopTermination::Completed:
      complete_node(run.graph, node, std::move(result));
      break;
  }
  refresh_readiness(run);
}

void fail_node(WorkflowRun& run, std::size_t node) {
  set_open_node(run, node, NodeState::Failed, std::nullopt);
  refresh_readiness(run);
}

// The agent is removed from the index before its node fails, so a second failure for the same name
// does nothing, and an unknown name is ignored.
void fail_node_of_task(WorkflowRun& run, const std::string& task_name) {
  auto it = run.agent_index.find(task_name);
  if (it == run.agent_index.end()) return;
  std::size_t node = it->second;
  run.agent_index.erase(it);
  set_open_node(run, node, NodeState::Failed, std::nullopt);
  refresh_readiness(run);
}

// Drains the heap best-first, dropping stale entries, and rebuilds it from the live ones, so the
// same ready nodes stay queued after the call. Each call advances the tick once, so nodes made
// ready afterwards score below those already waiting.
std::vector<std::size_t> ready_in_priority_order(TaskGraph& g) {
  std::vector<ReadyEntry> kept;
  std::vector<std::size_t> answer;
  while (!g.ready_heap.empty()) {
    std::pop_heap(g.ready_heap.begin(), g.ready_heap.end(), &entry_lower);
    ReadyEntry e = g.ready_heap.back();
    g.ready_heap.pop_back();
    if (e.node < g.nodes.size() && g.nodes[e.node].state == NodeState::Ready &&
        e.generation == g.ready_generation[e.node]) {
      answer.push_back(e.node);
      kept.push_back(e);
    }
  }
  // Taken off in heap order, so the kept list is already a valid max-heap's sorted form.
  std::reverse(kept.begin(), kept.end());
  g.ready_heap = std::move(kept);
  std::make_heap(g.ready_heap.begin(), g.ready_heap.end(), &entry_lower);
  saturating_increment(g.tick);
  return answer;
}

// Validation runs before any run exists, so invalid or cyclic specs yield only the error. Default
// weights apply until a caller sets configured_weights and schedules again, as
// install_workflow_run does.
Result<WorkflowRun, CoreError> build_task_graph(const std::vector<NodeSpec>& specs) {
  TC_TRY_ASSIGN(TaskGraph graph, validate_node_specs(specs));
  WorkflowRun run;
  run.graph = std::move(graph);
  run.node_specs = specs;
  run.configured_weights = kDefaultWeights;
  schedule_task_graph(run);
  refresh_readiness(run);
  return run;
}

}  // namespace tc::sched
