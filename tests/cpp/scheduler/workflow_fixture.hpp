// A semantic kernel with a workflow to drive: node specs, installation, child completions,
// the step outbox by kind, and the state machine over the kernel's requests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/token_counter.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/graph/workflow_run.hpp"
#include "scheduler/kernel.hpp"
#include "scheduler/state_machine/machine.hpp"

namespace tc::sched::testing {

// The dependency indices refer to positions in the spec list given to install, and metadata starts
// as an empty JSON object. Every other field keeps its default, so tests set trust, isolation,
// role or budget afterwards.
inline NodeSpec node_spec(std::vector<std::size_t> depends_on = {}, std::string goal = "goal") {
  NodeSpec spec;
  spec.task.goal = std::move(goal);
  spec.task.metadata = json::Json::object();
  spec.depends_on = std::move(depends_on);
  return spec;
}

// Every result reports 2 turns and 40 tokens, which the grant-settling join test relies on (10 +
// 40 = 50 tokens). A final assistant message is set only when text is given.
inline LoopResult loop_result(LoopTermination termination, std::optional<std::string> text = std::nullopt) {
  LoopResult r;
  r.termination = termination;
  if (text) r.final_message = CoreMessage{MessageRole::Assistant, Content{*text}, {}};
  r.turns_used = 2;
  r.total_tokens_used = 40;
  return r;
}

inline ChildCompletedEvent completion(std::string task_id, LoopTermination termination,
                                      std::optional<std::string> text = std::nullopt) {
  // The event starts with an empty second field and no error; tests assign error afterwards when a
  // case needs one.
  return ChildCompletedEvent{std::move(task_id), "", loop_result(termination, std::move(text)), {}, std::nullopt};
}

// step.config points at this fixture's own config member, so config edits followed by rebuild are
// what publish sees.
struct WorkflowFixture {
  config::ResolvedOperationConfig config = config::default_operation_config();
  SemanticKernel kernel;
  StepContext step;
  std::uint32_t effect_index = 0;

  WorkflowFixture() { rebuild(); }

  // Rebuilds the kernel from the (possibly edited) configuration.
  void rebuild() {
    // The supported host effects are set before every build, so each rebuilt kernel can call the
    // provider, execute tools, spawn and preempt tasks. rebuild replaces the kernel and drops any
    // children, workflow or state added earlier, so tests edit config, then rebuild, then add
    // children and install.
    config.host_effect_support.supported = {HostEffectKind::CallProvider, HostEffectKind::ExecuteTools,
                                            HostEffectKind::SpawnTasks, HostEffectKind::PreemptTasks};
    kernel = build_genesis_kernel(config, context::process_token_counter());
    step.operation_id = wire::OperationId::parse("op").value();
    step.input_id = wire::InputId::parse("in").value();
    step.step_seq = 3;
    step.config = &config;
    step.workflow_id = wire::WorkflowId::parse("op:workflow:1").value();
  }

  // Installs the workflow directly, as a loaded run before its first pass.
  void install(const std::vector<NodeSpec>& specs) {
    // If the graph fails to build, ASSERT_TRUE returns only from install. The calling test keeps
    // running with no workflow set.
    auto run = build_task_graph(specs);
    ASSERT_TRUE(run.ok());
    kernel.workflow = std::move(run).value();
  }

  // A child agent the workflow did not create, in the given lifecycle.
  void add_child(std::string id, TaskLifecycle lifecycle, std::string parent = "root") {
    TaskControlBlock block = new_task_control_block(std::move(id), kernel.loop_policy);
    block.parent_task_id = std::move(parent);
    block.lifecycle = lifecycle;
    // An empty ChildProcess gives the block a process record. ready_task_runnables lists only
    // tasks that have one, which is why the root is never listed.
    block.process = ChildProcess{};
    insert_task_control_block(kernel.tasks, std::move(block));
  }

  const TaskControlBlock& task(std::string_view id) const {
    const TaskControlBlock* t = find_task(kernel.tasks.tasks, id);
    EXPECT_NE(t, nullptr) << id;
    // A missing id records a nonfatal failure and returns a shared default block, so the test goes
    // on instead of dereferencing null.
    static const TaskControlBlock none;
    return t ? *t : none;
  }

  // Requires an installed workflow; at() throws for an index past the node list.
  NodeState node_state(std::size_t node) const { return kernel.workflow->graph.nodes.at(node).state; }

  template <class T>
  std::vector<T> observed() const {
    std::vector<T> out;
    for (const obs::KernelObservation& o : kernel.outbox) {
      if (const T* t = std::get_if<T>(&o)) out.push_back(*t);
    }
    return out;
  }

  // Returns the spawns' agent ids in request order, or an empty vector when the request is not a
  // SpawnTasksRequest.
  std::vector<std::string> spawned(const EffectRequest& r) const {
    std::vector<std::string> names;
    if (const auto* spawn = std::get_if<SpawnTasksRequest>(&r)) {
      for (const obs::WorkflowSpawnInfo& s : spawn->spawns) names.push_back(s.agent_id);
    }
    return names;
  }

  // Runs the kernel's state machine over one request, using this fixture's step context,
  // root_is_workflow and effect_index.
  Result<effect::StepDisposition, KernelFault> publish(EffectRequest request) {
    return advance_state_machine(&kernel, step, std::move(request), kernel.root_is_workflow, effect_index);
  }
};

// Node outcomes of the one workflow_completed observation, as "id:status".
inline std::vector<std::string> outcome_words(const std::vector<obs::WorkflowCompleted>& done) {
  // Records a failure unless exactly one observation is passed, and returns no words when none is.
  // Status names come from kNodeOutcomeStatusNames, indexed by the status enum's value.
  std::vector<std::string> words;
  EXPECT_EQ(done.size(), 1u);
  if (done.empty()) return words;
  for (const obs::WorkflowNodeOutcome& o : done[0].node_outcomes) {
    words.push_back(o.node_id + ":" + std::string(obs::kNodeOutcomeStatusNames[static_cast<std::size_t>(o.status)]));
  }
  return words;
}

}  // namespace tc::sched::testing
