"""verifiable_operation_json: request refusals and answers over evidence built here."""

import json
import unittest

import taloncrest._kernel as k

PARENT_CHAIN = ("c4.parent_chain: parent links are not journaled; an orphan spawn cannot resolve (no outstanding "
                "effect), which C3's re-plan enforces structurally")
LEDGER = ("c5b.launch_token_ledger: the durable LaunchToken ledger lives in checkpoints; provide --checkpoint to check "
          "token reuse across TaskLaunch payloads (the journal-direct shadow \u2014 (task_id, attempt_id) pair "
          "uniqueness \u2014 is checked under C4)")


def request(command="verify", journal=(), session_logs=None, checkpoints=None, **members):
    evidence = {"journal": [list(b) for b in journal]}
    if session_logs is not None:
        evidence["session_logs"] = [[list(line) for line in stream] for stream in session_logs]
    if checkpoints is not None:
        evidence["checkpoints"] = [list(b) for b in checkpoints]
    return json.dumps(dict(operation_id="op", command=command, evidence=evidence, **members))


class Registry(unittest.TestCase):
    def test_place_signature_and_doc(self):
        names = k.__all__
        self.assertEqual(names[names.index("verdict_output_schema") + 1:names.index("verdict_output_schema") + 3],
                         ["verifiable_operation_json", "evolution_validate_json"])
        self.assertEqual(k.verifiable_operation_json.__text_signature__, "(request)")
        self.assertIn("verifiable", k.verifiable_operation_json.__doc__)
        with self.assertRaises(TypeError) as caught:
            k.verifiable_operation_json(5)
        self.assertEqual(str(caught.exception), "argument 'request': 'int' object cannot be converted to 'PyString'")


class Requests(unittest.TestCase):
    def refusal(self, text):
        with self.assertRaises(ValueError) as caught:
            k.verifiable_operation_json(text)
        self.assertEqual(len(caught.exception.args), 1)
        return caught.exception.args[0]

    def test_error_texts(self):
        self.assertEqual(self.refusal(""), "invalid verifiable request: EOF while parsing a value at line 1 column 0")
        self.assertEqual(self.refusal(request("Verify")), "unknown verifiable command: Verify")
        self.assertEqual(self.refusal(request("fork", at_step=None)), "fork requires at_step")
        self.assertEqual(self.refusal('["op","verify",{},false,false]'),
                         "invalid verifiable request: invalid length 5, expected struct JsonOperationRequest with 6 "
                         "elements at line 1 column 30")
        bad = [
            '{"operation_id":"op","command":"verify","evidence":{"journal":["abc"]}}',
            '{"operation_id":"op","command":"verify","evidence":null}',
            '{"operation_id":"op","command":"verify","strict":null}',
            '{"operation_id":"op","command":"verify","at_step":"7"}',
            '{"operation_id":"op","command":"verify","at_step":-1}',
            '{"operation_id":"op","command":"verify","evidence":{"journal":[[256]]}}',
            '{"command":"verify"}',
        ]
        for text in bad:
            with self.subTest(text=text):
                self.assertTrue(self.refusal(text).startswith("invalid verifiable request: "))

    def test_unknown_members_are_skipped_and_at_step_ignored_by_verify(self):
        text = ('{"operation_id":"op","command":"verify","x":[1,{"y":2}],"at_step":7,'
                '"evidence":{"journal":[],"z":null}}')
        self.assertEqual(json.loads(k.verifiable_operation_json(text))["verdict"], "unavailable")


class EvidenceOnly(unittest.TestCase):
    def answer(self, text):
        out = k.verifiable_operation_json(text)
        self.assertFalse(out.endswith("\n"))
        self.assertEqual(out, json.dumps(json.loads(out), separators=(",", ":"), ensure_ascii=False, sort_keys=True))
        return json.loads(out)

    def test_empty_evidence(self):
        doc = self.answer(request())
        self.assertEqual(doc, {
            "command": "verify", "operation_id": "op", "require_complete": False, "schema": "verifiable-report/v2",
            "verdict": "unavailable",
            "validation": {"checkpoint_checks": [], "checkpoints": None, "cross_checks": [],
                           "deferred": [PARENT_CHAIN, LEDGER], "segments": [], "session_events": None,
                           "unparseable_checkpoints": 0, "unparseable_events": 0, "unparseable_records": 0}})

    def test_undecodable_checkpoint_drops_the_ledger_text(self):
        validation = self.answer(request(checkpoints=[b"nope"]))["validation"]
        self.assertEqual(validation["deferred"], [PARENT_CHAIN])
        self.assertEqual(validation["checkpoints"], 0)
        self.assertEqual(validation["unparseable_checkpoints"], 1)
        self.assertEqual(validation["checkpoint_checks"][0]["rule"], "C5a")
        self.assertTrue(validation["checkpoint_checks"][0]["detail"].startswith(
            "checkpoint blob did not decode \u2014 its claims are unverifiable (C7): "))

    def test_salvaged_entries_and_degraded_hops(self):
        journal = [b'{"operation_id":"op","step_seq":"+7"}', b'{"step_seq":3}', b"\xff\xfe", b'{"operation_id":"op"}']
        doc = self.answer(request(journal=journal))
        validation = doc["validation"]
        self.assertEqual(validation["unparseable_records"], 1)
        [segment] = validation["segments"]
        self.assertEqual(segment["operation_id"], "op")
        self.assertEqual(segment["hops"], 2)
        self.assertEqual([(h["ordinal"], h["step_seq"]) for h in segment["degraded_hops"]], [(0, 7), (3, None)])
        self.assertTrue(segment["degraded_hops"][0]["reason"].startswith("malformed_envelope: "))
        self.assertEqual([r["rule"] for r in segment["rules"]], ["C1", "C2", "C3", "C4"])
        self.assertEqual(doc["verdict"], "unavailable")

        inspect = self.answer(request("inspect", journal=journal, session_logs=[[b"{}", b"[]"]]))
        self.assertEqual(inspect["evidence"], {"checkpoints": None, "journal_records": 4, "session_events": 1})
        self.assertEqual(inspect["records"], [])
        self.assertEqual(inspect["validation"]["unparseable_events"], 1)

    def test_cross_checks_without_events(self):
        validation = self.answer(request(session_logs=[[]]))["validation"]
        self.assertEqual(validation["session_events"], 0)
        self.assertEqual([(c["rule"], c["verdict"]) for c in validation["cross_checks"]],
                         [("C6.1", "degraded"), ("C6.2", "degraded"), ("C6.3", "degraded"), ("C8", "degraded")])
        self.assertEqual(validation["cross_checks"][1]["detail"],
                         "no provider_attempt events in any stream \u2014 a pre-0.2.63 log carries none (C7); "
                         "attempt fingerprint\u2194prompt_measured join unchecked")

    def test_replay_and_fork_without_records(self):
        replay = self.answer(request("replay", at_step=7))
        self.assertEqual((replay["at_step"], replay["compared_steps"], replay["verdict"], replay["first_divergence"]),
                         ("7", 0, "unavailable", "operation op has no step 7"))
        with self.assertRaises(ValueError) as caught:
            k.verifiable_operation_json(request("fork", at_step=0))
        self.assertEqual(caught.exception.args[0], "operation op has no step 0")


if __name__ == "__main__":
    unittest.main()
