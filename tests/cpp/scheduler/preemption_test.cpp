/*
 * Tests resolve_pending_preemption on a WorkflowFixture kernel. With no pending interrupt, nothing
 * changes. With one, the named tasks are released deepest first and removed from the table, and
 * both the interrupt and any pending approval are cleared. A provider call is returned and the
 * release order is reported. Preempting a running workflow node closes the workflow before the
 * preemption is reported.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/preemption.hpp"

#include <gtest/gtest.h>

#include "scheduler/workflow_advance.hpp"
#include "workflow_fixture.hpp"

namespace tc::sched::preemption_test {
namespace {

using testing::node_spec;
using testing::outcome_words;
using testing::WorkflowFixture;

TEST(Preemption, WithoutAPendingPreemptionNothingHappens) {
  WorkflowFixture f;
  f.add_child("a", kLifecycleRunning);
  // A pending approval on its own does not trigger a preemption, and it must survive the call.
  f.kernel.plain.pending_approval = PendingApproval{};

  EXPECT_FALSE(resolve_pending_preemption(f.kernel).has_value());

  EXPECT_TRUE(f.kernel.outbox.empty());
  EXPECT_TRUE(f.kernel.plain.pending_approval.has_value());
  EXPECT_EQ(f.task("a").lifecycle, kLifecycleRunning);
}

TEST(Preemption, ReleasesTheDeepestTaskFirstAndReportsTheReleaseOrder) {
  WorkflowFixture f;
  f.add_child("a", kLifecycleRunning);
  f.add_child("b", kLifecycleRunning, "a");
  register_task_waits(f.kernel.tasks, "b", {WaitOnTimer{50}});
  // The interrupt names "ghost", which has no task, and b, which is a's child and holds a timer
  // wait.
  f.kernel.pending_interrupt = PendingInterrupt{{"a", "ghost", "b"}, "stop now"};
  f.kernel.plain.pending_approval = PendingApproval{};

  std::optional<EffectRequest> next = resolve_pending_preemption(f.kernel);

  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(*next));
  EXPECT_EQ(find_task(f.kernel.tasks.tasks, "a"), nullptr);
  EXPECT_EQ(find_task(f.kernel.tasks.tasks, "b"), nullptr);
  EXPECT_FALSE(f.task("root").children.contains("a"));
  EXPECT_FALSE(f.kernel.pending_interrupt.has_value());
  EXPECT_FALSE(f.kernel.plain.pending_approval.has_value());
  const auto changed = f.observed<obs::AgentProcessChanged>();
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].agent_id, "b");
  EXPECT_EQ(changed[0].state, "failed");
  EXPECT_EQ(changed[1].agent_id, "a");
  // The reported order is b (the deeper task), then a, with the unknown id last.
  EXPECT_EQ(f.observed<obs::AgentPreempted>(),
            (std::vector<obs::AgentPreempted>{{0, {"b", "a", "ghost"}, "stop now"}}));
}

TEST(Preemption, PreemptingARunningNodeClosesTheWorkflowBeforeReportingThePreemption) {
  WorkflowFixture f;
  f.install({node_spec(), node_spec({0})});
  // Node 1 depends on node 0, so advancing spawns only node 0. Clearing the outbox leaves only the
  // preemption's output for the position checks below.
  ASSERT_FALSE(f.spawned(advance_workflow(f.kernel, std::nullopt, std::nullopt)).empty());
  f.kernel.outbox.clear();
  f.kernel.pending_interrupt = PendingInterrupt{{"wf-node0"}, "halt"};

  ASSERT_TRUE(resolve_pending_preemption(f.kernel).has_value());

  EXPECT_FALSE(f.kernel.workflow.has_value());
  EXPECT_EQ(outcome_words(f.observed<obs::WorkflowCompleted>()),
            (std::vector<std::string>{"wf-node0:failed", "wf-node1:skipped_upstream_failed"}));
  std::size_t completed_at = 0, preempted_at = 0;
  for (std::size_t i = 0; i < f.kernel.outbox.size(); ++i) {
    if (std::holds_alternative<obs::WorkflowCompleted>(f.kernel.outbox[i])) completed_at = i;
    if (std::holds_alternative<obs::AgentPreempted>(f.kernel.outbox[i])) preempted_at = i;
  }
  // The workflow's completion must come before the preemption observation in the outbox.
  EXPECT_LT(completed_at, preempted_at);
}

}  // namespace
}  // namespace tc::sched::preemption_test
