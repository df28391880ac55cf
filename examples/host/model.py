"""A scripted model: it answers a call_provider effect from the operation's seed and what the
effect carries (the rendered turns and the offered tools), never from the clock, so the same
effect always gets the same answer, on the live handle and on a restored one alike.

Like a real provider it reports what the call consumed: the input tokens of the request it was
sent (the rendered context and the tool schemas) and the output tokens of its reply, both
estimated from their sizes with a little seeded slack. A request over the call's input budget
is answered with a context overflow instead of a reply."""

import hashlib
import json
from typing import Any, Optional


def draw(seed: int, *parts: object) -> int:
    """A deterministic integer from the seed and the given texts."""
    h = hashlib.sha256(repr((seed,) + parts).encode()).digest()
    return int.from_bytes(h[:8], "big")


class ScriptedModel:
    """Asks for tool calls for a number of rounds decided by the seed, then gives its final
    answer. A round is one assistant turn with tool calls already in the rendered context."""

    route: dict[str, str] = {"routeId": "scripted/model-1", "provider": "scripted", "model": "model-1"}

    def __init__(self, seed: int, max_rounds: int = 3, report_usage: bool = True, workflow_nodes: int = 3) -> None:
        self.seed = seed
        self.rounds = 1 + draw(seed, "rounds") % max_rounds
        # Whether the outcomes carry observed_input_tokens / observed_output_tokens.
        self.report_usage = report_usage
        # The most nodes of a workflow the model starts when it is offered start_workflow.
        self.workflow_nodes = workflow_nodes

    @staticmethod
    def _turns(call: dict[str, Any]) -> list[dict[str, Any]]:
        turns: list[dict[str, Any]] = call.get("context", {}).get("turns", [])
        return turns

    def answer(self, call: dict[str, Any], effect_id: Optional[str] = None) -> dict[str, Any]:
        """The provider outcome (a dict) for the body of a call_provider effect (`effect_id`, when
        given, makes the reply's call ids unique within the operation, as a real provider's are)."""
        input_tokens = self.input_tokens(call)
        budget = call.get("context_candidate", {}).get("input_budget_tokens")
        if self.report_usage and budget is not None and input_tokens > budget:
            return {"status": "succeeded",
                    "result": {"kind": "provider",
                               "outcome": {"kind": "context_overflow", "observed_input_tokens": input_tokens}}}
        text, calls = self._reply(call, effect_id)
        outcome = self._completed(text, calls)
        if self.report_usage:
            provider = outcome["result"]["outcome"]
            provider["observed_input_tokens"] = input_tokens
            provider["observed_output_tokens"] = self.output_tokens(text, calls)
        return outcome

    def _reply(self, call: dict[str, Any], effect_id: Optional[str]) -> tuple[str, list[dict[str, Any]]]:
        """(text, tool calls) of the model's reply."""
        turns = self._turns(call)
        done = sum(1 for t in turns if t.get("role") == "assistant" and t.get("tool_calls"))
        tools = [t["name"] for t in call.get("tools", [])]
        last = turns[-1].get("content", "") if turns else ""
        if done >= self.rounds or not tools:
            return "Answer %d after %d round(s): %s" % (draw(self.seed, "final", last) % 1000, done, last[:40]), []
        count = 1 + draw(self.seed, "count", done) % 2
        calls: list[dict[str, Any]] = []
        for i in range(count):
            name = tools[draw(self.seed, "tool", done, i) % len(tools)]
            arguments = self._arguments(name, done, i)
            # Call ids are unique within the operation: the step of the call's effect (or, without
            # it, the round) and the call's place in the reply.
            where = effect_id.split(":step:")[-1].split(":")[0] if effect_id else done
            calls.append({"call_id": "call-%s-%d" % (where, i), "name": name, "arguments": arguments})
        # A reply that delegates to a workflow does nothing else.
        calls = [c for c in calls if c["name"] == "start_workflow"][:1] or calls
        return "Round %d: calling %s." % (done, ", ".join(c["name"] for c in calls)), calls

    def _arguments(self, name: str, done: int, i: int) -> dict[str, Any]:
        n = draw(self.seed, "args", done, i)
        if name == "add":
            return {"a": n % 100, "b": (n >> 8) % 100}
        if name == "start_workflow":
            return workflow_spec(self.seed, "delegated-%d" % done, self.workflow_nodes, prefix="r%d-" % done)
        if name == "publish":
            return {"text": "note-%d" % (n % 997)}
        return {"query": "topic-%d" % (n % 997)}

    def input_tokens(self, call: dict[str, Any]) -> int:
        """The input tokens the provider counts for the request: about one per four bytes of the
        rendered turns and tool schemas, a few per turn for the message framing, and a seeded
        slack of up to 15 for what the provider adds of its own."""
        context = call.get("context", {})
        turns = list(context.get("turns", []))
        if context.get("state_turn"):
            turns.append(context["state_turn"])
        size = sum(len(str(t.get("content", "")).encode()) for t in turns)
        size += sum(len(json.dumps(t.get("tool_calls", []), separators=(",", ":"))) for t in turns if t.get("tool_calls"))
        size += len(json.dumps(call.get("tools", []), sort_keys=True, separators=(",", ":")))
        return size // 4 + 4 * len(turns) + draw(self.seed, "input", request_fingerprint(call)) % 16

    def output_tokens(self, text: str, calls: list[dict[str, Any]]) -> int:
        """The output tokens of a reply: about one per four bytes of its text and tool calls,
        at least one, with a seeded slack of up to 7."""
        size = len(text.encode()) + len(json.dumps(calls, sort_keys=True, separators=(",", ":")))
        return 1 + size // 4 + draw(self.seed, "output", text) % 8

    @staticmethod
    def _completed(text: str, calls: list[dict[str, Any]]) -> dict[str, Any]:
        return {"status": "succeeded",
                "result": {"kind": "provider",
                           "outcome": {"kind": "completed",
                                       "message": {"role": "assistant", "content": text, "tool_calls": calls},
                                       "stop_reason": "tool_use" if calls else "end_turn"}}}


def workflow_spec(seed: int, name: str, max_nodes: int, prefix: str = "") -> dict[str, Any]:
    """A seeded workflow of one to `max_nodes` nodes, each after one of the nodes before it or
    after none."""
    count = 1 + draw(seed, "nodes", name) % max_nodes
    nodes: list[dict[str, Any]] = []
    for i in range(count):
        node: dict[str, Any] = {"node_id": "%sn%d" % (prefix, i), "task": {"goal": "Step %d of %s." % (i, name)}}
        before = draw(seed, "after", name, i) % (i + 1)  # i: after none
        if before < i:
            node["depends_on"] = [nodes[before]["node_id"]]
        nodes.append(node)
    return {"name": name, "nodes": nodes}


def request_fingerprint(call: dict[str, Any]) -> str:
    """The fingerprint of the request the host would send for this effect: SHA-256 over the
    rendered context and the tools as sorted compact JSON."""
    text = json.dumps([call.get("context", {}), call.get("tools", [])], sort_keys=True, separators=(",", ":"))
    return "sha256:" + hashlib.sha256(text.encode()).hexdigest()
