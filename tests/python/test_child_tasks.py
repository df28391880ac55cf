"""The child-task path as hosts drive it: launch and preemption answers taken whole and true or
refused with nothing changed, children that end before their launch is answered, late ends,
and every run brought to its end by correct answers with a journal that passes strict verify."""

import json
import unittest

from scripted_host import DEPLOY, call, node, preempted, started
from scripted_host import Host as ScriptedHost

ROOTS = ("agent", "workflow", "dynamic")
WORKFLOW_TOOLS = ("start_workflow", "submit_workflow_nodes", "search")


def Host(root="agent", nodes=(), **config):
    """An operation whose agent may start workflows."""
    return ScriptedHost(root, nodes=nodes, tools=WORKFLOW_TOOLS, **config)


def spawn_pending(root, nodes=(node("a"), node("b")), **config):
    """A host whose first spawn_tasks (of these nodes) is pending."""
    host = Host(root, nodes=nodes, **config)
    if root == "agent":
        host.model(call("w1", "start_workflow", nodes=list(nodes)))
    elif root == "dynamic":
        host.control("append_workflow_nodes", nodes=list(nodes))
    return host


def code(step):
    return step.get("code"), step.get("message", "")


class LaunchAnswers(unittest.TestCase):
    def test_an_answer_that_does_not_fit_its_effect_is_refused_and_changes_nothing(self):
        wrong = {
            "a task left out": [started("wf-node0")],
            "no task": [],
            "a task twice": [started("wf-node0"), started("wf-node1"), started("wf-node0")],
            "an unknown task": [started("wf-node0"), started("wf-node1"), started("wf-node9")],
            "the root": [started("wf-node0"), started("wf-node1"), started("root")],
            "another attempt": [started("wf-node0", "wf-node0:attempt:2"), started("wf-node1")],
            "swapped attempts": [started("wf-node0", "wf-node1:attempt:1"), started("wf-node1", "wf-node0:attempt:1")],
        }
        for root in ROOTS:
            host = spawn_pending(root)
            before = host.state()
            for label, attempts in wrong.items():
                with self.subTest(root=root, answer=label):
                    fault, message = code(host.spawned(attempts))
                    self.assertEqual(fault, "unexpected_effect_outcome", message)
                    self.assertIn("the tasks_spawned answer to effect", message)
                    self.assertEqual(host.state(), before)
            with self.subTest(root=root, answer="the right one, in another order"):
                self.assertNotIn("code", host.spawned([started("wf-node1"), started("wf-node0")]))
                self.assertEqual(host.drive_to_terminal(), "completed")
                self.assertEqual(host.verdict_of_journal(), ("pass", []))

    def test_an_answer_naming_a_running_task_of_an_earlier_batch_is_refused(self):
        # b's end makes c ready: the second batch launches c alone, while a still runs.
        for root in ROOTS:
            with self.subTest(root=root):
                host = spawn_pending(root, (node("a"), node("b"), node("c", "b")))
                self.assertNotIn("code", host.spawned())
                self.assertNotIn("code", host.end("wf-node1", output="b"))
                fault, message = code(host.spawned([started("wf-node2"), {
                    "task_id": "wf-node0", "attempt_id": "wf-node0:attempt:1",
                    "outcome": {"status": "failed", "failure": {"kind": "unknown", "message": "gone"}}}]))
                self.assertEqual(fault, "unexpected_effect_outcome")
                self.assertIn("names task wf-node0, which that effect does not name", message)
                self.assertNotIn("code", host.spawned())
                self.assertNotIn("code", host.end("wf-node0", output="a"))  # a still runs, and ends
                self.assertEqual(host.drive_to_terminal(), "completed")
                self.assertEqual(host.verdict_of_journal(), ("pass", []))


class PreemptAnswers(unittest.TestCase):
    def test_an_answer_naming_what_the_effect_did_not_name_is_refused(self):
        host = spawn_pending("agent", (node("a"), node("b"), node("c", "a")))
        host.spawned()
        self.assertNotIn("code", host.signal())
        effect = host.one("preempt_tasks")
        self.assertEqual([a["task_id"] for a in effect["effect"]["attempts"]], ["wf-node0", "wf-node1"])
        before = host.state()
        for label, attempts in {
            "the root": [preempted("root")],
            "a task it did not name": [preempted("wf-node0"), preempted("wf-node2")],
            "another attempt": [preempted("wf-node0", "wf-node0:attempt:2")],
            "a task twice": [preempted("wf-node0"), preempted("wf-node0")],
        }.items():
            with self.subTest(answer=label):
                fault, message = code(host.preempted(attempts))
                self.assertEqual(fault, "unexpected_effect_outcome", message)
                self.assertIn("the tasks_preempted answer to effect", message)
                self.assertEqual(host.state(), before)
        # A task the answer leaves out is preempted all the same: its late end is refused.
        self.assertNotIn("code", host.preempted([preempted("wf-node0")]))
        host.launched.clear()
        self.assertEqual(code(host.end("wf-node1", attempt="wf-node1:attempt:1"))[0], "invalid_authority")
        self.assertEqual(host.drive_to_terminal(), "completed")
        self.assertEqual(host.verdict_of_journal(), ("pass", []))


    def test_a_task_that_ended_first_keeps_its_end_and_every_preempted_task_counts(self):
        # a ends while the preemption of a and b waits; the answer fails b alone. The quota of
        # two is then used up: a later workflow's node is not spawned.
        host = spawn_pending("agent", quota={"max_total_subagents": 2})
        host.spawned()
        host.signal()
        host.end("wf-node0", output="a")
        step = host.preempted()
        changed = [(o["agent_id"], o["state"]) for o in step["observations"] if o["kind"] == "agent_process_changed"]
        self.assertEqual(changed, [("wf-node1", "failed")])
        [done] = [o for o in step["observations"] if o["kind"] == "workflow_completed"]
        self.assertEqual([(n["node_id"], n["status"]) for n in done["node_outcomes"]],
                         [("wf-node0", "completed"), ("wf-node1", "failed")])
        host.launched.clear()
        step = host.model(call("w2", "start_workflow", nodes=[node("x")]))
        self.assertEqual(host.pending("spawn_tasks"), [])
        self.assertIn("workflow ended at once: none of its nodes could be spawned",
                      json.dumps(host.context()[0]))
        self.assertEqual(host.drive_to_terminal(), "completed")
        self.assertEqual(host.verdict_of_journal(), ("pass", []))


class Races(unittest.TestCase):
    def test_children_that_end_before_their_launch_is_answered(self):
        for root in ROOTS:
            with self.subTest(root=root):
                host = spawn_pending(root)
                spawn = host.one("spawn_tasks")
                self.assertNotIn("code", host.end("wf-node0", output="a"))
                last = host.end("wf-node1", output="b")
                self.assertNotIn("code", last)
                if root == "dynamic":
                    last = host.control("complete_dynamic_workflow")
                    host.closed = True
                if root != "agent":
                    self.assertEqual(host.kernel.lifecycle(), "completed")
                    continue
                # The workflow ended: its launch is withdrawn, the model is called.
                withdrawn = [o for o in last["observations"] if o["kind"] == "effect_withdrawn"]
                self.assertEqual(withdrawn, [{"kind": "effect_withdrawn", "turn": 0, "effect_id": spawn["effect_id"],
                                              "effect_kind": "spawn_tasks", "reason": "its workflow ended"}])
                self.assertEqual([e["effect"]["kind"] for e in host.pending()], ["call_provider"])
                fault, message = code(host.spawned(effect=spawn))
                self.assertEqual(fault, "unexpected_effect_outcome")
                self.assertIn(f"effect {spawn['effect_id']} was withdrawn at step", message)
                self.assertIn("(its workflow ended); the kernel no longer waits on it", message)
                # The model can start another workflow.
                self.assertNotIn("code", host.model(call("w2", "start_workflow", nodes=[node("x")])))
                self.assertEqual(len(host.pending("spawn_tasks")), 1)
                self.assertEqual(host.drive_to_terminal(), "completed")
                self.assertEqual(host.verdict_of_journal(), ("pass", []))

    def test_a_critical_signal_with_nothing_left_to_preempt_gives_the_workflow_up(self):
        # Every launched task ended before the launch answer, b waits for the next batch: the
        # root is busy, and the workflow ends at once (an agent's model is then called).
        for root in ROOTS:
            with self.subTest(root=root):
                host = spawn_pending(root, (node("a"), node("x"), node("b", "a")))
                spawn = host.one("spawn_tasks")
                host.end("wf-node0", output="a")
                host.end("wf-node1", output="x")
                step = host.signal()
                self.assertNotIn("code", step)
                [disposed] = [o for o in step["observations"] if o["kind"] == "signal_delivery_disposed"]
                self.assertEqual(disposed["disposition"], "interrupt_now")
                [done] = [o for o in step["observations"] if o["kind"] == "workflow_completed"]
                self.assertEqual([(n["node_id"], n["status"]) for n in done["node_outcomes"]],
                                 [("wf-node0", "completed"), ("wf-node1", "completed"), ("wf-node2", "failed")])
                self.assertNotIn("agent_preempted", [o["kind"] for o in step["observations"]])
                if root == "agent":
                    self.assertEqual(host.kinds(), ["call_provider"])
                    self.assertEqual(code(host.spawned(effect=spawn))[0], "unexpected_effect_outcome")
                    self.assertEqual(host.drive_to_terminal(), "completed")
                else:
                    self.assertEqual(host.kernel.lifecycle(), "completed")
                    self.assertEqual(json.loads(host.kernel.terminal_json())["outcome"]["failed_nodes"], ["b"])
                self.assertEqual(host.verdict_of_journal(), ("pass", []))
                self.assertTrue(host.restores())

    def test_a_failed_launch_answer_leaves_an_end_that_came_first(self):
        # a ends before the launch is answered, then the whole launch fails: a's end stands,
        # b is launched, and a handle restored here writes the same records to the end.
        for root in ROOTS:
            with self.subTest(root=root):
                host = spawn_pending(root, (node("a"), node("b", "a")))
                spawn = host.one("spawn_tasks")
                host.end("wf-node0", output="a")
                step = host.fail(spawn)
                self.assertNotIn("code", step)
                self.assertNotIn("agent_process_changed", [o["kind"] for o in step["observations"]])
                twin = host.twin()
                self.assertEqual(host.drive_to_terminal(), "completed")
                self.assertEqual(twin.drive_to_terminal(), "completed")
                self.assertEqual(twin.journal, host.journal)
                self.assertEqual(host.verdict_of_journal(), ("pass", []))

    def test_an_end_left_out_of_a_preemption_does_not_strand_the_models_tool_call(self):
        host = spawn_pending("agent")
        host.spawned()
        host.signal()
        host.preempted([preempted("wf-node0")])  # wf-node1 is preempted all the same
        self.assertNotIn("code", host.model(call("c1", "search", q="x")))
        tools = host.one("execute_tools")
        host.launched.clear()
        self.assertEqual(code(host.end("wf-node1", attempt="wf-node1:attempt:1"))[0], "invalid_authority")
        self.assertNotIn("code", host.tools(tools))
        self.assertEqual([e["effect"]["kind"] for e in host.pending()], ["call_provider"])
        self.assertEqual(host.drive_to_terminal(), "completed")
        self.assertEqual(host.verdict_of_journal(), ("pass", []))

    def test_children_spawned_while_a_preemption_waits_end_with_the_workflow(self):
        # a's end spawns c while the preemption of a and b waits; its answer ends the workflow,
        # c with it: c's late end is refused, and the next workflow runs to its end.
        host = spawn_pending("agent", (node("a"), node("b"), node("c", "a")))
        host.spawned()
        host.signal()
        host.end("wf-node0", output="a")
        host.spawned()
        self.assertNotIn("code", host.preempted())
        self.assertEqual(code(host.end("wf-node2", output="c"))[0], "invalid_authority")
        host.launched.clear()
        self.assertNotIn("code", host.model(call("w2", "start_workflow", nodes=[node("x"), node("y")])))
        self.assertEqual(host.drive_to_terminal(), "completed")
        self.assertEqual(host.verdict_of_journal(), ("pass", []))


class Checkpoints(unittest.TestCase):
    def deferred_batch_beside_a_preemption(self, root):
        """A host whose preempt_tasks is pending while the batch handed out after it runs: nodes
        became ready while the first spawn_tasks waited, and its answer launched them."""
        later = [node("b"), node("c"), node("d", "c")]
        if root == "workflow":
            host = Host(root, nodes=[node("a"), node("x"), node("b", "a"), node("c", "a"), node("d", "c")])
            host.end("wf-node0", output="a")  # b and c wait for the next batch
        elif root == "dynamic":
            host = spawn_pending(root, (node("a"),))
            host.control("append_workflow_nodes", nodes=later)
        else:
            host = Host(root)
            host.model(call("w1", "start_workflow", nodes=[node("a")]), call("w2", "submit_workflow_nodes", nodes=later))
        self.assertNotIn("code", host.signal())
        self.assertNotIn("code", host.spawned())
        self.assertEqual(sorted(host.kinds()), ["preempt_tasks", "spawn_tasks"])
        return host

    def test_a_checkpoint_beside_a_deferred_batch_and_a_preemption_restores_exactly(self):
        for root in ROOTS:
            with self.subTest(root=root):
                host = self.deferred_batch_beside_a_preemption(root)
                checkpoint, taken = host.kernel.checkpoint_candidate().checkpoint_bytes, len(host.journal)
                twin = host.twin()
                for h in (host, twin):
                    step = h.preempted()
                    self.assertNotIn("code", step)
                    changed = [o["agent_id"] for o in step["observations"] if o["kind"] == "agent_process_changed"]
                    self.assertEqual(changed, sorted(changed, key=lambda t: int(t.removeprefix("wf-node"))))
                    h.launched.clear()
                    self.assertEqual(h.drive_to_terminal(), "completed")
                self.assertEqual(twin.journal, host.journal)
                self.assertEqual(host.verdict_of_journal(), ("pass", []))
                # The checkpoint with the records after it restores the live handle.
                restored = type(host.kernel)()
                restored.restore(checkpoint, host.journal[taken:])
                self.assertEqual(restored.checkpoint_candidate().checkpoint_bytes,
                                 host.kernel.checkpoint_candidate().checkpoint_bytes)


class ModelTurns(unittest.TestCase):
    """What the model's workflow calls do, and what it is told of them."""

    def test_two_workflow_calls_in_one_turn_are_taken_and_every_node_runs(self):
        for second in (call("w2", "start_workflow", nodes=[node("b")]), call("s1", "submit_workflow_nodes", nodes=[node("b")])):
            with self.subTest(second=second["name"]):
                host = Host("agent")
                self.assertNotIn("code", host.model(call("w1", "start_workflow", nodes=[node("a")]), second))
                self.assertEqual([t["node_id"] for t in host.one("spawn_tasks")["effect"]["tasks"]], ["a"])
                # b waits for the next batch, which the first answer hands out.
                self.assertNotIn("code", host.spawned())
                self.assertEqual([t["node_id"] for t in host.one("spawn_tasks")["effect"]["tasks"]], ["b"])
                host.spawned()
                host.end("wf-node0", output="a done")
                host.end("wf-node1", output="b done")
                # Both calls were answered as taken, and the model is told both ends.
                turns, state = host.context()
                self.assertEqual([(t[2], t[3]) for t in turns if t[0] == "tool"], [("w1", False), (second["call_id"], False)])
                self.assertIn("[sub-agent wf-node0] a done", state)
                self.assertIn("[sub-agent wf-node1] b done", state)
                self.assertEqual(host.drive_to_terminal(), "completed")
                self.assertEqual(host.verdict_of_journal(), ("pass", []))

    def test_a_refused_growth_answers_its_own_call_as_an_error(self):
        host = Host("agent", quota={"max_total_subagents": 8, "max_workflow_nodes": 2})
        host.model(call("w1", "start_workflow", nodes=[node("a")]), call("s1", "submit_workflow_nodes", nodes=[node("b"), node("c")]))
        host.spawned()
        host.end("wf-node0", output="a done")
        turns, state = host.context()
        reason = "workflow_growth: submit_nodes would grow workflow to 3 nodes (max 2)"
        self.assertIn(("tool", reason, "s1", True), turns)
        self.assertIn(("tool", "workflow accepted: its ready nodes are scheduled; each result arrives as that node completes",
                       "w1", False), turns)
        self.assertIn(f"Action `submit_workflow_nodes` was not allowed ({reason}).", state)
        self.assertEqual(host.drive_to_terminal(), "completed")

    def test_a_node_that_cannot_be_spawned_is_told_and_the_turn_goes_on(self):
        quota_used = {"max_total_subagents": 1}
        for cause in ("capability", "quota"):
            with self.subTest(cause=cause):
                host = Host("agent", quota=quota_used if cause == "quota" else None)
                if cause == "quota":  # an earlier workflow takes the one sub-agent the quota allows
                    host.model(call("w0", "start_workflow", nodes=[node("first")]))
                    host.spawned()
                    host.end("wf-node0", output="first done")
                nodes = [node("a", run_spec={"metadata": {"requested_capabilities": [DEPLOY]}})] if cause == "capability" else [node("a")]
                step = host.model(call("w1", "start_workflow", nodes=nodes), call("c1", "search", q="x"), text="delegating")
                rejected = [o for o in step["observations"] if o["kind"] == "control_request_rejected"]
                self.assertEqual([(o["operation"], o["subject"]) for o in rejected], [("spawn_workflow_node", "wf-node0")])
                self.assertTrue(rejected[0]["reason"].startswith("workflow node wf-node0 cannot be spawned: "), rejected)
                # The search beside it runs; then the model sees its own turn, each call answered.
                self.assertEqual([e["effect"]["kind"] for e in host.pending()], ["execute_tools"])
                host.tools()
                turns, state = host.context()
                self.assertIn(("assistant", "delegating", ["w1", "c1"], False), turns)
                self.assertIn(("tool", "workflow ended at once: none of its nodes could be spawned", "w1", True), turns)
                self.assertIn(("tool", "found", "c1", False), turns)
                self.assertIn("Action `spawn_workflow_node` was not allowed (workflow node wf-node0 cannot be spawned: ", state)
                self.assertEqual(host.drive_to_terminal(), "completed")
                self.assertEqual(host.verdict_of_journal(), ("pass", []))

    def test_a_child_that_fails_is_told_as_a_failure(self):
        host = Host("agent")
        host.model(call("w1", "start_workflow", nodes=[node("a"), node("b")]))
        host.spawned()
        host.end("wf-node0", status="failed", error="tool crashed: disk full")
        host.end("wf-node1", output="b's answer")
        _, state = host.context()
        self.assertIn("[sub-agent wf-node0] failed: tool crashed: disk full", state)
        self.assertIn("[sub-agent wf-node1] b's answer", state)

    def test_a_launch_that_fails_is_told_as_a_failure(self):
        # Reported failed in the launch answer, or the whole launch failed.
        for whole in (False, True):
            with self.subTest(whole=whole):
                host = Host("agent")
                host.model(call("w1", "start_workflow", nodes=[node("a"), node("b")]))
                if whole:
                    host.fail(host.one("spawn_tasks"), message="pool down")
                else:
                    host.spawned([{"task_id": "wf-node0", "attempt_id": "wf-node0:attempt:1",
                                   "outcome": {"status": "failed", "failure": {"kind": "unknown", "message": "no worker"}}},
                                  started("wf-node1")])
                    host.end("wf-node1", output="b's answer")
                _, state = host.context()
                if whole:
                    self.assertIn("[sub-agent wf-node0] failed: its launch failed: unknown: pool down\n"
                                  "[sub-agent wf-node1] failed: its launch failed: unknown: pool down", state)
                else:
                    self.assertIn("[sub-agent wf-node0] failed: its launch failed: no worker\n"
                                  "[sub-agent wf-node1] b's answer", state)
                self.assertEqual(host.drive_to_terminal(), "completed")


if __name__ == "__main__":
    unittest.main()
