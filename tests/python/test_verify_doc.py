"""verifiable_operation_json over the evidence of a real run: what each verdict says about kept
evidence that was altered or cut, and the request and report examples of the reference
(docs/reference/, its pages in the index's order)."""

import base64
import hashlib
import json
import re
import unittest

from taloncrest import _kernel

import reference_pages

OP = "op-1"
ROUTE = {"routeId": "scripted/model-1"}


def sha256(data: bytes) -> str:
    return "sha256:" + hashlib.sha256(data).hexdigest()


def run_agent():
    """An agent with one tool round, kept as a host keeps it: the record bytes, the advised
    checkpoint (through step 2), one session-log stream, the head of the last commit, and a
    checkpoint taken at the end (through the last record)."""
    kernel, journal, checkpoints, log = _kernel._CanonicalKernel(), [], [], []

    def event(value):
        log.append(json.dumps(value, separators=(",", ":")).encode())

    def submit(payload):
        n = len(journal)
        prepared = kernel.prepare(json.dumps({"operation_id": OP, "input_id": f"in-{n}",
                                              "observed_at_ms": str(1000 + n), "input": payload}))
        assert prepared.status == "prepared", prepared.fault_json
        journal.append(prepared.record_bytes)
        if kernel.commit(prepared.prepare_token, prepared.record_digest).checkpoint_advice_json:
            checkpoints.append(kernel.checkpoint_candidate())
            kernel.ack_checkpoint(checkpoints[-1].through_step_seq, checkpoints[-1].covered_head)
        return prepared.record_digest

    def provider(effect_id, effect, searched):
        fingerprint = sha256(json.dumps(effect, sort_keys=True).encode())
        event({"kind": "prompt_measured", "effect_id": effect_id, "measurement": {"requestFingerprint": fingerprint}})
        event({"kind": "provider_attempt", "effect_id": effect_id, "request_fingerprint": fingerprint,
               "route": ROUTE, "status": "succeeded"})
        event({"kind": "llm_completed", "effect_id": effect_id, "invocation_id": effect_id})
        calls = [] if searched else [{"call_id": "c1", "name": "search", "arguments": {"q": "kernel"}}]
        message = {"role": "assistant", "content": "Done." if searched else "Searching.", "tool_calls": calls}
        return {"kind": "provider", "outcome": {"kind": "completed", "message": message, "stop_reason": "end_turn"}}

    submit({"kind": "configure_operation", "config": {
        "host_effect_support": {"supported": ["call_provider", "execute_tools", "load_payload"]},
        "tool_catalog": [{"name": "search", "description": "search the docs", "parameters": {}}],
        "feature_policy": {"stable_core_tool_ids": ["search"]},
        "recovery_policy": {"tail_bounds": {"soft_records": "3", "hard_records": "100",
                                            "soft_bytes": "1000000", "hard_bytes": "2000000"}}}})
    event({"kind": "run_started", "route": ROUTE})
    head = submit({"kind": "start_operation", "entry": {"kind": "agent", "task": {"goal": "What does it do?"}},
                   "initial_context": {}})
    searched = False
    while kernel.lifecycle() == "running":
        for pending in json.loads(kernel.pending_effects_json()):
            effect = pending["effect"]
            if effect["kind"] == "call_provider":
                result = provider(pending["effect_id"], effect, searched)
            else:
                searched = True
                result = {"kind": "tools", "results": [
                    {"kind": "inline", "call_id": c["call_id"],
                     "result": {"output": "it journals every step", "disposition": "recoverable"}}
                    for c in effect["calls"]]}
            head = submit({"kind": "resolve_effect", "effect_id": pending["effect_id"],
                           "outcome": {"status": "succeeded", "result": result}})
    assert kernel.lifecycle() == "completed" and len(journal) == 5 and len(checkpoints) == 1
    return journal, checkpoints[0].checkpoint_bytes, log, head, kernel.checkpoint_candidate().checkpoint_bytes


JOURNAL, CHECKPOINT, LOG, HEAD, FINAL_CHECKPOINT = run_agent()
LAST = len(JOURNAL) - 1


def request(command="verify", journal=JOURNAL, session_logs=None, checkpoints=None, **members):
    evidence = {"journal": [list(b) for b in journal]}
    if session_logs is not None:
        evidence["session_logs"] = [[list(line) for line in stream] for stream in session_logs]
    if checkpoints is not None:
        evidence["checkpoints"] = [list(b) for b in checkpoints]
    return json.dumps({"operation_id": OP, "command": command, "evidence": evidence, **members})


def answer(text):
    return json.loads(_kernel.verifiable_operation_json(text))


def verify(journal=JOURNAL, session_logs=(LOG,), checkpoints=(CHECKPOINT,), strict=True, require_complete=True):
    return answer(request("verify", journal, list(session_logs), list(checkpoints), strict=strict,
                          require_complete=require_complete))


def flipped(data, at):
    """The bytes with the one at `at` (an index, or the first byte of a text) changed."""
    if not isinstance(at, int):
        at = data.index(at)
    out = bytearray(data)
    out[at] ^= 1
    return bytes(out)


def details(report, verdict=None):
    """Every check of the report (segment rules, cross-checks, checkpoint checks) as rule: detail."""
    v = report["validation"]
    checks = [c for s in v["segments"] for c in s["rules"]] + v["cross_checks"] + v["checkpoint_checks"]
    return "\n".join(f"{c['rule']}: {c['detail']}" for c in checks if verdict is None or c["verdict"] == verdict)


def replaced(index, data):
    journal = list(JOURNAL)
    journal[index] = data
    return journal


def rehashed(record, new_input):
    """The record with another canonical input and every digest but the step digest recomputed."""
    fields = json.loads(record)
    fields["canonical_input"]["data"] = base64.b64encode(new_input).decode()
    fields["input_digest"] = sha256(new_input)
    del fields["record_digest"]
    fields["record_digest"] = sha256(json.dumps(fields, separators=(",", ":"), sort_keys=True).encode())
    return json.dumps(fields, separators=(",", ":"), sort_keys=True).encode()


class Verdicts(unittest.TestCase):
    def test_everything_kept_passes_and_names_the_kept_head(self):
        report = verify()
        self.assertEqual(report["verdict"], "pass", details(report))
        self.assertEqual(details(report, "degraded") + details(report, "fail"), "")
        [segment] = report["validation"]["segments"]
        self.assertEqual(segment["hops"], len(JOURNAL))
        last = answer(request("inspect"))["records"][-1]
        self.assertEqual((last["step_seq"], last["record_digest"]), (str(LAST), HEAD))

    def test_altered_bytes(self):
        last = JOURNAL[LAST]
        other_run = rehashed(last, base64.b64decode(json.loads(last)["canonical_input"]["data"])
                             .replace(b"Done.", b"Gone."))
        self.assertEqual(rehashed(last, base64.b64decode(json.loads(last)["canonical_input"]["data"])), last)
        cases = [
            # (what, journal, checkpoints, verdict, a finding the report holds)
            ("genesis: a byte of its input", replaced(0, flipped(JOURNAL[0], JOURNAL[0].index(b'"data":"') + 20)),
             [CHECKPOINT], "fail", "C1: record_corrupted: kernel record rejected: record op-1 step 0: canonical input "
                                   "hashes to"),
            ("genesis: a member name", replaced(0, flipped(JOURNAL[0], b"record_digest")), [CHECKPOINT], "degraded",
             "C5a: the genesis record is not in the journal (pruned prefix); the identity anchor is unverifiable"),
            ("genesis: not JSON", replaced(0, flipped(JOURNAL[0], 0)), [CHECKPOINT], "fail",
             "C1: transaction_conflict: record op-1 step 1 expects head"),
            ("last: its input digest", replaced(LAST, flipped(last, b"sha256:")), [CHECKPOINT],
             "fail", "C1: record_corrupted: kernel record rejected: record op-1 step 4: canonical input hashes to"),
            ("last: a member name", replaced(LAST, flipped(last, b"step_digest")), [CHECKPOINT], "degraded",
             "C1: partial chain: every surviving link verified"),
            ("last: not JSON", replaced(LAST, flipped(last, 0)), [CHECKPOINT], "unavailable", ""),
            ("last: another input, digests recomputed", replaced(LAST, other_run), [CHECKPOINT], "fail",
             "C3: record_corrupted: replaying the transition at step 4 produced record digest"),
            ("a middle record dropped", JOURNAL[:2] + JOURNAL[3:], [CHECKPOINT], "fail",
             "C1: transaction_conflict: record op-1 step 3 expects head"),
            ("a record kept twice", JOURNAL + [last], [CHECKPOINT], "fail", "C1: transaction_conflict"),
            ("the prefix a checkpoint covers pruned", JOURNAL[3:], [CHECKPOINT], "fail",
             "C1: transaction_conflict: record op-1 step 3 expects head"),
            ("records out of order", JOURNAL[::-1], [CHECKPOINT], "pass", ""),
        ] + [(f"checkpoint: byte {at} of {len(CHECKPOINT)}", JOURNAL, [flipped(CHECKPOINT, at)], "unavailable",
              "C5a: checkpoint blob did not decode \u2014 its claims are unverifiable (C7): ")
             for at in (0, len(CHECKPOINT) // 2, len(CHECKPOINT) - 2)]
        for what, journal, checkpoints, verdict, finding in cases:
            with self.subTest(what):
                report = verify(journal, checkpoints=checkpoints)
                self.assertEqual(report["verdict"], verdict, details(report))
                self.assertIn(finding, details(report))

    def test_a_missing_tail_passes(self):
        """The chain ends where the kept records end: only the kept head, or a checkpoint's
        degraded C5a, shows that records are missing."""
        # "op-1" becomes "np-1": the record is refused, and filed under the operation it names.
        renamed = replaced(LAST, flipped(JOURNAL[LAST], JOURNAL[LAST].index(b'"operation_id":"op-1"') + 16))
        for what, journal in (("the last record dropped", JOURNAL[:LAST]), ("the last record renamed", renamed)):
            for checkpoint, c5a in ((CHECKPOINT, "pass"), (FINAL_CHECKPOINT, "degraded")):
                with self.subTest(what, checkpoint_covers_the_tail=checkpoint is FINAL_CHECKPOINT):
                    report = verify(journal, checkpoints=[checkpoint])
                    self.assertEqual(report["verdict"], "pass", details(report))
                    self.assertEqual(report["validation"]["segments"][0]["hops"], LAST)
                    self.assertEqual(report["validation"]["checkpoint_checks"][0]["verdict"], c5a)
                    if c5a == "degraded":
                        self.assertIn("no journal record at the covered step 4; the covered head is unverifiable",
                                      details(report))
                    last = answer(request("inspect", journal))["records"][-1]
                    self.assertNotEqual(last["record_digest"], HEAD)

    def test_options(self):
        cases = [
            # (what, session logs, checkpoints, strict, require_complete, verdict, finding)
            ("no session log, require_complete", [], [CHECKPOINT], False, True, "unavailable", ""),
            ("no checkpoint, require_complete", [LOG], [], False, True, "unavailable", ""),
            ("nothing but the journal", [], [], False, False, "pass", ""),
            ("a stream without lines", [[]], [], False, False, "unavailable", "C8: no llm_completed events"),
            ("another operation's checkpoint satisfies require_complete", [LOG], [_other_checkpoint()], True, True,
             "pass", "C5a: checkpoint names operation op-2; the journal holds no segment for it"),
            ("strict re-derives the checkpoint", [LOG], [CHECKPOINT], True, True, "pass",
             "strict replay reproduces the captured state digest at step 2; the checkpoint+tail restore ladder "
             "holds against the 2 journal record(s) above the covered step"),
            ("not strict", [LOG], [CHECKPOINT], False, True, "pass",
             "C5a: genesis digest anchored; covered head anchored at step 2\n"),
            ("a line that is not JSON", [LOG + [b"{"]], [], False, False, "unavailable", ""),
            ("an attempt on another route", [LOG + [LOG[2].replace(b"model-1", b"model-2")]], [], False, False, "fail",
             "C6.3: stream #0: attempt op-1:step:1:effect:0 ran on route scripted/model-2 inside a run pinned to "
             "scripted/model-1"),
            ("an attempt no prompt_measured announced", [[line for line in LOG if b"prompt_measured" not in line]], [],
             False, False, "fail", "C6.2: stream #0: attempt op-1:step:1:effect:0 carries fingerprint"),
            ("an attempt for an effect never published", [LOG + [LOG[2].replace(b":step:1:", b":step:0:")]], [], False,
             False, "fail", "C6.1: stream #0: attempt names op-1:step:0:effect:0, but the deterministic re-plan"),
            ("no run_started: routes unverifiable, not failed", [LOG[1:]], [], False, False, "pass",
             "C6.3: 0 attempt(s) verified for in-run route stability; 2 attempt(s) unverifiable"),
        ]
        for what, logs, checkpoints, strict, complete, verdict, finding in cases:
            with self.subTest(what):
                report = verify(session_logs=logs, checkpoints=checkpoints, strict=strict, require_complete=complete)
                self.assertEqual(report["verdict"], verdict, details(report))
                self.assertIn(finding, details(report) + "\n")

    def test_replay_and_fork(self):
        cut = JOURNAL[:2] + JOURNAL[3:]
        cases = [
            # (journal, at_step, verdict, compared_steps, first_divergence)
            (JOURNAL, None, "pass", 5, None),
            (JOURNAL, 2, "pass", 3, None),
            (cut, 1, "pass", 2, None),
            (JOURNAL, 9, "unavailable", 5, "operation op-1 has no step 9"),
            (cut, None, "unavailable", 4, "C1 failed; a re-plan over a broken chain would only re-report that break"),
        ]
        for journal, at_step, verdict, compared, divergence in cases:
            with self.subTest(at_step=at_step, records=len(journal)):
                report = answer(request("replay", journal, at_step=at_step))
                self.assertEqual((report["verdict"], report["compared_steps"], report["first_divergence"]),
                                 (verdict, compared, divergence))
        fork = answer(request("fork", at_step=2))
        self.assertEqual((fork["parent_input_id"], fork["source_records"], fork["at_step"]), ("in-2", 3, "2"))
        self.assertEqual(fork["parent_record_digest"], json.loads(JOURNAL[2])["record_digest"])
        branch = _kernel._CanonicalKernel()
        branch.restore(None, JOURNAL[:3])
        self.assertEqual(json.loads(branch.pending_effects_json())[0]["effect_id"], "op-1:step:2:effect:0")
        with self.assertRaises(ValueError) as caught:
            _kernel.verifiable_operation_json(request("fork", cut, at_step=3))
        self.assertEqual(caught.exception.args[0],
                         "C1 failed; a re-plan over a broken chain would only re-report that break")


def _other_checkpoint():
    """A valid checkpoint of another operation."""
    kernel = _kernel._CanonicalKernel()
    for n, payload in enumerate([
            {"kind": "configure_operation", "config": {"host_effect_support": {"supported": ["call_provider"]}}},
            {"kind": "start_operation", "entry": {"kind": "agent", "task": {"goal": "g"}}, "initial_context": {}}]):
        prepared = kernel.prepare(json.dumps({"operation_id": "op-2", "input_id": f"in-{n}",
                                              "observed_at_ms": str(1000 + n), "input": payload}))
        kernel.commit(prepared.prepare_token, prepared.record_digest)
    return kernel.checkpoint_candidate().checkpoint_bytes


def documented_examples(tag):
    return [json.loads(block) for _, text in reference_pages.pages()
            for block in re.findall(r"^```json " + tag + r"\n(.*?)^```$", text, re.M | re.S)]


def members(value):
    """The member names of a document, nested objects and the first element of arrays included."""
    if isinstance(value, dict):
        return {key: members(item) for key, item in value.items()}
    if isinstance(value, list) and value:
        return [members(value[0])]
    return None if not isinstance(value, list) else []


class DocumentedExamples(unittest.TestCase):
    def test_each_request_answers_the_documented_report(self):
        requests, reports = documented_examples("verify-request"), documented_examples("verify-report")
        self.assertEqual(len(requests), 4)
        self.assertEqual(len(reports), 4)
        documented = {report.get("command", "fork"): report for report in reports}
        fill = {"journal": [list(b) for b in JOURNAL], "session_logs": [[list(line) for line in LOG]],
                "checkpoints": [list(CHECKPOINT)]}
        for example in requests:
            with self.subTest(example["command"]):
                # A documented request's evidence lists stand for what the host kept.
                example["evidence"] = {name: fill[name] for name in example["evidence"]}
                report = answer(json.dumps(example))
                expected = documented[example["command"]]
                self.assertEqual(members(report), members(expected))
                self.assertEqual(report.get("verdict"), expected.get("verdict"))


if __name__ == "__main__":
    unittest.main()
