/*
 * Checks how start_workflow and submit_workflow_nodes move an agent turn into a workflow. The
 * tests look at the spawn effect minted on the shared counter, the change of focus, the growing
 * node list, and the refusals and faults that leave no workflow behind. A first start creates the
 * workflow and mints a spawn effect, while a later start or submit during the run appends nodes
 * and requests an advance instead. The fault tests vary the fixture's focus and root_kind fields
 * to reach each lifecycle and authority branch.
 */
#include <gtest/gtest.h>

#include "syscall/syscall_fixture.hpp"

namespace tc::syscall::workflow_test {
namespace {

using testing::show;
using testing::SyscallFixture;

// Two nodes, where b depends on a.
constexpr std::string_view kTwoNodes =
    R"({"name":"w","nodes":[{"node_id":"a","task":{"goal":"first"}},{"node_id":"b","task":{"goal":"second"},"depends_on":["a"]}]})";

TEST(SyscallWorkflows, NestedStartSpawnsOnTheSharedCounterAndMovesTheFocus) {
  SyscallFixture f;
  f.counter = 1;  // an effect already published in this step
  SyscallResult r = f.call("start_workflow", kTwoNodes);
  ASSERT_TRUE(r.outcome()) << show(r);
  const SyscallOutcome& o = *r.outcome();
  ASSERT_EQ(o.effects.size(), 1u);
  // With the counter already at 1, the spawn takes effect index 1 and leaves the counter at 2.
  EXPECT_EQ(o.effects[0].effect_id.text(), "op:step:4:effect:1");
  EXPECT_TRUE(std::holds_alternative<effect::SpawnTasksEffect>(o.effects[0].effect));
  EXPECT_EQ(f.counter, 2u);
  // The workflow id is formed from operation op and step 4, and the focus keeps root as the task
  // of the suspended turn.
  EXPECT_EQ(o.focus, (effect::ExecutionFocus{effect::WorkflowControllerFocus{wire::WorkflowId::parse("op:workflow:4").value(),
                                                             wire::TaskId::parse("root").value()}}));
  EXPECT_FALSE(o.requests_workflow_advance);
  ASSERT_TRUE(f.kernel.workflow);
  EXPECT_EQ(f.authored.declared_node_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.authored.plain.workflow_id->text(), "op:workflow:4");
  // A workflow started from an agent turn is not the root workflow.
  EXPECT_FALSE(f.authored.plain.root_workflow);

  // With the run in flight, a second start appends to it.
  SyscallResult more = f.call("start_workflow", R"({"nodes":[{"node_id":"c","task":{"goal":"third"}}]})");
  ASSERT_TRUE(more.outcome()) << show(more);
  // Appending mints no effect and requests a workflow advance instead; the graph now holds three
  // nodes.
  EXPECT_TRUE(more.outcome()->requests_workflow_advance);
  EXPECT_TRUE(more.outcome()->effects.empty());
  EXPECT_EQ(f.authored.declared_node_ids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(f.kernel.workflow->graph.nodes.size(), 3u);

  // Node ids must be unique across all batches, and an empty batch is refused.
  EXPECT_EQ(show(f.call("submit_workflow_nodes", R"({"nodes":[{"node_id":"a","task":{"goal":"again"}}]})")),
            "reject[submit_workflow_nodes]:workflow node id NodeId(\"a\") is already declared in this DAG; node "
            "identity is unique across every appended batch");
  EXPECT_EQ(show(f.call("submit_workflow_nodes", R"({"nodes":[]})")),
            "reject[submit_workflow_nodes]:an empty submission appends nothing");
}

TEST(SyscallWorkflows, StartRefusalsAndFaults) {
  SyscallFixture f;
  EXPECT_EQ(show(f.call("start_workflow", "{}")),
            "reject[start_workflow]:an authored workflow with no nodes has nothing to spawn");
  EXPECT_EQ(show(f.call("submit_workflow_nodes", R"({"nodes":[{"node_id":"a","task":{"goal":"g"}}]})")),
            "reject[submit_workflow_nodes]:no workflow is in flight, so there is no graph to append to");
  EXPECT_EQ(show(f.call("start_workflow",
                        R"({"nodes":[{"node_id":"a","task":{"goal":"g"},"depends_on":["b"]},{"node_id":"b","task":{"goal":"g"},"depends_on":["a"]}]})")),
            "reject[start_workflow]:orchestration cycle detected in task graph");
  EXPECT_EQ(show(f.call("start_workflow",
                        R"({"nodes":[{"node_id":"a","task":{"goal":"g"},"run_spec":{"goal":"g","verification_contract_id":"nope"}}]})")),
            "reject[start_workflow]:the run spec names verification contract \"nope\", which this operation's catalog "
            "does not declare; a contract reference that resolves to nothing is a milestone gate the run believes it "
            "has (§7.3)");
  // None of the refusals above creates a workflow or mints an effect.
  EXPECT_FALSE(f.kernel.workflow);
  EXPECT_EQ(f.counter, 0u);

  // A workflow already in focus is refused as invalid_authority before anything is spawned.
  f.focus = effect::ExecutionFocus{effect::WorkflowControllerFocus{wire::WorkflowId::parse("w").value(), std::nullopt}};
  EXPECT_EQ(show(f.call("start_workflow", kTwoNodes)),
            "fault[invalid_authority]:a workflow is already the execution focus; workflows do not stack, so a second "
            "start request is refused with no spawn effect (§7.4 focus depth ≤ 1)");
  f.focus.reset();
  EXPECT_EQ(show(f.call("start_workflow", kTwoNodes)),
            "fault[invalid_lifecycle]:no root has started, so there is no agent turn to suspend");
  // With no focus but a workflow root, the root kind is refused first; only once root_kind is
  // cleared does the missing focus give invalid_lifecycle.
  f.root_kind = effect::RootKind::Workflow;
  EXPECT_EQ(show(f.call("start_workflow", kTwoNodes)),
            "fault[invalid_authority]:this operation's root is a workflow; its focus never moves, and a nested workflow "
            "start is not a transition it admits (§7.4)");
  f.root_kind.reset();
  EXPECT_EQ(show(f.call("start_workflow", kTwoNodes)),
            "fault[invalid_lifecycle]:no root has started, so there is no agent turn to suspend");
  EXPECT_FALSE(f.kernel.workflow);
}

TEST(SyscallWorkflows, NestedStartWithoutSpawnSupportFailsBeforeAdmission) {
  // Host support is checked before node admission: without spawn support the fault comes first,
  // even though a quota of 1 would refuse two nodes.
  SyscallFixture f("", R"("call_provider")");
  f.kernel.resource_quota.max_workflow_nodes = 1;  // admission would refuse two nodes
  EXPECT_EQ(show(f.call("start_workflow", kTwoNodes)).substr(0, 25), "fault[unsupported_effect]");
  EXPECT_FALSE(f.kernel.workflow);

  SyscallFixture g;
  g.kernel.resource_quota.max_workflow_nodes = 1;
  // With spawn support, the quota refusal names workflow_growth, and neither a workflow nor any
  // declared node ids are left behind.
  EXPECT_EQ(show(g.call("start_workflow", kTwoNodes)).substr(0, 39), "reject[start_workflow]:workflow_growth:");
  EXPECT_FALSE(g.kernel.workflow);
  EXPECT_TRUE(g.authored.declared_node_ids.empty());
}

}  // namespace
}  // namespace tc::syscall::workflow_test
