// The scheduler member projected from live kernels built by the scheduler fixtures: written,
// read back through the state readers and re-written byte-identical; maps in key order,
// unordered sets sorted, the signal queue in delivery order; ids the kernel built itself
// stop the projection as invariants, other ids are filtered.
#include <gtest/gtest.h>

#include "runtime/kernel/wire/driver/projection/scheduler_state.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "scheduler/workflow_advance.hpp"
#include "scheduler/turn_fixture.hpp"
#include "scheduler/workflow_fixture.hpp"
#include "state/helpers.hpp"
#include "util/invariant.hpp"

namespace tc::driver::scheduler_projection_test {
namespace {

using sched::testing::genesis;

// Canonical bytes of the written member, read back equal and re-written identical.
std::string scheduler_round_trip(const state::SchedulerState& projected) {
  // The canonical text of the written member is the reference every later step compares against,
  // and it is what the caller gets back for searching.
  auto bytes = wire::canonical_json_text(state::write_scheduler_state(projected));
  EXPECT_TRUE(bytes.ok());
  auto parsed = json::parse_value_text(*bytes);
  EXPECT_TRUE(parsed.ok());
  auto back = state::read_scheduler_state(*parsed);
  EXPECT_TRUE(back.ok()) << back.error().to_string() << " in " << *bytes;
  // A failed read returns an empty string so the caller's searches fail visibly instead of
  // dereferencing an error result.
  if (!back) return "";
  EXPECT_TRUE(*back == projected) << *bytes;
  auto again = wire::canonical_json_text(state::write_scheduler_state(*back));
  // Writing the read-back value again must reproduce the same bytes, so the canonical form is a
  // fixed point of write, parse and read.
  EXPECT_EQ(*again, *bytes);
  return *bytes;
}

// Builds a held signal where only id, urgency and timestamp vary; summary and an empty object
// payload are fixed, so the tests below can probe ordering and id checks alone.
sched::QueuedSignal held_signal(std::string id, SignalUrgency urgency, std::uint64_t timestamp) {
  sched::QueuedSignal held;
  held.signal.id = std::move(id);
  held.signal.urgency = urgency;
  held.signal.plain.summary = "s";
  held.signal.plain.timestamp_ms = timestamp;
  held.signal.plain.payload = json::Json::object();
  return held;
}

// Runs `f` and returns the violation's message cut before its first " (", so tests compare only
// the sentence and not the trailing detail; when no " (" occurs the whole message is kept, and a
// normal return gives "no invariant".
std::string invariant_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const InvariantViolation& v) {
    std::string what = v.what();
    return what.substr(0, what.find(" ("));
  }
  return "no invariant";
}

// With no kernel and an empty source DAG the projection is the default state, and the advertised
// tool ids stay absent rather than an empty list.
TEST(SchedulerProjection, BeforeGenesisEverythingIsEmpty) {
  const state::SchedulerState s = project_scheduler_state(nullptr, {});
  EXPECT_EQ(s, state::SchedulerState{});
  EXPECT_FALSE(s.advertised_tool_ids.has_value());
  scheduler_round_trip(s);
}

TEST(SchedulerProjection, AgentKernelRoundTripsWithItsOrders) {
  sched::SemanticKernel k = genesis();
  // Signals queued normal, critical, normal: the critical one first, the normals as queued.
  ASSERT_TRUE(k.signals.restore_held(held_signal("s1", SignalUrgency::Normal, 10)));
  ASSERT_TRUE(k.signals.restore_held(held_signal("s2", SignalUrgency::Critical, 11)));
  ASSERT_TRUE(k.signals.restore_held(held_signal("s3", SignalUrgency::Normal, 12)));
  // Dedupe keys are given k2 before k1 and are expected back in that order, unlike the tool names
  // and map keys below, which come back sorted.
  k.signals.restore_dedupe_key("k2");
  k.signals.restore_dedupe_key("k1");
  // The names are expected back sorted byte-wise, so the uppercase "Read" comes before "apply" and
  // "search".
  k.advertised_tool_names = {"search", "Read", "apply"};
  // The attempts map is projected in key order, alpha then zeta; the empty key is no legal task id
  // and is dropped.
  k.attempts = {{"zeta", "zeta:attempt:1"}, {"alpha", "alpha:attempt:2"}, {"", "lost:attempt:1"}};
  k.plain.turn = 4;
  k.plain.total_tokens = 9007199254740993u;  // beyond the plain-number range: a decimal string
  k.plain.started_at_ms = 1000;

  LogicalAgentSpec spec;
  spec.goal = "g";
  spec.role = AgentRole::Verify;
  spec.verification_contract_id = "c1";
  spec.metadata = json::parse_value_text(R"({"k":[1,2]})").value();
  config::ResolvedOperationConfig cfg = config::default_operation_config();
  sched::install_root_run_spec(k, cfg, spec);
  // Phase index 1 of a plan with one phase is what the expectation below reads as past the last
  // phase: no current phase, the third field true, and 3 carried through.
  k.milestones = sched::MilestoneTracker{{"c1"}, {sched::RuntimePhase{"p1", {}}}, 1, 3};

  // Capability ids are given b then a and are expected back sorted as a, b.
  sched::TaskControlBlock child = sched::new_task_control_block("child", k.loop_policy);
  child.parent_task_id = "root";
  // The task's own termination, milestone_exceeded, is projected apart from the completed
  // termination inside its process's join result.
  child.lifecycle = sched::done_lifecycle(LoopTermination::MilestoneExceeded);
  child.capability_ids = {"b", "a"};
  child.process = sched::ChildProcess{ContextInheritance::Full, IsolationMode::Worktree, AgentRole::Explore,
                                      sched::testing::loop_result(LoopTermination::Completed, "done")};
  sched::insert_task_control_block(k.tasks, child);
  sched::TaskControlBlock waiter = sched::new_task_control_block("waiter", k.loop_policy);
  waiter.parent_task_id = std::string(300, 'p');  // no legal task id: written as no parent
  waiter.lifecycle = sched::kLifecycleSuspended;
  // One group waiting on child and on the children child and root, with group 1 already satisfied;
  // the mode and the satisfied list are checked below.
  waiter.wait_set = sched::TaskWaitSet{sched::WaitMode::All,
                                       {{sched::WaitOnChild{"child"}, sched::WaitOnChildren{{"child", "root"}}}},
                                       {1}};
  sched::insert_task_control_block(k.tasks, waiter);
  // Channels and objects are inserted against key order; the projection lists them by key, so ch-a
  // and object 2 (owned by child) come first.
  k.tasks.channels["ch-b"].subscribers = {"root"};
  k.tasks.channels["ch-a"].subscribers = {"waiter"};
  k.tasks.objects[7].owner = "root";
  k.tasks.objects[2].owner = "child";

  // A copy taken before projecting lets the check below confirm the projection leaves tasks and
  // attempts untouched.
  const sched::SemanticKernel before = k;
  const state::SchedulerState s = project_scheduler_state(&k, {});
  EXPECT_TRUE(k.tasks == before.tasks && k.attempts == before.attempts);  // read only

  // Delivery order puts the critical s2 ahead of both normals, which keep their queued order s1,
  // s3.
  ASSERT_EQ(s.queued_signals.size(), 3u);
  EXPECT_EQ(s.queued_signals[0].signal_id.text() + s.queued_signals[1].signal_id.text() +
                s.queued_signals[2].signal_id.text(),
            "s2s1s3");
  EXPECT_EQ(s.queued_signals[0].urgency, "critical");
  EXPECT_EQ(s.signal_dedupe_keys, (std::vector<std::string>{"k2", "k1"}));
  EXPECT_EQ(*s.advertised_tool_ids, (std::vector<std::string>{"Read", "apply", "search"}));
  ASSERT_EQ(s.attempts.size(), 2u);  // the entry whose key is no task id is left out
  EXPECT_EQ(s.attempts[0].task_id.text(), "alpha");
  EXPECT_EQ(s.attempts[1].task_id.text(), "zeta");
  ASSERT_TRUE(s.plain.run_spec.has_value());
  EXPECT_EQ(s.plain.run_spec->goal, "g");
  EXPECT_EQ(s.plain.run_spec->role, AgentRole::Verify);
  EXPECT_EQ(s.plain.run_spec->verification_contract_id, "c1");
  EXPECT_EQ(json::to_compact_json(s.plain.run_spec->metadata), R"({"k":[1,2]})");
  // The plan is past its last phase.
  EXPECT_EQ(*s.milestone, (sched::MilestoneState{{"c1"}, std::nullopt, true, 3}));
  EXPECT_EQ(s.subagents_spawned, 1u);

  // Three tasks: the one genesis made at index 0, then child and waiter in insertion order.
  ASSERT_EQ(s.tasks.size(), 3u);
  const state::TaskControlState& c = s.tasks[1];
  EXPECT_EQ(c.lifecycle, "done");
  EXPECT_EQ(c.termination, "milestone_exceeded");
  EXPECT_EQ(c.capability_ids, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(c.process && c.process->join_result);
  EXPECT_EQ(c.process->role, "explore");
  EXPECT_EQ(c.process->isolation, "worktree");
  EXPECT_EQ(c.process->context_inheritance, "full");
  // The turns and token counts in the join result come from the loop_result fixture, not from the
  // child's own control block.
  EXPECT_EQ(json::to_compact_json(*c.process->join_result),
            R"({"agent_id":"child","result":{"final_message":{"content":"done","role":"assistant"},)"
            R"("termination":"completed","total_tokens_used":40,"turns_used":2}})");
  const state::TaskControlState& w = s.tasks[2];
  EXPECT_EQ(w.lifecycle, "suspended");
  EXPECT_FALSE(w.termination.has_value());
  EXPECT_FALSE(w.parent_task_id.has_value());
  EXPECT_EQ(w.wait_set->mode, "all");
  EXPECT_EQ(w.wait_set->satisfied, (std::vector<std::uint32_t>{1}));
  ASSERT_EQ(s.channels.size(), 2u);
  EXPECT_EQ(s.channels[0].channel_id, "ch-a");
  ASSERT_EQ(s.objects.size(), 2u);
  EXPECT_EQ(s.objects[0].owner, "child");

  // 9007199254740993 is 2^53 + 1, one past the largest integer a double holds exactly, so the
  // round trip must carry it as a decimal string.
  const std::string bytes = scheduler_round_trip(s);
  EXPECT_NE(bytes.find(R"("total_tokens":"9007199254740993")"), std::string::npos);
  EXPECT_EQ(project_scheduler_state(&k, {}), s);  // the same state projects the same
}

// The fixture installs two nodes, the second depending on node 0; one advance starts only node 0,
// so node 1 stays pending.
TEST(SchedulerProjection, WorkflowPairsNodeStatesWithItsSourceDag) {
  sched::testing::WorkflowFixture f;
  f.install({sched::testing::node_spec(), sched::testing::node_spec({0})});
  auto first = f.publish(sched::advance_workflow(f.kernel, std::nullopt, std::nullopt));
  ASSERT_TRUE(first.ok());

  // The source DAG is built apart from the kernel, and the projection pairs semantic node i with
  // source node i; ids a and b here are what the projected nodes show.
  syscall::AuthoredWorkflow source;
  source.plain.workflow_id = wire::WorkflowId::parse("op:workflow:1").value();
  for (const char* id : {"a", "b"}) {
    WorkflowNode node;
    node.node_id = wire::NodeId::parse(id).value();
    node.task.goal = "goal";
    source.plain.nodes.push_back(node);
  }
  source.plain.nodes[1].depends_on = {source.plain.nodes[0].node_id};

  const state::SchedulerState s = project_scheduler_state(&f.kernel, source);
  ASSERT_TRUE(s.workflow.has_value());
  EXPECT_EQ(s.workflow->workflow_id.text(), "op:workflow:1");
  ASSERT_EQ(s.workflow->nodes.size(), 2u);
  EXPECT_EQ(s.workflow->nodes[0].authored.node_id.text(), "a");
  EXPECT_EQ(s.workflow->nodes[0].kind, "spawn");
  EXPECT_EQ(s.workflow->nodes[0].status, "running");
  // The active agent id is the one the workflow fixture gave the spawned node.
  EXPECT_EQ(s.workflow->nodes[0].plain.active_agent_id, "wf-node0");
  EXPECT_EQ(s.workflow->nodes[1].status, "pending");
  EXPECT_EQ(s.workflow->nodes[1].authored.depends_on.at(0).text(), "a");
  scheduler_round_trip(s);

  // A run without identity or whose node count differs from its source DAG stops.
  syscall::AuthoredWorkflow anonymous = source;
  anonymous.plain.workflow_id.reset();
  EXPECT_EQ(invariant_of([&] { project_scheduler_state(&f.kernel, anonymous); }),
            "an active canonical workflow has a logical identity");
  syscall::AuthoredWorkflow short_dag = source;
  // Dropping the last node leaves one source node against two semantic nodes.
  short_dag.plain.nodes.pop_back();
  EXPECT_EQ(invariant_of([&] { project_scheduler_state(&f.kernel, short_dag); }),
            "the semantic workflow and its canonical source DAG stay index-aligned");
}

// Each case damages exactly one id or value the kernel normally builds, and projection must stop
// with that case's sentence instead of filtering it out.
TEST(SchedulerProjection, IdsTheKernelBuiltStopAsInvariants) {
  struct Case {
    std::string name;
    std::function<void(sched::SemanticKernel&)> damage;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"own task id", [](sched::SemanticKernel& k) { k.tasks.tasks[0].task_id = ""; },
       "an internal task id is always a legal branded ref"},
      {"waited child",
       [](sched::SemanticKernel& k) {
         // A child id holding a newline is no legal branded ref, caught while projecting the wait
         // set.
         k.tasks.tasks[0].wait_set = sched::TaskWaitSet{sched::WaitMode::Any, {{sched::WaitOnChild{"a\nb"}}}, {}};
       },
       "an internal task id is a legal branded ref"},
      {"signal id", [](sched::SemanticKernel& k) { k.signals.restore_held(held_signal("", SignalUrgency::Low, 1)); },
       "a canonical runtime signal keeps its branded id"},
      {"signal payload",
       [](sched::SemanticKernel& k) {
         sched::QueuedSignal s = held_signal("s", SignalUrgency::Low, 1);
         // A payload nested 70 arrays deep, which the projection rejects as unbounded.
         s.signal.plain.payload = json::parse_value_text(std::string(70, '[') + std::string(70, ']')).value();
         k.signals.restore_held(std::move(s));
       },
       "a canonical signal payload remains bounded"},
      {"run metadata",
       [](sched::SemanticKernel& k) {
         k.plain.run_spec = sched::RunSpec{};
         // "[0" followed by 1024 ",0" is an array of 1025 zeros, which the projection rejects as
         // unbounded metadata.
         std::string wide = "[0";
         for (int i = 0; i < 1024; ++i) wide += ",0";
         k.plain.run_spec->metadata = json::parse_value_text(wide + "]").value();
       },
       "canonical run metadata remains bounded"},
      {"attempt id", [](sched::SemanticKernel& k) { k.attempts["root"] = std::string(257, 'a'); },
       "an internal attempt id is a legal branded ref"},
  };
  // Every case starts from a fresh genesis kernel, so each damage is tested alone.
  for (const Case& c : cases) {
    sched::SemanticKernel k = genesis();
    c.damage(k);
    EXPECT_EQ(invariant_of([&] { project_scheduler_state(&k, {}); }), c.sentence) << c.name;
  }
}

}  // namespace
}  // namespace tc::driver::scheduler_projection_test
