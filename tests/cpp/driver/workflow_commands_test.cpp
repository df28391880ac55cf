#include "runtime/kernel/wire/driver/events/workflow_commands.hpp"

#include <gtest/gtest.h>

#include "events_fixture.hpp"

namespace tc::driver::workflow_commands_test {
namespace {

using testing::agent_start;
using testing::effect_kind_names;
using testing::EventsFixture;
using testing::kDynamicStart;
using testing::payload;
using testing::show;

// The host command of the JSON text, through its arm.
Result<obs::PlannedStep, KernelFault> command(EventsFixture& f, std::string_view text) {
  return f.arm_step(payload(R"({"kind":"host_control","command":)" + std::string(text) + "}"),
                    [](CanonicalDriver& d, const KernelStepInput& in, StepScratch& s) -> Result<obs::PlannedStep, KernelFault> {
                      const input::HostCommand& c = std::get<input::HostControl>(in.input.input).command;
                      if (const auto* append = std::get_if<input::AppendWorkflowNodesCommand>(&c)) {
                        return append_workflow_nodes(d, in, s, *append);
                      }
                      if (const auto* replay = std::get_if<input::DynamicWorkflowReplayCommand>(&c)) {
                        return record_dynamic_workflow_replay(d, in, s, *replay);
                      }
                      return complete_dynamic_workflow(d, in, s, std::get<input::CompleteDynamicWorkflowCommand>(c));
                    });
}

std::string append(std::string_view nodes, std::string_view plan = "") {
  std::string s = R"({"kind":"append_workflow_nodes","nodes":[)" + std::string(nodes) + "]";
  if (!plan.empty()) s += R"(,"plan":)" + std::string(plan);
  return s + "}";
}

constexpr std::string_view kNodeA = R"({"node_id":"a","task":{"goal":"first"}})";
constexpr std::string_view kNodeB = R"({"node_id":"b","task":{"goal":"second"},"depends_on":["a"]})";
constexpr std::string_view kComplete = R"({"kind":"complete_dynamic_workflow"})";

struct DynamicRoot : EventsFixture {
  DynamicRoot() {
    EXPECT_EQ(show(configure()), "ok");
    EXPECT_EQ(show(step(kDynamicStart)), "ok");
  }
};

TEST(WorkflowCommands, AppendedNodesAreDeclaredOnceAcrossBatches) {
  DynamicRoot f;
  auto first = command(f, append(std::string(kNodeA) + "," + std::string(kNodeB)));
  ASSERT_EQ(show(first), "ok");
  EXPECT_EQ(effect_kind_names(first), std::vector<std::string>{"spawn_tasks"});
  EXPECT_EQ(f.driver.workflow.declared_node_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.driver.workflow.plain.nodes.size(), 2u);

  EXPECT_EQ(show(command(f, append(R"({"node_id":"c","task":{"goal":"x"}},)" + std::string(kNodeA)))),
            "invalid_config: workflow node id NodeId(\"a\") is already declared in this DAG; node identity is unique "
            "across every appended batch");
  // The same id twice within one batch is the workflow compiler's refusal.
  EXPECT_EQ(show(command(f, append(R"({"node_id":"d","task":{"goal":"x"}},{"node_id":"d","task":{"goal":"y"}})"))),
            "invalid_config: workflow node id NodeId(\"d\") appears twice; node identity is unique within a DAG");
  EXPECT_EQ(f.driver.workflow.declared_node_ids, (std::vector<std::string>{"a", "b"}));
}

TEST(WorkflowCommands, AppendRefusalsInTheirOrder) {
  EventsFixture none;
  ASSERT_EQ(show(none.configure()), "ok");
  EXPECT_EQ(show(command(none, append(""))),
            "invalid_config: a dynamic workflow append must contain at least one node");
  EXPECT_EQ(show(command(none, append(kNodeA))),
            "invalid_authority: dynamic workflow nodes may only be appended to an active root workflow");
  EventsFixture agent;
  ASSERT_EQ(show(agent.configure()), "ok");
  ASSERT_EQ(show(agent.step(agent_start())), "ok");
  EXPECT_EQ(show(command(agent, append(kNodeA))),
            "invalid_authority: dynamic workflow nodes may only be appended to an active root workflow");

  DynamicRoot f;
  const std::string three = std::string(kNodeA) + "," + std::string(kNodeB) + R"(,{"node_id":"c","task":{"goal":"x"}})";
  const std::string entry_a = R"({"node_id":"a","prompt_fingerprint":"p","replay":"executed"})";
  const std::string entry_b = R"({"node_id":"b","prompt_fingerprint":"p","replay":"executed"})";
  struct Case {
    std::string nodes;
    std::string plan;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"node_id":"a","task":{"goal":"g"},"run_spec":{"goal":"g","verification_contract_id":"nope"}})", "",
       "invalid_config: the run spec names verification contract nope, which this operation's catalog does not "
       "declare; a contract reference that resolves to nothing is a milestone gate the run believes it has (§7.3)"},
      {three, R"({"run_id":"r","sequence":1,"nodes":[)" + entry_a + "," + entry_b + "]}",
       "invalid_config: dynamic workflow plan must name a run and one entry per appended node"},
      {std::string(kNodeA), R"({"run_id":"","sequence":1,"nodes":[)" + entry_a + "]}",
       "invalid_config: dynamic workflow plan must name a run and one entry per appended node"},
      {std::string(kNodeA), R"({"run_id":"r","sequence":1,"nodes":[{"node_id":"","prompt_fingerprint":"p","replay":"reused"}]})",
       "invalid_config: dynamic workflow append plans may only describe executed nodes"},
      {std::string(kNodeA), R"({"run_id":"r","sequence":1,"nodes":[{"node_id":"a","prompt_fingerprint":"","replay":"executed"}]})",
       "invalid_config: dynamic workflow plan nodes require an identity and prompt fingerprint"},
      {std::string(kNodeA),
       R"({"run_id":"r","sequence":1,"nodes":[{"node_id":"a","depends_on":["a"],"prompt_fingerprint":"p","replay":"executed"}]})",
       "invalid_config: dynamic workflow plan node a cannot depend on itself"},
      {R"({"node_id":"a","task":{"goal":"g"},"depends_on":["zz"]})", "",
       "invalid_config: workflow node NodeId(\"a\") depends on NodeId(\"zz\"), which this DAG does not declare"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(command(f, append(c.nodes, c.plan))), c.expected) << c.plan;
  EXPECT_TRUE(f.driver.workflow.declared_node_ids.empty());
}

TEST(WorkflowCommands, AnAcceptedPlanIsReportedInItsOrder) {
  DynamicRoot f;
  auto r = command(f, append(std::string(kNodeA) + "," + std::string(kNodeB),
                             R"({"run_id":"r","sequence":7,"nodes":[{"node_id":"a","prompt_fingerprint":"pa","replay":"executed"},)"
                             R"({"node_id":"b","depends_on":["a"],"prompt_fingerprint":"pb","replay":"executed"}]})"));
  ASSERT_EQ(show(r), "ok");
  const auto committed = f.observed<obs::DynamicWorkflowPlanCommitted>();
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(committed[0].run_id, "r");
  EXPECT_EQ(committed[0].sequence, 7u);
  EXPECT_EQ(committed[0].node_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(committed[0].dependencies, (std::vector<std::vector<std::string>>{{}, {"a"}}));
  EXPECT_EQ(committed[0].prompt_fingerprints, (std::vector<std::string>{"pa", "pb"}));
  EXPECT_EQ(committed[0].replay, (std::vector<std::string>{"executed", "executed"}));
}

TEST(WorkflowCommands, ADynamicRootClosesOnce) {
  DynamicRoot f;
  ASSERT_EQ(show(command(f, kComplete)), "ok");
  EXPECT_FALSE(f.kernel().plain.dynamic_workflow_open);
  EXPECT_EQ(show(command(f, kComplete)),
            "invalid_authority: dynamic workflow close requires an active host-driven dynamic root");

  DynamicRoot running;
  ASSERT_EQ(show(command(running, append(kNodeA))), "ok");
  ASSERT_EQ(show(command(running, kComplete)), "ok");
  EXPECT_TRUE(running.kernel().workflow.has_value());  // node a still runs
  EXPECT_EQ(show(command(running, kComplete)),
            "invalid_authority: dynamic workflow close requires an active host-driven dynamic root");
}

TEST(WorkflowCommands, TheKernelStepReachesTheArms) {
  DynamicRoot f;
  const std::string host = R"({"kind":"host_control","command":)";
  auto appended = f.step(host + append(kNodeA) + "}");
  ASSERT_EQ(show(appended), "ok");
  EXPECT_EQ(effect_kind_names(appended), std::vector<std::string>{"spawn_tasks"});
  EXPECT_EQ(show(f.step(host + append(kNodeA) + "}")),
            "invalid_config: workflow node id NodeId(\"a\") is already declared in this DAG; node identity is unique "
            "across every appended batch");
  ASSERT_EQ(show(f.step(host + std::string(kComplete) + "}")), "ok");
  EXPECT_EQ(show(f.step(host + std::string(kComplete) + "}")),
            "invalid_authority: dynamic workflow close requires an active host-driven dynamic root");
}

TEST(WorkflowCommands, AReplayFactOnlyReachesTheOutbox) {
  auto replay = [](std::string_view status, std::string_view replay_word, std::string_view digest = "sha") {
    return R"({"kind":"record_dynamic_workflow_replay","run_id":"r","sequence":2,"node_id":"a","prompt_fingerprint":"p",)"
           R"("status":")" + std::string(status) + R"(","replay":")" + std::string(replay_word) + R"(","result_digest":")" +
           std::string(digest) + R"("})";
  };
  EventsFixture none;
  ASSERT_EQ(show(none.configure()), "ok");
  EXPECT_EQ(show(command(none, replay("completed", "reused", ""))),
            "invalid_config: dynamic workflow replay facts require run_id, node_id, prompt_fingerprint and result_digest");
  EXPECT_EQ(show(command(none, replay("completed", "cached"))),
            "invalid_config: dynamic workflow replay must be executed or reused");
  EXPECT_EQ(show(command(none, replay("running", "reused"))),
            "invalid_config: dynamic workflow replay fact has an unsupported status");
  EXPECT_EQ(show(command(none, replay("completed", "reused"))),
            "invalid_authority: dynamic workflow replay facts require a live workflow operation");

  DynamicRoot f;
  const sched::SemanticKernel before = f.kernel();
  auto r = command(f, replay("skipped_upstream_failed", "reused"));
  ASSERT_EQ(show(r), "ok");
  EXPECT_TRUE(effect_kind_names(r).empty());
  ASSERT_EQ(f.kernel().outbox.size(), 1u);
  EXPECT_EQ(f.kernel().outbox[0], (obs::KernelObservation{obs::DynamicWorkflowReplayRecorded{
                                      {"r", 2, "a", "p", "skipped_upstream_failed", "reused", "sha", std::nullopt}, 0}}));
  EXPECT_EQ(f.kernel().tasks, before.tasks);
}

}  // namespace
}  // namespace tc::driver::workflow_commands_test
