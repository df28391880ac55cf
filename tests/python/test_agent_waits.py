"""The agent loop's waits as hosts meet them: effects answered in any order, a compaction or a
critical signal racing with what the model waits on, one model loop at a time. Every run is
brought to its end by correct answers, restores from its journal and passes strict verify."""

import itertools
import random
import unittest

from scripted_host import Host, call, node, pairing_faults

TOOLS = ("search", "delete_file", "format_disk", "start_workflow", "submit_workflow_nodes")


def agent(**config):
    """An agent with two tool rounds behind it (turns a compaction can archive)."""
    host = Host("agent", tools=TOOLS, memory=True, governance=True, inline_threshold=64, **config)
    host.rounds(2)
    return host


def kernel_tool_call(host, tool):
    """The model's call of `memory`, or of `read_result` on a body it stored first."""
    if tool == "memory":
        return call("k1", "memory", query="build")
    host.external["c0"] = "x" * 100
    host.model(call("c0", "search", q="big"))
    host.tools()
    return call("k1", "read_result", call_id="c0")


def effect_of(tool):
    return {"memory": "query_memory", "read_result": "load_payload"}[tool]


class Runs(unittest.TestCase):
    def ends_well(self, host, last_first=False):
        self.assertEqual(host.drive_to_terminal(last_first=last_first), "completed", host.views())
        self.assertEqual(host.verdict_of_journal(), ("pass", []))
        self.assertTrue(host.restores())
        self.assertEqual(host.context_faults, [])

    def in_every_order(self, setup):
        """setup() -> a host with several effects pending: each order of answering them correctly
        is taken, and every run ends well (its later effects answered first- and last-listed first)."""
        host = setup()
        count = len(host.pending())
        self.assertGreater(count, 1, host.kinds())
        for order in itertools.permutations(range(count)):
            for last_first in (False, True):
                with self.subTest(order=order, last_first=last_first):
                    host = setup()
                    effects = host.pending()
                    for i in order:
                        step = host.answer(effects[i])
                        self.assertNotIn("code", step, (effects[i]["effect"]["kind"], step))
                    self.ends_well(host, last_first)


class AnswersInAnyOrder(Runs):
    def test_a_compaction_beside_what_a_kernel_tool_waits_for(self):
        for tool in ("memory", "read_result"):
            def setup(tool=tool):
                host = agent()
                host.model(kernel_tool_call(host, tool), call("c1", "search", q="x"))
                self.assertEqual(host.kinds(), [effect_of(tool)])
                host.control("force_compact")
                return host
            with self.subTest(tool=tool):
                self.in_every_order(setup)
                # The search beside the kernel tool runs whichever answer comes first.
                host = setup()
                host.archived()
                host.answer(host.pending()[0])
                self.assertEqual(host.kinds(), ["execute_tools"])

    def test_a_kernel_tool_beside_a_call_that_needs_approval(self):
        for tool in ("memory", "read_result"):
            def setup(tool=tool):
                host = agent()
                host.model(kernel_tool_call(host, tool), call("d1", "delete_file", path="/tmp/x"))
                return host
            with self.subTest(tool=tool):
                self.in_every_order(setup)
                # The approved call runs after both answers, whichever comes first.
                host = setup()
                host.answer(host.one(effect_of(tool)))
                self.assertEqual(host.kinds(), ["request_approval"])
                host.approve()
                self.assertEqual([c["call_id"] for c in host.one("execute_tools")["effect"]["calls"]], ["d1"])

    def test_a_memory_answer_after_a_preempted_workflow(self):
        host = agent()
        host.model(call("w1", "start_workflow", nodes=[node("a")]))
        host.spawned()
        host.signal()
        host.preempted()
        host.model(call("m1", "memory", query="build"))
        host.queried()
        self.assertEqual(host.kinds(), ["call_provider"])
        self.ends_well(host)


class CriticalSignals(Runs):
    """A critical signal while the model waits on something of its own: what it waits on is
    withdrawn, each of its calls is answered, and the model is called with the interrupt."""

    def waits(self):
        """kind -> a host whose agent waits on an effect of that kind."""
        def tools():
            host = agent()
            host.model(call("c1", "search", q="x"), call("c2", "search", q="y"))
            return host
        def approval():
            host = agent()
            host.model(call("d1", "delete_file", path="/tmp/x"), call("c1", "search", q="x"))
            return host
        def memory():
            host = agent()
            host.model(call("m1", "memory", query="build"), call("c1", "search", q="x"))
            return host
        def payload():
            host = agent()
            host.model(kernel_tool_call(host, "read_result"), call("c1", "search", q="x"))
            return host
        def milestone():
            host = agent(contract=True)
            host.model(text="Here it is.")
            return host
        return {"execute_tools": tools, "request_approval": approval, "query_memory": memory,
                "load_payload": payload, "evaluate_milestone": milestone}

    def test_what_the_model_waits_on_is_withdrawn(self):
        for kind, setup in self.waits().items():
            with self.subTest(kind=kind):
                host = setup()
                waited = host.one(kind)
                step = host.signal()
                withdrawn = [o for o in step["observations"] if o["kind"] == "effect_withdrawn"]
                self.assertEqual([(o["effect_id"], o["reason"]) for o in withdrawn],
                                 [(waited["effect_id"], "interrupted (signal s1)")])
                self.assertEqual(host.kinds(), ["call_provider"])
                turns, state = host.context()
                self.assertIn("[INTERRUPT] stop now", state)
                # Every call of the interrupted turn has its answer, right after the turn; a
                # catalog call's says it was interrupted.
                self.assertEqual(pairing_faults(turns), [])
                interrupted = [t for t in turns if t[0] == "tool" and "interrupted (signal s1)" in t[1]]
                self.assertEqual([t[2] for t in interrupted],
                                 {"execute_tools": ["c1", "c2"], "request_approval": ["d1", "c1"]}.get(kind, [] if kind == "evaluate_milestone" else ["c1"]))
                self.assertTrue(all(t[3] for t in interrupted))
                # The late answer to the withdrawn effect is refused, saying so.
                fault = host.answer(waited)
                self.assertEqual(fault.get("code"), "unexpected_effect_outcome", fault)
                self.assertIn("was withdrawn at step", fault["message"])
                self.ends_well(host)

    def test_a_preemption_its_workflow_outran_still_interrupts_the_model(self):
        # A workflow beside a call awaiting approval; the signal asks to preempt the child. The
        # approval is withdrawn whether the preemption is answered or the child ends first.
        for child_first in (False, True):
            with self.subTest(child_first=child_first):
                host = agent()
                host.model(call("w1", "start_workflow", nodes=[node("a")]), call("d1", "delete_file", path="/x"))
                host.spawned()
                approval, preempt = host.one("request_approval"), (host.signal(), host.one("preempt_tasks"))[1]
                step = host.end("wf-node0", output="a") if child_first else host.preempted()
                withdrawn = {o["effect_id"]: o["reason"] for o in step["observations"] if o["kind"] == "effect_withdrawn"}
                expected = {approval["effect_id"]: "interrupted (preemption of its sub-agents)"}
                if child_first:
                    expected[preempt["effect_id"]] = "its workflow ended"
                self.assertEqual(withdrawn, expected)
                self.assertEqual(host.kinds(), ["call_provider"])
                turns, state = host.context()
                self.assertIn("[INTERRUPT] stop now", state)
                self.assertIn(("tool", "not executed: interrupted (preemption of its sub-agents) before it ran", "d1", True),
                              [t[:4] for t in turns])
                self.ends_well(host)

    def test_a_childs_memory_request_keeps_the_agent_busy(self):
        # The workflow ended with the child's memory write unanswered: the agent waits on it, so
        # a normal signal is queued and a critical one withdraws it and calls the model.
        write = [{"kind": "request_memory_write", "proposal": {"name": "n", "kind": "project", "content": "c"}}]
        for urgency, disposition in (("normal", "queue"), ("critical", "interrupt_now")):
            with self.subTest(urgency=urgency):
                host = agent()
                host.model(call("w1", "start_workflow", nodes=[node("a")]))
                host.spawned()
                host.end("wf-node0", output="a", requests=write)
                written = host.one("persist_memory")
                step = host.signal(urgency=urgency)
                [disposed] = [o for o in step["observations"] if o["kind"] == "signal_delivery_disposed"]
                self.assertEqual(disposed["disposition"], disposition)
                if urgency == "normal":
                    self.assertEqual(host.kinds(), ["persist_memory"])
                else:
                    self.assertEqual([o["effect_id"] for o in step["observations"] if o["kind"] == "effect_withdrawn"],
                                     [written["effect_id"]])
                    self.assertEqual(host.kinds(), ["call_provider"])
                    self.assertIn("[INTERRUPT] stop now", host.context()[1])
                self.ends_well(host)

    def test_an_interrupt_outlives_a_renewal_in_its_own_step(self):
        # The interrupted calls' answers push the context past renewal: the renewed context drops
        # the turns, but the model is still told it was stopped.
        host = Host("agent", tools=TOOLS, max_context_tokens=400)
        host.model(call("c0", "search", q="x"))
        host.resolve(host.one("execute_tools"), {"kind": "tools", "results": [
            {"kind": "inline", "call_id": "c0", "result": {"output": "word " * 250, "disposition": "recoverable"}}]})
        host.model(*[call(f"d{i}", "search", q=str(i)) for i in range(4)])
        step = host.signal()
        self.assertIn("renewed", [o["kind"] for o in step["observations"]])
        self.assertIn("[INTERRUPT] stop now", host.context()[1])
        self.ends_well(host)

    def test_an_archive_in_flight_is_not_withdrawn(self):
        host = agent()
        host.model(call("c1", "search", q="x"))
        host.control("force_compact")
        self.assertEqual(sorted(host.kinds()), ["archive_page_out", "execute_tools"])
        host.signal()
        self.assertEqual(sorted(host.kinds()), ["archive_page_out", "call_provider"])
        self.assertNotIn("code", host.archived())
        self.ends_well(host)


class OneModelLoop(Runs):
    def test_a_workflow_beside_a_call_the_kernel_refuses(self):
        for refused in (call("f1", "format_disk", disk="a"), call("x1", "no_such_tool")):
            with self.subTest(refused=refused["name"]):
                host = agent()
                host.model(call("w1", "start_workflow", nodes=[node("a")]), refused)
                self.assertEqual(host.kinds(), ["spawn_tasks"])
                host.spawned()
                self.assertEqual(host.kinds(), [])
                host.end("wf-node0", output="a done")
                self.assertEqual(host.kinds(), ["call_provider"])
                self.ends_well(host)

    def test_a_childs_end_while_the_model_waits_on_its_own_tools(self):
        # A workflow beside a gated call: the children end while the approval waits; the model
        # is not called beside it, and the approved call runs once it is answered.
        host = agent()
        host.model(call("w1", "start_workflow", nodes=[node("a")]), call("d1", "delete_file", path="/tmp/x"))
        self.assertEqual(sorted(host.kinds()), ["request_approval", "spawn_tasks"])
        host.spawned()
        host.end("wf-node0", output="a done")
        self.assertEqual(host.kinds(), ["request_approval"])
        host.approve()
        self.assertEqual([c["call_id"] for c in host.one("execute_tools")["effect"]["calls"]], ["d1"])
        self.ends_well(host)


class WorkflowWaits(Runs):
    """One rule of waiting: while a workflow the model started has not ended (tasks running, a
    launch or preemption answer out, nodes waiting for the next batch), no model call and no
    tools go out, a signal finds the agent busy, and an approval's answer only records the
    decisions; the answer that ends the last wait runs the turn's calls still to run."""

    TURNS = {
        "two batches": [call("w1", "start_workflow", nodes=[node("a"), node("b", "a")])],
        "two workflow calls": [call("w1", "start_workflow", nodes=[node("a")]),
                               call("w2", "start_workflow", nodes=[node("b")])],
        "appended nodes": [call("w1", "start_workflow", nodes=[node("a")]),
                           call("w2", "submit_workflow_nodes", nodes=[node("b"), node("c", "b")])],
        "a diamond": [call("w1", "start_workflow", nodes=[node("a"), node("b", "a"), node("c", "a"), node("d", "b", "c")])],
    }
    BESIDE = {"approval": [call("d1", "delete_file", path="/tmp/x"), call("c1", "search", q="x")],
              "memory": [call("m1", "memory", query="build"), call("c1", "search", q="x")]}

    def turn(self, workflow, beside):
        host = agent()
        host.model(*self.TURNS[workflow], *self.BESIDE[beside])
        return host

    def workflow_live(self, host):
        """What the host sees of a workflow that has not ended: its tasks, a launch or a preemption."""
        return bool(host.launched) or bool(host.pending("spawn_tasks")) or bool(host.pending("preempt_tasks"))

    def step(self, host, sent):
        self.assertNotIn("code", sent)
        if any(o["kind"] == "workflow_completed" for o in sent.get("observations", [])):
            host.launched.clear()  # the host stops the tasks of a workflow given up
        if self.workflow_live(host):
            self.assertFalse({"call_provider", "execute_tools"} & set(host.kinds()), host.kinds())

    def test_the_turns_calls_run_when_its_workflow_ends_however_many_batches(self):
        for workflow, beside, first in itertools.product(self.TURNS, self.BESIDE, (True, False)):
            with self.subTest(workflow=workflow, beside=beside, answered_first=first):
                host = self.turn(workflow, beside)
                waited = host.one("request_approval" if beside == "approval" else "query_memory")
                # The kernel tool's answer (or the approval) before or after every launch and end.
                if first:
                    self.step(host, host.answer(waited))
                while self.workflow_live(host):
                    self.step(host, host.spawned() if host.pending("spawn_tasks") else
                              host.end(sorted(host.launched)[0], output="done"))
                if not first:
                    self.assertEqual(host.kinds(), [waited["effect"]["kind"]])
                    self.step(host, host.answer(waited))
                expected = {"approval": ["d1", "c1"], "memory": ["c1"]}[beside]
                self.assertEqual([c["call_id"] for c in host.one("execute_tools")["effect"]["calls"]], expected)
                self.ends_well(host)

    def test_correct_answers_in_any_order_reach_the_end(self):
        # Launch answers, ends, the effects beside the workflow and signals of every urgency,
        # in orders drawn from fixed seeds.
        for workflow, beside in itertools.product(self.TURNS, self.BESIDE):
            for seed in range(12):
                with self.subTest(workflow=workflow, beside=beside, seed=seed):
                    rng, host = random.Random(seed), self.turn(workflow, beside)
                    for _ in range(40):
                        if host.kernel.lifecycle() != "running":
                            break
                        moves = [lambda e=e: host.answer(e) for e in host.pending()]
                        moves += [lambda t=t: host.end(t, output="done") for t in sorted(host.launched)]
                        if rng.random() < 0.15:
                            urgency = rng.choice(["low", "normal", "high", "critical"])
                            moves.append(lambda u=urgency: host.signal(f"s{host.n}", urgency=u))
                        sent = rng.choice(moves)()
                        if sent.get("code") == "resource_limit_exceeded":  # a second preemption
                            self.assertIn("a preempt_tasks effect is already pending", sent["message"])
                            continue
                        self.step(host, sent)
                    self.ends_well(host, last_first=seed % 2 == 1)

    def ended_before_their_launch(self):
        """An agent whose workflow's first batch ended before its launch answer, node c waiting
        for the next batch."""
        host = agent()
        host.model(call("w1", "start_workflow", nodes=[node("a"), node("b"), node("c", "a")]),
                   call("d1", "delete_file", path="/tmp/x"))
        self.step(host, host.end("wf-node0", output="a"))
        self.step(host, host.end("wf-node1", output="b"))
        self.assertEqual(sorted(host.kinds()), ["request_approval", "spawn_tasks"])
        return host

    def test_a_signal_between_batches_finds_the_agent_busy(self):
        for urgency, disposition in (("low", "observe"), ("normal", "queue"), ("high", "interrupt"),
                                     ("critical", "interrupt_now")):
            with self.subTest(urgency=urgency):
                host = self.ended_before_their_launch()
                spawn, approval = host.one("spawn_tasks"), host.one("request_approval")
                step = host.signal(urgency=urgency)
                self.step(host, step)
                [disposed] = [o for o in step["observations"] if o["kind"] == "signal_delivery_disposed"]
                self.assertEqual(disposed["disposition"], disposition)
                if urgency != "critical":
                    self.assertEqual(sorted(host.kinds()), ["request_approval", "spawn_tasks"])
                else:
                    # Nothing runs to preempt: the workflow is given up at once, c with it, and
                    # the model is called with the interrupt.
                    withdrawn = {o["effect_id"]: o["reason"] for o in step["observations"] if o["kind"] == "effect_withdrawn"}
                    self.assertEqual(withdrawn, {spawn["effect_id"]: "its workflow ended",
                                                 approval["effect_id"]: "interrupted (signal s1)"})
                    [done] = [o for o in step["observations"] if o["kind"] == "workflow_completed"]
                    self.assertEqual([(n["node_id"], n["status"]) for n in done["node_outcomes"]],
                                     [("wf-node0", "completed"), ("wf-node1", "completed"), ("wf-node2", "failed")])
                    self.assertEqual(host.kinds(), ["call_provider"])
                    self.assertIn("[INTERRUPT] stop now", host.context()[1])
                self.ends_well(host)

    def test_a_second_critical_signal_while_a_preemption_is_pending_is_refused(self):
        host = agent()
        host.model(call("w1", "start_workflow", nodes=[node("a"), node("b", "a")]))
        host.signal()  # preempts a, whose launch is still unanswered
        self.step(host, host.end("wf-node0", output="a"))  # b waits for the launch answer
        before = host.state()
        refused = host.signal("s2")
        self.assertEqual(refused.get("code"), "resource_limit_exceeded")
        self.assertTrue(refused["message"].startswith("a preempt_tasks effect is already pending; "))
        self.assertEqual(host.state(), before)
        self.ends_well(host)

    def test_answers_beside_a_running_workflow_publish_nothing_for_the_model(self):
        # The approval, and a memory write a child asked for, are answered while b runs.
        write = [{"kind": "request_memory_write", "proposal": {"name": "n", "kind": "project", "content": "c"}}]
        host = agent()
        host.model(call("w1", "start_workflow", nodes=[node("a"), node("b", "a")]), call("d1", "delete_file", path="/x"))
        host.spawned()
        host.end("wf-node0", output="a", requests=write)
        self.assertEqual(sorted(host.kinds()), ["persist_memory", "request_approval", "spawn_tasks"])
        for answered in ("request_approval", "persist_memory", "spawn_tasks"):
            self.step(host, host.answer(host.one(answered)))
        self.assertEqual(host.kinds(), [])
        self.step(host, host.end("wf-node1", output="b"))
        self.assertEqual([c["call_id"] for c in host.one("execute_tools")["effect"]["calls"]], ["d1"])
        self.ends_well(host)


class Milestones(Runs):
    def test_lines_waiting_for_the_model_keep_the_agent_from_ending(self):
        # A signal comes while the model is called; its answer without calls asks for the verdict,
        # which passes the last phase: the agent goes on to show the line, then ends.
        for urgency, line in (("low", "[SIGNAL] look here"), ("normal", "[SIGNAL] look here"),
                              ("critical", "[INTERRUPT] look here"), (None, None)):
            with self.subTest(urgency=urgency):
                host = agent(contract=True)
                if urgency:
                    host.signal(urgency=urgency, text="look here")
                host.model(text="Here it is.")
                step = host.verdict()
                self.assertIn("milestone_advanced", [o["kind"] for o in step["observations"]])
                if line is None:
                    self.assertEqual(host.kernel.lifecycle(), "completed")
                    continue
                self.assertEqual(host.kinds(), ["call_provider"])
                self.assertIn(line, host.context()[1])
                self.ends_well(host)


class MemorySearches(Runs):
    def test_a_search_that_brings_no_records_is_told_to_the_model(self):
        def failed(host):
            return host.fail("query_memory"), "failed (unknown: the host could not)"
        def interrupted(host):
            return host.signal(), "was interrupted (signal s1)"
        for end in (failed, interrupted):
            with self.subTest(end=end.__name__):
                host = agent()
                host.model(call("m1", "memory", query="build"))
                step, what = end(host)
                self.assertNotIn("code", step)
                self.assertIn(f"[MEMORY] The memory search {what}: no records were added.", host.context()[1])
                self.ends_well(host)


class PayloadLoads(Runs):
    def test_the_kernel_asks_only_for_a_body_its_answer_and_its_record_can_carry(self):
        # The largest body is (the largest input - 4096) / 6: each byte of a body of control
        # characters travels as six. The largest input is the smaller of max_input_bytes and
        # what a record within the tail's hard_bytes carries, (hard_bytes - 2048) / 4 * 3 (base64
        # and the record's frame). At that size the answer's record is taken (after a checkpoint
        # when the tail has no room); one byte more is refused at the call.
        cases = (  # the limits, the largest body, the limit the refusal names
            ({"max_input_bytes": 8192}, 682, "kernel_limits.max_input_bytes 8192"),
            ({"max_input_bytes": 200000, "hard_bytes": 200000}, 24061, "recovery_policy.tail_bounds.hard_bytes 200000"),
            ({"hard_bytes": 2000000}, 249061, "recovery_policy.tail_bounds.hard_bytes 2000000"),
            ({}, 2096213, "recovery_policy.tail_bounds.hard_bytes 16777216"),  # the defaults
        )
        for limits, largest, limit in cases:
            for size in (largest, largest + 1):
                with self.subTest(limits=limits, size=size):
                    host = Host("agent", tools=TOOLS, inline_threshold=64, **limits)
                    host.external["c0"] = "\x01" * size
                    host.model(call("c0", "search", q="big"))
                    host.tools()
                    host.model(call("k1", "read_result", call_id="c0"))
                    if size == largest:
                        self.assertNotIn("code", host.loaded())
                        self.assertLessEqual(len(host.journal[-1]), limits.get("hard_bytes", 16777216))
                    else:
                        self.assertEqual(host.kinds(), ["call_provider"])
                        turns, _ = host.context()
                        self.assertIn(("tool", f"handle c0 holds {size} bytes; the largest body this operation can "
                                               f"load is {largest} bytes ({limit})", "k1", True), turns)
                    self.ends_well(host)


if __name__ == "__main__":
    unittest.main()
