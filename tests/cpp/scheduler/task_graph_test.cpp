/*
 * Tests for building a task graph from NodeSpecs and running it to the end. The tests cover index
 * validation, deduplicated dependency counts, readiness, the priority score and scan order, and
 * how node results move states through the graph. They also check the outcome cursors, spawn
 * records and quarantine lookups of a WorkflowRun, and compile_workflow_spec, which turns id-based
 * WorkflowNodes into index-based NodeSpecs. The tests move nodes between states by calling
 * apply_node_result and fail_node_of_task, and sometimes by setting a state directly to stand for
 * a launch.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/graph/task_graph.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "scheduler/graph/compile.hpp"
#include "scheduler/graph/workflow_run.hpp"

namespace tc::sched::task_graph_test {
namespace {

// Builds a NodeSpec with a fixed goal and the given dependency indices; every other field keeps
// its default.
NodeSpec spec(std::vector<std::size_t> deps = {}) {
  NodeSpec s;
  s.task.goal = "g";
  s.depends_on = std::move(deps);
  return s;
}

// Builds a LoopResult with only the termination set, so a test's outcome turns on the termination
// kind alone.
LoopResult ended(LoopTermination t) {
  LoopResult r;
  r.termination = t;
  return r;
}

// Lists every node's state in index order, so a whole graph can be checked with one comparison.
std::vector<NodeState> states(const WorkflowRun& run) {
  std::vector<NodeState> out;
  for (const auto& n : run.graph.nodes) out.push_back(n.state);
  return out;
}

using S = NodeState;

// The out-of-range message reports the graph's node count ("have 2"). An empty spec list still
// builds, and its ready scan returns nothing.
TEST(TaskGraph, ValidationTexts) {
  auto bad = build_task_graph({spec(), spec({5})});
  ASSERT_FALSE(bad);
  EXPECT_EQ(display_core_error(bad.error()), "invalid configuration: node 1 depends on out-of-range node 5 (have 2)");
  auto self = build_task_graph({spec({0})});
  EXPECT_EQ(display_core_error(self.error()), "invalid configuration: node 0 depends on itself");
  auto cycle = build_task_graph({spec({1}), spec({0})});
  EXPECT_EQ(display_core_error(cycle.error()), "orchestration cycle detected in task graph");
  auto empty = build_task_graph({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(ready_in_priority_order(empty->graph).empty());
}

TEST(TaskGraph, CoreErrorTexts) {
  // The pressure value 0.915 is shown rounded to two decimals, as rho=0.92.
  EXPECT_EQ(display_core_error(ContextPressure{0.915}), "context pressure exceeded: rho=0.92");
  EXPECT_EQ(display_core_error(GovernanceDenied{"t", "no"}), "tool 't' denied by governance: no");
  EXPECT_EQ(display_core_error(TokenBudgetExhausted{5, 4}), "token budget exhausted: used=5, limit=4");
  EXPECT_EQ(display_core_error(SessionNotFound{"s"}), "session not found: s");
  EXPECT_EQ(display_core_error(SignalRouting{"x"}), "signal routing failed: x");
}

TEST(TaskGraph, LaterDependenciesAndRepeatsCountOnce) {
  // A depends on C (listed twice), then B, then C.
  auto run = build_task_graph({spec({2, 2}), spec(), spec()});
  ASSERT_TRUE(run);
  // The repeated index 2 counts once, and depends_on is deduplicated to match.
  EXPECT_EQ(run->graph.remaining_dependencies[0], 1u);
  EXPECT_EQ(run->graph.nodes[0].depends_on, std::vector<std::size_t>{2});
  // Nodes with no dependencies start Ready; node 0 stays Pending until its one dependency
  // completes.
  EXPECT_EQ(states(*run), (std::vector<S>{S::Pending, S::Ready, S::Ready}));
  apply_node_result(*run, 2, ended(LoopTermination::Completed));
  EXPECT_EQ(states(*run), (std::vector<S>{S::Ready, S::Ready, S::Completed}));
}

// Critical path and fanout are derived from the graph's shape, while token_budget comes from the
// spec.
TEST(TaskGraph, ScoreUsesFactorsAndAge) {
  // Node 0 has two levels below it (critical path 2, one descendant).
  NodeSpec root = spec();
  root.token_budget = 500;
  auto run = build_task_graph({root, spec({0})});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->graph.factors[0][kCriticalPath], 2u);
  EXPECT_EQ(run->graph.factors[0][kFanout], 1u);
  // A ready_tick of 3 gives a score exactly 3000 lower than the first value, so a node that became
  // ready later ranks lower.
  EXPECT_EQ(ready_score(run->graph, 0), 2009500);
  run->graph.ready_tick[0] = 3;
  EXPECT_EQ(ready_score(run->graph, 0), 2006500);
}

// When scores tie, the lower index comes first, and a repeated scan gives the same order.
TEST(TaskGraph, EqualNodesOfferLowerIndexFirstAndScansAreRepeatable) {
  auto run = build_task_graph({spec(), spec(), spec()});
  ASSERT_TRUE(run);
  const std::uint64_t tick = run->graph.tick;
  std::vector<std::size_t> first = ready_in_priority_order(run->graph);
  EXPECT_EQ(first, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(ready_in_priority_order(run->graph), first);
  // Each ready_in_priority_order call advances graph.tick by one, even though the scan changes no
  // node state.
  EXPECT_EQ(run->graph.tick, tick + 2);
}

// One Error result marks every descendant SkippedUpstreamFailed in the same call. Node 3 is
// skipped even though its other dependency, node 4, has not finished.
TEST(TaskGraph, FailureSkipsDependentsTransitivelyInOneCall) {
  // 0 -> 1 -> 2, and 3 depends on 0 and the still running 4.
  auto run = build_task_graph({spec(), spec({0}), spec({1}), spec({0, 4}), spec()});
  ASSERT_TRUE(run);
  // Forcing node 4 to Running shows that skipping leaves unrelated running nodes alone.
  run->graph.nodes[4].state = S::Running;
  apply_node_result(*run, 0, ended(LoopTermination::Error));
  EXPECT_EQ(states(*run), (std::vector<S>{S::Failed, S::SkippedUpstreamFailed, S::SkippedUpstreamFailed,
                                          S::SkippedUpstreamFailed, S::Running}));
  // A second result for an ended node is dropped.
  apply_node_result(*run, 0, ended(LoopTermination::Completed));
  EXPECT_EQ(run->graph.nodes[0].state, S::Failed);
}

TEST(TaskGraph, PartialEndsSkipAndCompletedKeepsItsFirstResult) {
  auto run = build_task_graph({spec(), spec({0}), spec()});
  ASSERT_TRUE(run);
  // MaxTurns ends the node as CompletedPartial, and its dependents are skipped as if it had
  // failed; node 2 has no dependency on node 0, so it stays Ready.
  apply_node_result(*run, 0, ended(LoopTermination::MaxTurns));
  EXPECT_EQ(states(*run), (std::vector<S>{S::CompletedPartial, S::SkippedUpstreamFailed, S::Ready}));
  LoopResult first = ended(LoopTermination::Completed);
  first.turns_used = 1;
  apply_node_result(*run, 2, first);
  // This second Completed result is ignored, so the stored result keeps turns_used == 1.
  apply_node_result(*run, 2, ended(LoopTermination::Completed));
  EXPECT_EQ(run->graph.nodes[2].result->turns_used, 1u);
}

// A Running node is left out of the ready scan. fail_node_of_task resolves a node only through
// agent_index, so an unknown agent id changes nothing.
TEST(TaskGraph, StaleEntriesAreSkippedAndLaunchFailuresFailTheNode) {
  auto run = build_task_graph({spec(), spec({0})});
  ASSERT_TRUE(run);
  run->graph.nodes[0].state = S::Running;
  // Agent ids take the form "wf-node" followed by the node index; this adds by hand the entry a
  // launch would add.
  run->agent_index["wf-node0"] = 0;
  EXPECT_TRUE(ready_in_priority_order(run->graph).empty());
  fail_node_of_task(*run, "unknown");
  EXPECT_EQ(run->graph.nodes[0].state, S::Running);
  fail_node_of_task(*run, "wf-node0");
  EXPECT_EQ(states(*run), (std::vector<S>{S::Failed, S::SkippedUpstreamFailed}));
  // Failing the node also removes its agent_index entry.
  EXPECT_TRUE(run->agent_index.empty());
}

// ---- workflow run ----

TEST(WorkflowRun, OutcomesOfFinishedAndAbandonedNodes) {
  // Node 0 ends through apply_node_result, node 1 is still running, and node 2 is set to Failed
  // directly, so it has no stored result.
  auto run = build_task_graph({spec(), spec(), spec()});
  ASSERT_TRUE(run);
  LoopResult done = ended(LoopTermination::Completed);
  done.final_message = CoreMessage{MessageRole::Assistant, Content{std::string("ok")}, {}};
  apply_node_result(*run, 0, done);
  run->graph.nodes[1].state = S::Running;
  run->graph.nodes[2].state = S::Failed;

  std::vector<WorkflowNodeOutcome> finished;
  // The cursor is a scan position that next_node_outcome advances. It returns nullopt once no
  // ended node is left, and the running node 1 is never returned.
  std::size_t cursor = 0;
  while (auto o = next_node_outcome(*run, cursor)) finished.push_back(*o);
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0], (WorkflowNodeOutcome{"wf-node0", "completed", LoopTermination::Completed, done.final_message}));
  // A node set to Failed without a stored result reports no termination and no final message.
  EXPECT_EQ(finished[1], (WorkflowNodeOutcome{"wf-node2", "failed", std::nullopt, std::nullopt}));

  std::vector<WorkflowNodeOutcome> abandoned;
  // The abandoned scan restarts at 0 and returns every node. A node still running is reported as
  // failed with UserAbort.
  cursor = 0;
  while (auto o = next_abandoned_node_outcome(*run, cursor)) abandoned.push_back(*o);
  ASSERT_EQ(abandoned.size(), 3u);
  EXPECT_EQ(abandoned[1], (WorkflowNodeOutcome{"wf-node1", "failed", LoopTermination::UserAbort, std::nullopt}));

  std::vector<WorkflowNodeView> views = collect_workflow_node_states(*run);
  // Only the running node shows an active agent id; finished nodes show none.
  EXPECT_EQ(views[1].plain.active_agent_id, "wf-node1");
  EXPECT_FALSE(views[0].plain.active_agent_id);
}

TEST(WorkflowRun, SpawnRecordsAndQuarantine) {
  // Node 7 is the only non-default spec; it depends on node 2 so that input_agent_ids has
  // something to list.
  std::vector<NodeSpec> specs(8, spec());
  specs[7].depends_on = {2};
  specs[7].trust = NodeTrust::Quarantined;
  specs[7].role = AgentRole::Verify;
  specs[7].isolation = IsolationMode::ReadOnly;
  specs[7].max_turns = 4;
  auto run = build_task_graph(specs);
  ASSERT_TRUE(run);
  obs::WorkflowSpawnInfo info = materialize_workflow_node(*run, 7);
  EXPECT_EQ(info.agent_id, "wf-node7");
  EXPECT_EQ(info.input_agent_ids, std::vector<std::string>{"wf-node2"});
  // Role, isolation and trust appear in the spawn record as lowercase snake_case text.
  EXPECT_EQ(info.role, "verify");
  EXPECT_EQ(info.isolation, "read_only");
  EXPECT_EQ(info.trust, "quarantined");
  EXPECT_EQ(info.max_turns, 4u);

  // is_quarantined_workflow_agent takes an optional run, so the run is moved into one. Without a
  // run it returns false.
  std::optional<WorkflowRun> slot = std::move(*run);
  EXPECT_FALSE(is_quarantined_workflow_agent(slot, "wf-node7"));  // no child spawned under that name
  slot->agent_index["wf-node7"] = 7;
  EXPECT_TRUE(is_quarantined_workflow_agent(slot, "wf-node7"));
  EXPECT_FALSE(is_quarantined_workflow_agent(std::nullopt, "wf-node7"));
}

// ---- compilation ----

WorkflowNode wnode(std::string id, std::vector<std::string> deps = {}, std::optional<std::string> metadata = {}) {
  // The node id and dependency ids are parsed with value(), so the tests use only ids that parse.
  // run_spec exists only when metadata text is given, and that text is parsed as JSON into its
  // metadata.
  WorkflowNode n;
  n.node_id = wire::NodeId::parse(id).value();
  n.task.goal = "goal " + id;
  for (auto& d : deps) n.depends_on.push_back(wire::NodeId::parse(d).value());
  if (metadata) {
    n.run_spec = LogicalAgentSpec{};
    n.run_spec->metadata = json::parse_value_text(*metadata).value();
  }
  return n;
}

// Returns "compiled" on success; otherwise it checks that the failure is InvalidConfig and returns
// the message.
std::string fault(const std::vector<WorkflowNode>& nodes) {
  auto r = compile_workflow_spec(nodes);
  if (r) return "compiled";
  EXPECT_EQ(r.error().code, wire::FaultCode::InvalidConfig);
  return r.error().message;
}

TEST(WorkflowCompilation, RefusalTextsInCheckOrder) {
  // The first node also has bad metadata, yet the duplicate id is reported, so duplicates are
  // checked before metadata.
  EXPECT_EQ(fault({wnode("a", {}, R"({"token_budget":-1})"), wnode("a")}),
            R"(workflow node id NodeId("a") appears twice; node identity is unique within a DAG)");
  // 4294967296 is 2^32, one past the largest 32-bit value, so it is refused.
  EXPECT_EQ(fault({wnode("a", {}, R"({"max_turns":4294967296})")}),
            R"(workflow node NodeId("a") metadata.max_turns must be a 32-bit non-negative integer)");
  EXPECT_EQ(fault({wnode("q\"\\", {}, R"({"token_budget":1.5})")}),
            R"(workflow node NodeId("q\"\\") metadata.token_budget must be a non-negative integer)");
  EXPECT_EQ(fault({wnode("a", {}, R"({"token_budget":-1})")}),
            R"(workflow node NodeId("a") metadata.token_budget must be a non-negative integer)");
  EXPECT_EQ(fault({wnode("a", {}, R"({"token_budget":null})")}),
            R"(workflow node NodeId("a") metadata.token_budget must be a non-negative integer)");
  EXPECT_EQ(fault({wnode("a", {}, R"({"max_wall_ms":"5"})")}),
            R"(workflow node NodeId("a") metadata.max_wall_ms must be a non-negative integer)");
  // Only the message prefix is compared, because the text after it comes from the parser that
  // rejected the value.
  EXPECT_EQ(fault({wnode("a", {}, R"({"scheduling_factors":[1,2,3]})")}).rfind(
                R"(workflow node NodeId("a") metadata.scheduling_factors is malformed: )", 0),
            0u);
  EXPECT_EQ(fault({wnode("a", {}, R"({"scheduling_factors":{"deadline_urgency":1,"process_priority":2,"resource_pressure":3}})")})
                .rfind(R"(workflow node NodeId("a") metadata.scheduling_factors is malformed: )", 0),
            0u);
  // A dependency on an undeclared id fails before any index-based validation.
  EXPECT_EQ(fault({wnode("a", {"zz"})}), R"(workflow node NodeId("a") depends on NodeId("zz"), which this DAG does not declare)");
  // Once ids become indices, graph validation reports errors by position, so "b" appears as node
  // 1.
  EXPECT_EQ(fault({wnode("a"), wnode("b", {"b"})}), "invalid configuration: node 1 depends on itself");
  EXPECT_EQ(fault({wnode("a", {"b"}), wnode("b", {"a"})}), "orchestration cycle detected in task graph");
}

// Metadata that is not usable is ignored rather than refused: a numeric "model" leaves model
// unset, and metadata that is not a JSON object is skipped.
TEST(WorkflowCompilation, MetadataAndDefaults) {
  std::vector<WorkflowNode> nodes{
      wnode("a", {"b"},
            R"({"model":5,"output_schema":null,"token_budget":0,"max_turns":4294967295,"scheduling_factors":[1,2,3,4]})"),
      wnode("b", {}, R"("not an object")"),
  };
  nodes[1].run_spec->role = AgentRole::Verify;
  auto specs = compile_workflow_spec(nodes);
  ASSERT_TRUE(specs) << specs.error().message;
  const NodeSpec& a = (*specs)[0];
  EXPECT_FALSE(a.model);
  ASSERT_TRUE(a.output_schema);
  // An explicit JSON null for output_schema is kept as a null value rather than dropped.
  EXPECT_TRUE(a.output_schema->is_null());
  EXPECT_EQ(a.token_budget, 0u);
  EXPECT_EQ(a.max_turns, 4294967295u);
  // A four-element scheduling_factors array fills deadline_urgency, process_priority,
  // resource_pressure and budget_pressure in that order.
  EXPECT_EQ((std::array{a.deadline_urgency, a.process_priority, a.resource_pressure, a.budget_pressure}),
            (std::array<std::uint64_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(a.depends_on, std::vector<std::size_t>{1});
  // A node whose run_spec has no role set compiles as Custom with Shared isolation. The Verify
  // node compiles as ReadOnly with no context inheritance.
  EXPECT_EQ(a.role, AgentRole::Custom);
  EXPECT_EQ(a.isolation, IsolationMode::Shared);
  const NodeSpec& b = (*specs)[1];
  EXPECT_EQ(b.isolation, IsolationMode::ReadOnly);
  EXPECT_EQ(b.context_inheritance, ContextInheritance::None);
  // An empty node list compiles to an empty spec list.
  EXPECT_TRUE(compile_workflow_spec({})->empty());

  // An isolation set explicitly in run_spec replaces the role's default.
  nodes[1].run_spec->isolation = IsolationMode::Worktree;
  EXPECT_EQ((*compile_workflow_spec(nodes))[1].isolation, IsolationMode::Worktree);
}

}  // namespace
}  // namespace tc::sched::task_graph_test
