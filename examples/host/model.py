"""A scripted model: it answers a call_provider effect from the operation's seed and what the
effect carries (the rendered turns and the offered tools), never from the clock, so the same
effect always gets the same answer, on the live handle and on a restored one alike."""

import hashlib
import json


def draw(seed, *parts):
    """A deterministic integer from the seed and the given texts."""
    h = hashlib.sha256(repr((seed,) + parts).encode()).digest()
    return int.from_bytes(h[:8], "big")


class ScriptedModel:
    """Asks for tool calls for a number of rounds decided by the seed, then gives its final
    answer. A round is one assistant turn with tool calls already in the rendered context."""

    route = {"routeId": "scripted/model-1", "provider": "scripted", "model": "model-1"}

    def __init__(self, seed, max_rounds=3):
        self.seed = seed
        self.rounds = 1 + draw(seed, "rounds") % max_rounds

    @staticmethod
    def _turns(call):
        return call.get("context", {}).get("turns", [])

    def answer(self, call):
        """The provider outcome (a dict) for the body of a call_provider effect."""
        turns = self._turns(call)
        done = sum(1 for t in turns if t.get("role") == "assistant" and t.get("tool_calls"))
        tools = [t["name"] for t in call.get("tools", [])]
        last = turns[-1].get("content", "") if turns else ""
        if done >= self.rounds or not tools:
            text = "Answer %d after %d round(s): %s" % (draw(self.seed, "final", last) % 1000, done, last[:40])
            return self._completed(text, [])
        count = 1 + draw(self.seed, "count", done) % 2
        calls = []
        for i in range(count):
            name = tools[draw(self.seed, "tool", done, i) % len(tools)]
            arguments = self._arguments(name, done, i)
            # Call ids are unique within the operation: the round and the call's place in it.
            calls.append({"call_id": "call-%d-%d" % (done, i), "name": name, "arguments": arguments})
        return self._completed("Round %d: calling %s." % (done, ", ".join(c["name"] for c in calls)), calls)

    def _arguments(self, name, done, i):
        n = draw(self.seed, "args", done, i)
        if name == "add":
            return {"a": n % 100, "b": (n >> 8) % 100}
        return {"query": "topic-%d" % (n % 997)}

    @staticmethod
    def _completed(text, calls):
        return {"status": "succeeded",
                "result": {"kind": "provider",
                           "outcome": {"kind": "completed",
                                       "message": {"role": "assistant", "content": text, "tool_calls": calls},
                                       "stop_reason": "tool_use" if calls else "end_turn"}}}


def request_fingerprint(call):
    """The fingerprint of the request the host would send for this effect: SHA-256 over the
    rendered context and the tools as sorted compact JSON."""
    text = json.dumps([call.get("context", {}), call.get("tools", [])], sort_keys=True, separators=(",", ":"))
    return "sha256:" + hashlib.sha256(text.encode()).hexdigest()
