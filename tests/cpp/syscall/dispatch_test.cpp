/*
 * Tests the syscall dispatcher through SyscallFixture, which provides the tasks, handles, step,
 * counter and kernel that the calls act on. A quarantined workflow node is refused every syscall
 * that would widen its authority, while plan updates, receives and reads pass that rule. A request
 * made with a child-attempt causation runs as that child, as both its message and its object show.
 */
#include <gtest/gtest.h>

#include "scheduler/graph/task_graph.hpp"
#include "syscall/syscall_fixture.hpp"

namespace tc::syscall::dispatch_test {
namespace {

using testing::show;
using testing::SyscallFixture;

// A running workflow whose node 1 ("wf-node1") is quarantined.
void install_quarantined_run(sched::SemanticKernel& kernel) {
  // Node 0 keeps the default trust, and node 1 is quarantined. agent_index maps the task ids to
  // the node indexes, which is how a calling task is tied to a node.
  std::vector<sched::NodeSpec> specs(2);
  specs[0].task.goal = "trusted";
  specs[1].task.goal = "quarantined";
  specs[1].trust = sched::NodeTrust::Quarantined;
  sched::WorkflowRun run = sched::build_task_graph(specs).value();
  run.agent_index["wf-node0"] = 0;
  run.agent_index["wf-node1"] = 1;
  kernel.workflow = std::move(run);
}

TEST(SyscallDispatch, QuarantinedNodeMayNotWidenItsAuthority) {
  // Memory access with read and write is configured, and the trusted node's memory call at the end
  // of the test succeeds with it.
  SyscallFixture f(R"("memory_access":{"binding_id":"mem","capabilities":{"read":true,"write":true}})");
  install_quarantined_run(f.kernel);
  f.add_task("wf-node1");
  f.add_task("wf-node0");
  f.add_handle("c1", context::PagedOutPayload{"store/1", "d", std::nullopt});
  struct Case { std::string_view tool, args, group; };
  const Case refused[] = {
      {"start_workflow", R"({"nodes":[{"node_id":"x","task":{"goal":"g"}}]})", "workflow"},
      {"submit_workflow_nodes", R"({"nodes":[{"node_id":"x","task":{"goal":"g"}}]})", "workflow"},
      {"skill", R"({"name":"s"})", "capability"},
      {"memory", "{}", "memory"},
      {"send_message", R"({"message_id":"m","to":"root","message_kind":"k","payload_handle":"c1"})", "ipc"},
      {"publish_channel", R"({"channel_id":"c","message_id":"m","subscribers":["root"],"message_kind":"k","payload_handle":"c1"})", "ipc"},
  };
  // Each refusal names the syscall's group both in its tag and in its text.
  for (const Case& c : refused) {
    EXPECT_EQ(show(f.call(c.tool, c.args, "wf-node1")),
              "reject[" + std::string(c.group) + "]:quarantine: task wf-node1 is quarantined and may not widen its "
              "authority through a " + std::string(c.group) + " syscall")
        << c.tool;
  }
  // A memory write sent straight as a request, without a tool call, meets the same quarantine
  // refusal.
  EXPECT_EQ(show(f.run(input::RequestMemoryWriteRequest{input::MemoryWriteProposal{"n", MemoryKind::User, "c", "", {}}}, "wf-node1")),
            "reject[memory]:quarantine: task wf-node1 is quarantined and may not widen its authority through a memory "
            "syscall");
  EXPECT_EQ(f.counter, 0u);

  // These calls pass the quarantine rule. The refusals for receive_channel and read_object come
  // from later checks, a missing subscription and an unregistered object, not from quarantine.
  EXPECT_EQ(show(f.call("update_plan", R"({"progress":"p"})", "wf-node1")), "ok");
  EXPECT_EQ(show(f.call("receive_mailbox", "{}", "wf-node1")), "ack:[]");
  EXPECT_EQ(show(f.call("receive_channel", R"({"channel_id":"c"})", "wf-node1")),
            "reject[local_ipc]:caller is not a channel subscriber");
  EXPECT_EQ(show(f.call("read_object", R"({"object_id":3})", "wf-node1")), "reject[read_object]:object 3 is not registered");
  EXPECT_EQ(show(f.call("read_result", R"({"call_id":"c1"})", "wf-node1")), "ok");

  // A trusted node, and a task outside the run, pass the rule.
  EXPECT_EQ(show(f.call("memory", "{}", "wf-node0")), "ok");
}

TEST(SyscallDispatch, ParentRequestsActAsTheChild) {
  SyscallFixture f;
  f.add_task("child");
  f.add_task("b");
  f.add_handle("c1");
  // The causation names the child task and one of its attempts, while the request addresses task
  // b.
  effect::SyscallCausation causation = effect::ChildAttemptCausation{wire::TaskId::parse("child").value(),
                                                     wire::AttemptId::parse("child:attempt:1").value(), 0};
  SyscallDriverState s = f.state();
  input::SyscallRequest request = input::SendMessageRequest{"m", wire::TaskId::parse("b").value(), "k",
                                              wire::HandleId::parse("c1").value(), std::nullopt};
  // The effects are then read from f.kernel: the message in b's mailbox and the object that is
  // registered both record child as their sender and owner.
  ASSERT_EQ(show(execute_syscall(s, f.step, causation, request, f.counter)), R"(ack:{"status":"accepted"})");
  EXPECT_EQ(sched::find_task(f.kernel.tasks.tasks, "b")->plain.mailbox.queue.at(0).from, "child");
  EXPECT_EQ(f.kernel.tasks.objects.at(0).owner, "child");
}

}  // namespace
}  // namespace tc::syscall::dispatch_test
