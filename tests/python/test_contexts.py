"""Every context the kernel hands the model is one a chat API takes: each tool call answered
directly by exactly one result, what the kernel adds to a turn after its results, a tools
answer matched to its batch, call ids unique in a turn, a late veto applied."""

import unittest

from scripted_host import Host, call, pairing_faults

TOOLS = ("search", "delete_file")


def agent(**config):
    return Host("agent", tools=TOOLS, memory=True, governance=True, inline_threshold=64, **config)


class OrdinaryTurns(unittest.TestCase):
    def test_what_the_kernel_adds_to_a_turn_follows_its_results(self):
        for tool in ("memory", "read_result"):
            with self.subTest(tool=tool):
                host = agent()
                if tool == "read_result":
                    host.external["c0"] = "x" * 100
                    host.model(call("c0", "search", q="big"))
                    host.tools()
                    kernel_call, added = call("k1", "read_result", call_id="c0"), "[PAYLOAD handle_id=c0]"
                else:
                    kernel_call, added = call("k1", "memory", query="build"), "[MEMORY record_ref=r1"
                host.model(kernel_call, call("c1", "search", q="x"), text="both")
                host.answer(host.pending()[0])
                host.tools()
                turns, _ = host.context()
                at = turns.index(("assistant", "both", ["k1", "c1"], False))
                self.assertEqual([(t[0], t[2]) for t in turns[at + 1:at + 3]], [("tool", "k1"), ("tool", "c1")])
                self.assertTrue(turns[at + 3][1].startswith(added), turns[at + 3])
                self.assertEqual(pairing_faults(turns), [])
                self.assertEqual(host.drive_to_terminal(), "completed")
                self.assertEqual(host.context_faults, [])


class Answers(unittest.TestCase):
    def test_a_tools_answer_gives_only_its_batchs_calls_one_result_each(self):
        host = agent()
        host.model(call("d1", "delete_file", path="/x"), call("c1", "search", q="x"), call("c2", "search", q="y"))
        host.approve(denied=("d1",))
        batch = host.one("execute_tools")
        before = host.state()
        inline = lambda i: {"kind": "inline", "call_id": i, "result": {"output": "out", "disposition": "recoverable"}}
        for ids, wrong in ((("c1", "d1"), "answers call d1, which that effect did not ask for"),
                           (("c1", "zz"), "answers call zz, which that effect did not ask for"),
                           (("c1", "c1"), "answers call c1 twice")):
            with self.subTest(ids=ids):
                fault = host.resolve(batch, {"kind": "tools", "results": [inline(i) for i in ids]})
                self.assertEqual(fault.get("code"), "unexpected_effect_outcome", fault)
                self.assertIn(wrong, fault["message"])
                self.assertEqual(host.state(), before)
        # c2 left out: the kernel answers it.
        self.assertNotIn("code", host.resolve(batch, {"kind": "tools", "results": [inline("c1")]}))
        turns, _ = host.context()
        self.assertIn(("tool", "not executed: the host answered this batch without a result for this call. "
                               "Re-issue it if it is still needed.", "c2", True), turns)
        self.assertEqual(pairing_faults(turns), [])

    def test_a_model_turn_that_repeats_a_call_id_is_refused(self):
        host = agent()
        before = host.state()
        fault = host.model(call("s", "search", q="a"), call("s", "search", q="b"))
        self.assertEqual(fault.get("code"), "unexpected_effect_outcome", fault)
        self.assertIn("repeats call id s", fault["message"])
        self.assertEqual(host.state(), before)

    def test_a_veto_committed_while_the_batch_awaits_approval_applies_to_it(self):
        host = agent()
        host.model(call("d1", "delete_file", path="/x"), call("c1", "search", q="x"))
        patch = {"kind": "replace_governance_policy", "policy": {
            "rules": [{"tool_pattern": "delete_file", "action": "ask_user"}], "vetoed_tools": ["delete_file", "search"]}}
        self.assertNotIn("code", host.control("apply_policy_patch", expected_revision="0", patch=patch))
        host.approve()
        # Nothing left to run: both calls are answered as denied, and the model goes on.
        self.assertEqual(host.kinds(), ["call_provider"])
        turns, _ = host.context()
        denied = [t[2] for t in turns if t[0] == "tool" and t[1].startswith("permission denied:")]
        self.assertEqual(sorted(denied), ["c1", "d1"])
        self.assertEqual(pairing_faults(turns), [])


if __name__ == "__main__":
    unittest.main()
