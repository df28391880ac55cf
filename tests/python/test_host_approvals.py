"""The example host answers a request_approval effect from its requests: an approved gated call
runs and its result reaches the next provider call, a denied one never runs and the model is
told it was denied."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))

import host  # noqa: E402

# With this seed the scripted model's one round calls add (call-1-0) and publish (call-1-1).
SEED = 12
ADD, PUBLISH = "call-1-0", "call-1-1"


class RecordingModel(host.ScriptedModel):
    """The scripted model, keeping the body of every provider call it is sent."""

    def __init__(self):
        super().__init__(SEED, max_rounds=1)
        self.calls = []

    def answer(self, call, effect_id=None):
        self.calls.append(call)
        return super().answer(call, effect_id)


def run(approve, gated=("add", "publish")):
    """Runs the operation to its terminal; returns (host, model, executed call ids)."""
    model = RecordingModel()
    executed = []
    with host.JournalStore(":memory:") as store:
        op = host.OperationHost(store, "approvals", SEED, model=model, approve=approve)
        op.submit(host.configure_input(host.operation_config(
            support=host.SUPPORTED + ["request_approval"], tools=host.CATALOG + [host.APPROVAL_TOOL],
            approvals=gated)))
        op.submit(host.start_input("Add the figures and publish the note."))
        while op.kernel.terminal_json() is None:
            effect, _ = op.step()
            if effect is not None and effect["effect"]["kind"] == "execute_tools":
                executed += [c["call_id"] for c in effect["effect"]["calls"]]
    return op, model, executed


def tool_turns(model):
    """{call_id: (content, is_error)} of the tool turns of the provider call after the tools ran."""
    turns = model.calls[1]["context"]["turns"]
    return {t["tool_call_id"]: (t["content"], bool(t.get("is_error"))) for t in turns if t["role"] == "tool"}


class Approvals(unittest.TestCase):
    def test_each_gated_call_runs_exactly_when_the_host_approves_it(self):
        cases = [
            ("by tool name", lambda r: r["tool_name"] == "add", {ADD}),
            ("by argument", lambda r: r["arguments"].get("text") == "note-471", {PUBLISH}),
            ("all", lambda r: True, {ADD, PUBLISH}),
            ("none", lambda r: False, set()),
        ]
        outputs = {ADD: "85", PUBLISH: host.run_tool("publish", {"text": "note-471"})[0]}
        for name, approve, approved in cases:
            with self.subTest(name):
                seen = []
                op, model, executed = run(lambda r: seen.append(r) or approve(r))
                # The host was asked about both calls, with what the model asked for.
                self.assertEqual([(r["call_id"], r["tool_name"]) for r in seen], [(ADD, "add"), (PUBLISH, "publish")])
                self.assertEqual(seen[0]["arguments"], {"a": 68, "b": 17})
                self.assertTrue(all(r["reason"] for r in seen), seen)
                results = [json.loads(e)["input"].get("outcome", {}).get("result", {}) for e in op.submitted]
                answers = [r for r in results if r.get("kind") == "approval"]
                self.assertEqual([(set(a["approved_call_ids"]), set(a["denied_call_ids"])) for a in answers],
                                 [(approved, {ADD, PUBLISH} - approved)])
                self.assertEqual(sorted(executed), sorted(approved))
                turns = tool_turns(model)
                for call_id in (ADD, PUBLISH):
                    if call_id in approved:
                        self.assertEqual(turns[call_id], (outputs[call_id], False))
                    else:
                        content, is_error = turns[call_id]
                        self.assertTrue(is_error and content.startswith("permission denied: "), turns[call_id])
                self.assertEqual(json.loads(op.kernel.terminal_json())["result"]["termination"], "completed")

    def test_an_ungated_call_runs_beside_the_approved_ones_without_asking(self):
        seen = []
        _, model, executed = run(lambda r: seen.append(r["call_id"]) or False, gated=("publish",))
        self.assertEqual((seen, executed), ([PUBLISH], [ADD]))
        self.assertEqual(tool_turns(model)[ADD], ("85", False))


if __name__ == "__main__":
    unittest.main()
