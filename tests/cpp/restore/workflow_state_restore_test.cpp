// The workflow and scheduler state a checkpoint carries: a handle restored from a checkpoint
// taken mid-run, fed the live run's later inputs, writes the live run's records byte for
// byte and ends in the same checkpoint. Also the launch attempts of a workflow that reuses
// an earlier one's task names (after a preemption or after it ended), the focus around
// nested workflows, a relaunched task's launch outcome, the capability table a host patch
// changed and the loop limits of the tasks.
#include <gtest/gtest.h>

#include <functional>

#include "restore/exact_restore.hpp"
#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/reader.hpp"
#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/driver/genesis.hpp"
#include "runtime/kernel/wire/driver/restore/scheduler_state.hpp"
#include "verifiable/chain.hpp"
#include "verifiable/checkpoint_checks.hpp"
#include "verifiable/journal_fixture.hpp"

namespace tc::verifiable::testing::workflow_state_restore_test {
namespace workflow_state_restore {

// One live run and, from the split on, a handle restored from the live checkpoint then;
// every later input goes to both and their records must match.
struct TwinRun {
  RecordedJournal live;
  transaction::CanonicalRuntime restored;
  bool split_taken = false;

  explicit TwinRun(std::string_view config_members = kAgentConfig) : live("op", config_members) {}

  void split() {
    const std::string bytes = live.checkpoint();
    auto cost = checkpoint::restore_operation(restored, bytes, {});
    ASSERT_TRUE(cost.ok()) << transaction::testing::fault_text(cost.error());
    split_taken = true;
  }

  static std::string commit(transaction::CanonicalRuntime& rt, const std::string& text, wire::KernelRecord* kept) {
    transaction::PrepareOutcome o = transaction::prepare_input(rt, text);
    const auto* p = o.prepared();
    if (p == nullptr) return "not prepared: " + transaction::testing::outcome_text(o);
    wire::KernelRecord record = *p->record;
    auto c = transaction::commit_transaction(rt, p->prepare_token.text(), record.record_digest.text());
    if (!c) return "commit refused: " + transaction::testing::refusal_text(c.error());
    if (kept != nullptr) *kept = record;
    return record.record_bytes();
  }

  void run(std::string_view input_json) {
    const std::string id = "in" + std::to_string(live.inputs++);
    live.now_ms += 10;
    const std::string text = transaction::testing::envelope(input_json, id, live.now_ms, live.operation_id);
    wire::KernelRecord record;
    const std::string bytes = commit(live.runtime, text, &record);
    ASSERT_EQ(bytes, record.record_bytes()) << "the live run refused " << input_json.substr(0, 200);
    live.records.push_back(std::move(record));
    if (split_taken) {
      // Compared whole, reported short: a record's bytes run to kilobytes.
      EXPECT_TRUE(commit(restored, text, nullptr) == bytes) << "the restored handle's record differs for " << input_json.substr(0, 200);
    }
  }

  void resolve(std::string_view kind, std::string_view outcome) {
    run(R"({"kind":"resolve_effect","effect_id":")" + live.pending(kind).effect_id.text() + R"(","outcome":)" +
        std::string(outcome) + "}");
  }
  // Every launch of the pending spawn started.
  void launch_all() {
    std::string attempts;
    const effect::KernelEffect spawn = live.pending("spawn_tasks");
    for (const effect::TaskLaunch& t : std::get<effect::SpawnTasksEffect>(spawn.effect).tasks) {
      if (!attempts.empty()) attempts += ",";
      attempts += R"({"task_id":")" + t.task_id.text() + R"(","attempt_id":")" + t.attempt_id.text() +
                  R"(","outcome":{"status":"started"}})";
    }
    resolve("spawn_tasks", succeeded(R"({"kind":"tasks_spawned","attempts":[)" + attempts + "]}"));
  }
  std::vector<std::string> pending_launches() const {
    std::vector<std::string> out;
    const effect::KernelEffect spawn = live.pending("spawn_tasks");
    for (const effect::TaskLaunch& t : std::get<effect::SpawnTasksEffect>(spawn.effect).tasks) {
      out.push_back(t.task_id.text() + " " + t.attempt_id.text() + " " + t.node_id.text());
    }
    return out;
  }

  // Both handles end in the same checkpoint.
  void expect_same_end() {
    ASSERT_TRUE(split_taken);
    auto mine = checkpoint::checkpoint_candidate(restored);
    ASSERT_TRUE(mine.ok()) << transaction::testing::fault_text(mine.error());
    EXPECT_TRUE(mine->checkpoint_bytes == live.checkpoint()) << "the restored handle ends in another checkpoint";
  }
};

std::string workflow_root(std::string_view nodes) {
  return R"({"kind":"start_operation","entry":{"kind":"workflow","spec":{"name":"w","nodes":[)" + std::string(nodes) +
         R"(]}},"initial_context":{}})";
}
std::string completed_child(std::string_view task, std::string_view attempt, std::string_view status = "completed") {
  return R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":")" + std::string(task) +
         R"(","attempt_id":")" + std::string(attempt) + R"(","result":{"status":")" + std::string(status) +
         R"(","output":"out of )" + std::string(task) + R"("},"parent_requests":[]}})";
}
std::string critical_signal(std::string_view id) {
  return R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":")" + std::string(id) +
         R"(","attempt":1,"signal":{"signal_id":")" + std::string(id) + R"(","urgency":"critical"}}})";
}
std::string start_workflow_turn(std::string_view call_id, std::string_view nodes) {
  return provider_turn("delegating", R"([{"call_id":")" + std::string(call_id) +
                                         R"(","name":"start_workflow","arguments":{"nodes":[)" + std::string(nodes) +
                                         "]}}]");
}

constexpr std::string_view kDelegatingAgent =
    R"("tool_catalog":[{"name":"start_workflow","description":"delegate","parameters":{}}],)"
    R"("feature_policy":{"stable_core_tool_ids":["start_workflow"]})";

// An agent whose nested workflow {x} was preempted: the node's task is released, the
// workflow is gone, and the agent's next provider call is out.
void preempt_first_workflow(TwinRun& run) {
  run.run(agent_start("delegate"));
  run.resolve("call_provider", start_workflow_turn("w1", R"({"node_id":"x","task":{"goal":"one"}})"));
  run.launch_all();
  run.run(critical_signal("s1"));
  run.resolve("preempt_tasks", succeeded(R"({"kind":"tasks_preempted","attempts":[{"task_id":"wf-node0",)"
                                         R"("attempt_id":"wf-node0:attempt:1","outcome":{"status":"preempted"}}]})"));
  ASSERT_FALSE(run.live.runtime.driver.kernel->workflow.has_value());
}

TEST(WorkflowStateRestore, RestoreKeepsAnInterruptNamingTasksThePreemptionCannotReach) {
  // A critical signal interrupts the tasks the root awaits; one of them has no live attempt
  // (released earlier while the root still awaited it), so the preempt effect does not name
  // it, yet the resolution reports it preempted. The checkpoint carries the interrupt.
  TwinRun run(kDelegatingAgent);
  run.run(agent_start("delegate"));
  run.resolve("call_provider", start_workflow_turn("w1", R"({"node_id":"x","task":{"goal":"one"}})"));
  run.launch_all();
  run.run(critical_signal("s1"));
  ASSERT_TRUE(run.live.runtime.driver.kernel->pending_interrupt.has_value());
  run.live.runtime.driver.kernel->pending_interrupt->agent_ids.push_back("wf-node9");
  run.split();
  run.resolve("preempt_tasks", succeeded(R"({"kind":"tasks_preempted","attempts":[{"task_id":"wf-node0",)"
                                         R"("attempt_id":"wf-node0:attempt:1","outcome":{"status":"preempted"}}]})"));
  run.expect_same_end();
}

TEST(WorkflowStateRestore, RestoreKeepsPendingLaunchBatchOrder) {
  // b leads the longer path, so it launches before a; the batch keeps that order.
  TwinRun run(R"("resource_quota":{"max_workflow_nodes":8})");
  run.run(workflow_root(R"({"node_id":"a","task":{"goal":"first"}},{"node_id":"b","task":{"goal":"second"}},)"
                        R"({"node_id":"c","task":{"goal":"after b"},"depends_on":["b"]})"));
  ASSERT_EQ(run.pending_launches(), (std::vector<std::string>{"wf-node1 wf-node1:attempt:1 b", "wf-node0 wf-node0:attempt:1 a"}));
  run.split();
  run.launch_all();
  run.run(completed_child("wf-node1", "wf-node1:attempt:1"));
  run.expect_same_end();
}

TEST(WorkflowStateRestore, RestoreKeepsReadyQueueAges) {
  // One launch slot: b goes first and a waits. When b completes, c becomes ready beside a;
  // a has waited longer, which outweighs its larger token budget, so a goes next.
  TwinRun run(R"("resource_quota":{"max_concurrent_subagents":1})");
  run.run(workflow_root(
      R"({"node_id":"a","task":{"goal":"first"},"run_spec":{"goal":"first","metadata":{"token_budget":500}}},)"
      R"({"node_id":"b","task":{"goal":"second"}},{"node_id":"c","task":{"goal":"after b"},"depends_on":["b"]})"));
  run.launch_all();
  run.split();
  run.run(completed_child("wf-node1", "wf-node1:attempt:1"));
  EXPECT_EQ(run.pending_launches(), (std::vector<std::string>{"wf-node0 wf-node0:attempt:1 a"}));
  run.launch_all();
  run.run(completed_child("wf-node0", "wf-node0:attempt:1"));
  run.expect_same_end();
}

TEST(WorkflowStateRestore, RestoreKeepsTheNodeResultsOfALaterWorkflow) {
  // The second workflow's y takes the task name wf-node0 that x's finished task held: it
  // launches afresh and must not come back with x's result.
  TwinRun run(kDelegatingAgent);
  run.run(agent_start("delegate"));
  run.resolve("call_provider", start_workflow_turn("w1", R"({"node_id":"x","task":{"goal":"one"}})"));
  run.launch_all();
  run.run(completed_child("wf-node0", "wf-node0:attempt:1"));
  run.resolve("call_provider", start_workflow_turn("w2", R"({"node_id":"y","task":{"goal":"two"}},)"
                                                         R"({"node_id":"z","task":{"goal":"three"}})"));
  run.launch_all();
  run.split();
  run.run(completed_child("wf-node1", "wf-node1:attempt:1"));
  run.expect_same_end();
}

TEST(WorkflowStateRestore, RestoreKeepsTheAgentsInFlightAfterAPreemptedWorkflowEnds) {
  TwinRun run(kDelegatingAgent);
  preempt_first_workflow(run);
  run.split();
  run.run(critical_signal("s2"));
  run.resolve("call_provider", provider_turn("done"));
  run.expect_same_end();
}

TEST(WorkflowStateRestore, RestoreKeepsTheDriversWorkflowAfterItsRunEnds) {
  // A later start_workflow launches under the node ids the driver still holds.
  TwinRun run(kDelegatingAgent);
  preempt_first_workflow(run);
  run.split();
  run.resolve("call_provider", start_workflow_turn("w2", R"({"node_id":"y","task":{"goal":"two"}})"));
  run.launch_all();
  run.run(completed_child("wf-node0", "wf-node0:attempt:2"));
  run.expect_same_end();
}

TEST(WorkflowStateRestore, ALaterWorkflowReusingATaskNameLaunchesANewAttempt) {
  TwinRun run(kDelegatingAgent);
  preempt_first_workflow(run);
  run.resolve("call_provider", start_workflow_turn("w2", R"({"node_id":"y","task":{"goal":"two"}})"));
  ASSERT_EQ(run.pending_launches().size(), 1u);
  EXPECT_EQ(run.pending_launches()[0].substr(0, 28), "wf-node0 wf-node0:attempt:2 ");
  run.launch_all();
  // Preempted again, then a third workflow: the attempts go on counting.
  run.run(critical_signal("s2"));
  run.resolve("preempt_tasks", succeeded(R"({"kind":"tasks_preempted","attempts":[{"task_id":"wf-node0",)"
                                         R"("attempt_id":"wf-node0:attempt:2","outcome":{"status":"preempted"}}]})"));
  run.resolve("call_provider", start_workflow_turn("w3", R"({"node_id":"v","task":{"goal":"three"}})"));
  EXPECT_EQ(run.pending_launches()[0].substr(0, 28), "wf-node0 wf-node0:attempt:3 ");
  run.launch_all();

  const ChainVerification v = verify_record_chain("op", std::vector<SegmentHop>(run.live.records.begin(), run.live.records.end()));
  ASSERT_GE(v.segment.rules.size(), 4u);
  EXPECT_EQ(v.segment.rules[3].rule, "C4");
  EXPECT_EQ(v.segment.rules[3].verdict, RuleVerdict::Pass) << v.segment.rules[3].detail;
  // The released attempts travel with the checkpoint, which the offline checks accept.
  const std::string checkpoint = run.live.checkpoint();
  EXPECT_NE(checkpoint.find(R"("retired_tasks":[{"attempts":2,"task_id":"wf-node0"}])"), std::string::npos);
  const CheckpointCheck check = check_checkpoint(checkpoint, true, {{"op", run.live.records}});
  ASSERT_TRUE(check.decoded);
  for (const RuleOutcome& outcome : check.outcomes) EXPECT_EQ(outcome.verdict, RuleVerdict::Pass) << outcome.detail;
  run.split();
  run.run(completed_child("wf-node0", "wf-node0:attempt:3"));
  run.expect_same_end();
}

bool focus_is_agent_turn(const TwinRun& run) {
  const std::optional<effect::ExecutionFocus>& focus = run.live.runtime.driver.committed.focus;
  return focus && std::holds_alternative<effect::AgentTurnFocus>(*focus);
}

// The pending launches as "task attempt", launch tokens checked distinct by the chain rules.
std::vector<std::string> launched_attempts(const TwinRun& run) {
  std::vector<std::string> out;
  for (const std::string& launch : run.pending_launches()) out.push_back(launch.substr(0, launch.rfind(' ')));
  return out;
}

// A workflow of two nodes, the second after the first, carried through: both launched and
// completed with the given attempt number.
void run_two_node_workflow(TwinRun& run, std::string_view call_id, std::string_view attempt) {
  run.resolve("call_provider", start_workflow_turn(call_id, R"({"node_id":"a","task":{"goal":"one"}},)"
                                                            R"({"node_id":"b","task":{"goal":"two"},"depends_on":["a"]})"));
  ASSERT_FALSE(focus_is_agent_turn(run)) << "the workflow did not become the focus";
  const std::string first = "wf-node0:attempt:" + std::string(attempt);
  const std::string second = "wf-node1:attempt:" + std::string(attempt);
  ASSERT_EQ(launched_attempts(run), (std::vector<std::string>{"wf-node0 " + first}));
  run.launch_all();
  run.run(completed_child("wf-node0", first));
  ASSERT_EQ(launched_attempts(run), (std::vector<std::string>{"wf-node1 " + second}));
  run.launch_all();
  run.run(completed_child("wf-node1", second));
  ASSERT_FALSE(run.live.runtime.driver.kernel->workflow.has_value());
  EXPECT_TRUE(focus_is_agent_turn(run)) << "the focus stayed on the finished workflow";
}

void expect_strict_checks_pass(const TwinRun& run) {
  const ChainVerification v = verify_record_chain("op", std::vector<SegmentHop>(run.live.records.begin(), run.live.records.end()));
  ASSERT_GE(v.segment.rules.size(), 4u);
  EXPECT_EQ(v.segment.rules[3].rule, "C4");
  EXPECT_EQ(v.segment.rules[3].verdict, RuleVerdict::Pass) << v.segment.rules[3].detail;
  const CheckpointCheck check = check_checkpoint(run.live.checkpoint(), true, {{"op", run.live.records}});
  ASSERT_TRUE(check.decoded);
  for (const RuleOutcome& outcome : check.outcomes) EXPECT_EQ(outcome.verdict, RuleVerdict::Pass) << outcome.detail;
}

TEST(WorkflowStateRestore, ASecondWorkflowLaunchesItsNodes) {
  // The first workflow ended normally, its tasks done but still holding wf-node0 and
  // wf-node1. The second takes those names with the next attempts, its completions join it,
  // the focus comes back to the agent, and a third start is accepted in turn.
  TwinRun run(kDelegatingAgent);
  run.run(agent_start("delegate"));
  run_two_node_workflow(run, "w1", "1");
  run.resolve("call_provider", start_workflow_turn("w2", R"({"node_id":"c","task":{"goal":"three"}},)"
                                                         R"({"node_id":"d","task":{"goal":"four"},"depends_on":["c"]})"));
  ASSERT_EQ(launched_attempts(run), (std::vector<std::string>{"wf-node0 wf-node0:attempt:2"}));
  const std::string checkpoint = run.live.checkpoint();
  EXPECT_NE(checkpoint.find(R"("retired_tasks":[{"attempts":1,"task_id":"wf-node0"},{"attempts":1,"task_id":"wf-node1"}])"),
            std::string::npos);
  EXPECT_NE(checkpoint.find(R"("subagents_spawned":3)"), std::string::npos);
  run.launch_all();
  run.split();
  run.run(completed_child("wf-node0", "wf-node0:attempt:2"));
  ASSERT_EQ(launched_attempts(run), (std::vector<std::string>{"wf-node1 wf-node1:attempt:2"}));
  run.launch_all();
  run.run(completed_child("wf-node1", "wf-node1:attempt:2"));
  EXPECT_TRUE(focus_is_agent_turn(run));
  run_two_node_workflow(run, "w3", "3");
  expect_strict_checks_pass(run);
  run.expect_same_end();
}

TEST(WorkflowStateRestore, ANestedWorkflowThatEndsAsItStartsLeavesTheFocusWithTheAgent) {
  // One sub-agent in all: the second workflow's node is refused its spawn, so the workflow
  // ends in the step that starts it; the agent keeps the focus and may start another. The
  // released first child still counts toward the total, on both sides of the restore.
  TwinRun run(std::string(kDelegatingAgent) + R"(,"resource_quota":{"max_total_subagents":1})");
  run.run(agent_start("delegate"));
  run.resolve("call_provider", start_workflow_turn("w1", R"({"node_id":"x","task":{"goal":"one"}})"));
  run.launch_all();
  run.run(completed_child("wf-node0", "wf-node0:attempt:1"));
  ASSERT_TRUE(focus_is_agent_turn(run));
  run.split();
  for (const char* call : {"w2", "w3"}) {
    run.resolve("call_provider", start_workflow_turn(call, R"({"node_id":"y","task":{"goal":"two"}})"));
    EXPECT_TRUE(focus_is_agent_turn(run)) << call;
    EXPECT_FALSE(run.live.runtime.driver.kernel->workflow.has_value()) << call;
  }
  (void)run.live.pending("call_provider");
  EXPECT_NE(run.live.checkpoint().find(R"("subagents_spawned":1)"), std::string::npos);
  expect_strict_checks_pass(run);
  run.expect_same_end();
}

TEST(WorkflowStateRestore, ARelaunchedTaskRunsOnceItsLaunchStarted) {
  TwinRun run;
  run.run(workflow_root(R"({"node_id":"a","task":{"goal":"first"}})"));
  // No input sets a supervision policy: the root is given one that restarts a child once.
  sched::TaskControlBlock* root = sched::find_task(run.live.runtime.driver.kernel->tasks.tasks, "root");
  ASSERT_NE(root, nullptr);
  root->plain.supervision.child_failure = sched::ChildFailureStrategy::Restart;
  root->plain.supervision.max_restarts = 1;
  run.launch_all();
  run.run(completed_child("wf-node0", "wf-node0:attempt:1", "failed"));
  ASSERT_EQ(run.pending_launches(), (std::vector<std::string>{"wf-node0 wf-node0:attempt:2 a"}));
  run.split();
  run.launch_all();
  const sched::TaskControlBlock* task = sched::find_task(run.live.runtime.driver.kernel->tasks.tasks, "wf-node0");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->lifecycle, sched::kLifecycleRunning);
  run.run(completed_child("wf-node0", "wf-node0:attempt:2"));
  run.expect_same_end();
}

// The kept members are checked as they are read back; a refusal leaves the checkpoint
// unrestored.
TEST(WorkflowStateRestore, KeptHandOffsAreCheckedOnRestore) {
  const config::ResolvedOperationConfig config = config::default_operation_config();
  auto node = [](std::string id, std::string status) {
    sched::WorkflowNodeState n;
    n.authored.node_id = wire::NodeId::parse(std::move(id)).value();
    n.authored.task.goal = "g";
    n.kind = "spawn";
    n.status = std::move(status);
    return n;
  };
  auto base = [&] {
    state::SchedulerState s;
    state::TaskControlState root;
    root.task_id = wire::TaskId::parse("root").value();
    root.lifecycle = "running";
    s.tasks = {root};
    s.workflow = sched::WorkflowGraphState{wire::WorkflowId::parse("wf-1").value(), {node("a", "ready")}};
    return s;
  };
  auto refusal = [&](const state::SchedulerState& s) {
    sched::SemanticKernel kernel = driver::build_genesis_kernel(config);
    auto r = driver::restore_scheduler_state(kernel, s);
    return r ? std::string("ok") : r.error().message;
  };
  const std::string wrap = "workflow checkpoint could not be rebuilt: invalid configuration: ";
  struct Case {
    std::string name;
    std::function<void(state::SchedulerState&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"a ready node's place", [](state::SchedulerState& s) { s.workflow->nodes[0].plain.ready_age = 3; }, "ok"},
      {"a place off the queue",
       [&](state::SchedulerState& s) {
         s.workflow->nodes.push_back(node("b", "pending"));
         s.workflow->nodes[1].plain.ready_pushes = 1;
       },
       wrap + "workflow node 1 is not ready but carries a ready-queue place"},
      {"another node's result",
       [](state::SchedulerState& s) {
         s.workflow->nodes[0].kept_result = sched::KeptNodeResultState{json::parse_value_text(
             R"({"agent_id":"wf-node7","result":{"termination":"completed","turns_used":0,"total_tokens_used":0}})").value()};
       },
       "workflow node a keeps the result of wf-node7"},
      {"an unknown suspension",
       [](state::SchedulerState& s) { s.root_suspension = sched::RootSuspensionState{"asleep", {}}; },
       "root suspension asleep is not one this kernel knows"},
      {"an approval awaiting tasks",
       [](state::SchedulerState& s) { s.root_suspension = sched::RootSuspensionState{"awaiting_approval", {"wf-node0"}}; },
       "root suspension awaiting_approval awaiting tasks is not one this kernel knows"},
      {"a budget without spawns",
       [](state::SchedulerState& s) {
         s.workflow_batch.emplace();
         s.workflow_batch->budget = obs::WorkflowBudgetStatus{};
       },
       "a workflow launch batch carries a budget but no spawns"},
      {"a task released twice",
       [](state::SchedulerState& s) {
         const sched::RetiredTaskState retired{wire::TaskId::parse("wf-node0").value(), 1};
         s.retired_tasks = {retired, retired};
       },
       "released task wf-node0 is listed twice"},
  };
  for (const Case& c : cases) {
    state::SchedulerState s = base();
    c.change(s);
    EXPECT_EQ(refusal(s), c.message) << c.name;
  }
}

std::string host_control(std::string_view command) {
  return R"({"kind":"host_control","command":)" + std::string(command) + "}";
}

constexpr std::string_view kMountFetch =
    R"({"kind":"apply_capability_patch","patch":{"mount":[{"kind":"tool","id":"fetch","description":"get"}]}})";
constexpr std::string_view kUnmountFetch =
    R"({"kind":"apply_capability_patch","patch":{"unmount":[{"kind":"tool","id":"fetch"}]}})";

// The table is carried only while it differs from the one genesis mounts; a restore from it
// holds the live table, and both handles go on alike (an unmount reports what it removed).
TEST(WorkflowStateRestore, RestoreKeepsTheCapabilityTableAHostPatchChanged) {
  TwinRun run;
  run.run(agent_start());
  EXPECT_EQ(run.live.checkpoint().find("mounted_capabilities"), std::string::npos);
  run.run(host_control(kMountFetch));
  run.run(host_control(kUnmountFetch));
  EXPECT_EQ(run.live.checkpoint().find("mounted_capabilities"), std::string::npos) << "back to the genesis table";

  run.run(host_control(R"({"kind":"apply_capability_patch","patch":{"mount":[{"kind":"tool","id":"fetch",)"
                       R"("description":"get"}],"unmount":[{"kind":"memory","id":"memory"}]}})"));
  const std::string carried = run.live.checkpoint();
  EXPECT_NE(carried.find(R"("mounted_capabilities":[{"description":"get","id":"fetch","kind":"tool"}])"),
            std::string::npos)
      << carried;
  EXPECT_EQ(exact_restore::restore_difference_text(run.live.runtime), "");
  run.split();
  run.run(host_control(kUnmountFetch));
  run.run(host_control(kMountFetch));
  run.resolve("call_provider", provider_turn("done"));
  run.expect_same_end();
}

// A checkpoint naming one capability twice is no table the kernel keeps.
TEST(WorkflowStateRestore, ACapabilityTableWithARepeatedEntryIsRefused) {
  TwinRun run;
  run.run(agent_start());
  run.run(host_control(kMountFetch));
  checkpoint::CheckpointCandidate body = checkpoint::read_checkpoint_projection(run.live.checkpoint()).value().body;
  ASSERT_TRUE(body.logical_state.scheduler.mounted_capabilities.has_value());
  std::vector<sched::MountedCapability>& table = *body.logical_state.scheduler.mounted_capabilities;
  table.push_back(table.back());
  const std::string forged = checkpoint::seal_and_write_checkpoint(std::move(body)).value().checkpoint_bytes;
  transaction::CanonicalRuntime restored;
  auto cost = checkpoint::restore_operation(restored, std::string_view(forged), {});
  ASSERT_FALSE(cost.ok());
  EXPECT_EQ(transaction::testing::fault_text(cost.error()),
            "checkpoint_incompatible: mounted_capabilities holds Tool:fetch more than once");
  EXPECT_FALSE(restored.view.head.has_value());
}

// Every task takes the kernel's genesis loop limits; a later deadline moves the scheduler's
// wall budget, not them, on the live run and after a restore alike.
TEST(WorkflowStateRestore, RestoredTasksKeepTheGenesisLoopLimitsAfterADeadlineChange) {
  TwinRun run(kDelegatingAgent);
  run.run(agent_start("delegate"));
  run.run(host_control(R"({"kind":"update_deadline","deadline_ms":")" + std::to_string(run.live.now_ms + 60000) +
                       R"("})"));
  run.resolve("call_provider", start_workflow_turn("w1", R"({"node_id":"x","task":{"goal":"one"}})"));
  const sched::SemanticKernel& kernel = *run.live.runtime.driver.kernel;
  ASSERT_NE(kernel.plain.wall_budget_ms, kernel.loop_policy.timeout_ms);
  ASSERT_EQ(kernel.tasks.tasks.size(), 2u);
  EXPECT_EQ(exact_restore::restore_difference_text(run.live.runtime), "");
}

}  // namespace workflow_state_restore
}  // namespace tc::verifiable::testing::workflow_state_restore_test
