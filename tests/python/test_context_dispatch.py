"""context_prepare_json and context_verify_json: a call_provider effect built here with hashlib
and json, its digests computed independently of the kernel."""

import copy
import hashlib
import json
import unittest

import taloncrest._kernel as k


def canonical(value):
    # Canonical JSON for the ASCII texts and small integers used here.
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def tag(value):
    return "sha256:" + hashlib.sha256(canonical(value).encode()).hexdigest()


def h(c):
    return "sha256:" + c * 64


def entry(entry_id, digest, source, ordinal):
    return {"entry_id": entry_id, "content_digest": digest, "source": source, "ordinal": ordinal}


def committed_effect():
    state = {"schema": "context/v1", "generation": 7,
             "system": [entry("sys:0", h("1"), "system", 0)], "knowledge": [],
             "history": [entry("h:1", h("2"), "history", 1), entry("h:2", h("3"), "history", 2)],
             "state": [entry("task", h("4"), "state", 0)], "task_state": h("4"), "signals": [h("6")]}
    state["digest"] = tag(state)
    turns = [{"role": "user", "content": "hello"}, {"role": "assistant", "content": "hi"}]
    context = {"system_stable": "You are terse.", "turns": turns, "frozen_prefix_len": 1}
    tools = [{"name": "search", "description": "find things", "parameters": {"type": "object"}}]
    candidate = {
        "schema": "context/v1", "operation_id": "op", "step_id": "op:step:3", "input_sequence": 3,
        "state": state, "runtime_inputs": h("8"), "policy_digest": h("9"),
        "rendered_snapshot": tag([context, tools]),
        "selections": [{"entry_id": "h:1", "action": "include", "reason": "history_rendered"},
                       {"entry_id": "h:2", "action": "page_out", "reason": "history_payload_paged_out"}],
        "input_budget_tokens": 1000, "projected_tokens": 250, "pressure_ppm": 250000,
        "cache_prefix": {"digest": tag(["You are terse.", "", turns[:1]]), "entries": 1},
    }
    return {"context_candidate": candidate, "context": context, "tools": tools}


MEASUREMENT = {"requestFingerprint": h("f"), "inputTokens": 120, "source": {"kind": "host_provided"},
               "confidence": "high_confidence"}
ROUTE = {"provider": "p", "model": "m", "limits": {"b": 1, "a": [1, 2]}}


def prepare(effect, route=ROUTE, fingerprint=h("f")):
    return k.context_prepare_json(json.dumps({"effect": effect, "request_fingerprint": fingerprint,
                                              "provider_route": route, "prompt_measurement": MEASUREMENT}))


def verify(effect, preparation_text):
    return k.context_verify_json('{"effect":%s,"preparation":%s}' % (json.dumps(effect), preparation_text))


class ContextDispatch(unittest.TestCase):
    def test_registration(self):
        for fn, doc in ((k.context_prepare_json,
                         "Freeze host route and measurement against the kernel's committed Context candidate."),
                        (k.context_verify_json,
                         "Verify recorded execution evidence against a replayed Context candidate.")):
            self.assertEqual(fn.__text_signature__, "(request)")
            self.assertEqual(fn.__doc__, doc)
        for fn in (k.context_prepare_json, k.context_verify_json):
            with self.assertRaises(TypeError):
                fn(b"{}")

    def test_prepare_digests_and_verify(self):
        effect = committed_effect()
        text = prepare(effect)
        answer = json.loads(text)
        self.assertEqual(list(answer), ["execution_input", "plan", "binding", "state", "provider_route",
                                        "prompt_measurement"])
        plan, execution_input = answer["plan"], answer["execution_input"]
        self.assertEqual(plan["measurement_fingerprints"], [tag(MEASUREMENT)])
        self.assertEqual(plan["provider_profile_digest"], tag(ROUTE))
        self.assertEqual(plan["plan_id"], tag({key: v for key, v in plan.items() if key != "plan_id"}))
        self.assertEqual(execution_input["input_digest"],
                         tag({key: v for key, v in execution_input.items() if key != "input_digest"}))
        self.assertEqual(execution_input["plan_digest"], plan["plan_id"])
        self.assertEqual(answer["state"], effect["context_candidate"]["state"])
        self.assertEqual(text, prepare(effect))

        self.assertEqual(verify(effect, text), "true")
        # The recorded preparation re-serialised with every member in another order still verifies.
        self.assertEqual(verify(effect, json.dumps(answer, sort_keys=True)), "true")

    def test_recorded_route_order_is_irrelevant(self):
        effect = committed_effect()
        text = prepare(effect)
        answer = json.loads(text)
        answer["provider_route"] = {"model": "m", "limits": {"a": [1, 2], "b": 1}, "provider": "p"}
        self.assertEqual(verify(effect, json.dumps(answer)), "true")
        self.assertEqual(prepare(effect, route=answer["provider_route"]), text)

    def test_changed_selection_reason(self):
        effect = committed_effect()
        answer = json.loads(prepare(effect))
        recorded = copy.deepcopy(answer)
        recorded["plan"]["selections"][1]["reason"] = "edited"
        with self.assertRaises(ValueError) as cm:
            verify(effect, json.dumps(recorded))
        self.assertEqual(str(cm.exception), "context replayed context execution digest mismatch: expected %s, got %s"
                         % (tag(answer), tag(recorded)))

    def test_failures(self):
        effect = committed_effect()
        with self.assertRaises(ValueError) as cm:
            prepare(effect, route={})
        self.assertEqual(str(cm.exception), "context execution input field mismatch: provider_route")
        with self.assertRaises(ValueError) as cm:
            prepare(effect, fingerprint=h("e"))
        self.assertEqual(str(cm.exception), "context execution input field mismatch: measurement request fingerprint")
        # The upper-case form of the same fingerprint is the same fingerprint.
        self.assertEqual(prepare(effect, fingerprint="sha256:" + "F" * 64), prepare(effect))
        # So are the candidate's digests in upper case: a host's text takes either case (only a
        # checkpoint is read in lower case alone).
        upper = copy.deepcopy(effect)
        candidate = upper["context_candidate"]
        for key in ("runtime_inputs", "policy_digest", "rendered_snapshot"):
            candidate[key] = candidate[key].upper().replace("SHA256:", "sha256:")
        candidate["state"]["task_state"] = candidate["state"]["task_state"].upper().replace("SHA256:", "sha256:")
        candidate["cache_prefix"]["digest"] = candidate["cache_prefix"]["digest"].upper().replace("SHA256:", "sha256:")
        self.assertNotEqual(upper, effect)
        self.assertEqual(prepare(upper), prepare(effect))
        with self.assertRaises(ValueError) as cm:
            k.context_verify_json('{"effect":%s}' % json.dumps(effect))
        self.assertRegex(str(cm.exception), r"^missing field `preparation` at line 1 column \d+$")

    def test_cache_prefix_checks(self):
        def resealed(frozen, prefix_entries):
            effect = committed_effect()
            context, candidate = effect["context"], effect["context_candidate"]
            context.pop("frozen_prefix_len")
            if frozen is not None:
                context["frozen_prefix_len"] = frozen
            candidate["rendered_snapshot"] = tag([context, effect["tools"]])
            candidate["cache_prefix"] = None if prefix_entries is None else {
                "digest": tag(["You are terse.", "", context["turns"][:prefix_entries]]), "entries": prefix_entries}
            return effect

        mismatch = "context execution input field mismatch: "
        cases = [
            # frozen prefix, candidate prefix entries, route, answer or error text
            (3, 2, ROUTE, mismatch + "cache prefix boundary"),
            (3, 2, {}, mismatch + "cache prefix boundary"),  # the route is checked after the prefix
            (2, 2, ROUTE, None),
            (0, 0, ROUTE, None),
            (None, 1, ROUTE, mismatch + "cache_prefix"),
            (1, None, ROUTE, mismatch + "cache_prefix"),
            (None, None, {}, mismatch + "provider_route"),
        ]
        for frozen, entries, route, error in cases:
            effect = resealed(frozen, entries)
            if error is None:
                answer = json.loads(prepare(effect, route=route))
                self.assertEqual(answer["plan"]["cache_prefix"], effect["context_candidate"]["cache_prefix"])
                continue
            with self.assertRaises(ValueError, msg=(frozen, entries)) as cm:
                prepare(effect, route=route)
            self.assertEqual(str(cm.exception), error, (frozen, entries))


if __name__ == "__main__":
    unittest.main()
