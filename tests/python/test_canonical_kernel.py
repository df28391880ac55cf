"""The operation handle _CanonicalKernel: transactions, refusals, checkpoints, restore and views."""

import json
import unittest

import taloncrest._kernel as k

OPERATION = "op"


def envelope(payload, input_id, at):
    return json.dumps({"operation_id": OPERATION, "input_id": input_id, "observed_at_ms": str(at),
                       "input": payload})


def configure(soft_records=100):
    return {"kind": "configure_operation", "config": {
        "host_effect_support": {"supported": ["call_provider", "execute_tools", "load_payload"]},
        "tool_catalog": [{"name": "search", "description": "find", "parameters": {}}],
        "feature_policy": {"stable_core_tool_ids": ["search"]},
        "recovery_policy": {"tail_bounds": {"soft_records": str(soft_records), "hard_records": "1000",
                                            "soft_bytes": "1000000", "hard_bytes": "2000000"}}}}


START = {"kind": "start_operation", "entry": {"kind": "agent", "task": {"goal": "find"}}, "initial_context": {}}


def provider_turn(effect_id, text, calls=()):
    message = {"role": "assistant", "content": text, "tool_calls": list(calls)}
    return {"kind": "resolve_effect", "effect_id": effect_id, "outcome": {"status": "succeeded", "result": {
        "kind": "provider", "outcome": {"kind": "completed", "message": message, "stop_reason": "end_turn"}}}}


def tools_done(effect_id, call_id, output):
    result = {"kind": "inline", "call_id": call_id, "result": {"output": output, "disposition": "recoverable"}}
    return {"kind": "resolve_effect", "effect_id": effect_id,
            "outcome": {"status": "succeeded", "result": {"kind": "tools", "results": [result]}}}


class Host:
    """Drives one handle as a host does: prepare, append the record to its journal, commit."""

    def __init__(self, soft_records=100):
        self.kernel = k._CanonicalKernel()
        self.journal = []  # record bytes, in append order
        self.commits = []
        self.next_input = 0
        self.soft_records = soft_records

    def prepare(self, payload, input_id=None):
        if input_id is None:
            input_id = f"in-{self.next_input}"
            self.next_input += 1
        return self.kernel.prepare(envelope(payload, input_id, 1000 + self.next_input))

    def run(self, payload):
        p = self.prepare(payload)
        assert p.status == "prepared", p.fault_json
        self.journal.append(p.record_bytes)
        c = self.kernel.commit(p.prepare_token, p.record_digest)
        self.commits.append(c)
        return p, c

    def pending(self, kind):
        (effect,) = [e for e in json.loads(self.kernel.pending_effects_json()) if e["effect"]["kind"] == kind]
        return effect["effect_id"]

    def agent_turn(self):
        """Genesis, start, a provider turn asking for a tool, the tool's result."""
        self.run(configure(self.soft_records))
        self.run(START)
        self.run(provider_turn(self.pending("call_provider"), "looking",
                               [{"call_id": "c1", "name": "search", "arguments": {"q": "x"}}]))
        self.run(tools_done(self.pending("execute_tools"), "c1", "found"))

    def finish(self):
        return self.run(provider_turn(self.pending("call_provider"), "The answer."))

    def views(self):
        h = self.kernel
        return h.lifecycle(), h.projection_json(), h.pending_effects_json(), h.terminal_json()


def fault_of(text):
    fault = json.loads(text)
    return fault["code"], fault.get("message")


class NewHandle(unittest.TestCase):
    def test_a_new_handle_is_created_and_empty(self):
        h = k._CanonicalKernel()
        self.assertEqual((h.lifecycle(), h.terminal_json(), h.pending_effects_json()), ("created", None, "[]"))
        self.assertEqual(h.projection_json(), '{"state":"idle"}')
        with self.assertRaises(ValueError) as cm:
            h.checkpoint_candidate()
        self.assertEqual(fault_of(str(cm.exception))[0], "invalid_lifecycle")
        self.assertEqual(len(cm.exception.args), 1)

    def test_class_surface(self):
        self.assertEqual(k._CanonicalKernel.__doc__,
                         "Durable canonical operation handle. It exposes no direct `step` method.")
        self.assertEqual(k._CanonicalKernel.__text_signature__, "()")
        self.assertEqual(k._CanonicalKernel.restore.__doc__,
                         "Replace this native object in place from a checkpoint plus post-checkpoint records.")
        self.assertEqual(k._CanonicalKernel.restore.__text_signature__, "($self, checkpoint_bytes, record_bytes)")
        self.assertEqual(k._CanonicalPreparation.step_seq.__doc__,
                         "Python's arbitrary-precision `int` projection of `WireU64`.")
        self.assertEqual(k._CanonicalPreparation.record_bytes.__doc__,
                         "Exact `KernelRecord::record_bytes()` from core.")
        for name in ("_CanonicalPreparation", "_CanonicalCommit", "_CanonicalCheckpoint", "_CanonicalRestoreCost"):
            with self.subTest(cls=name), self.assertRaises(TypeError) as cm:
                getattr(k, name)()
            self.assertEqual(str(cm.exception), f"No constructor defined for {name}")


class Binding(unittest.TestCase):
    def test_argument_refusals(self):
        h = k._CanonicalKernel()
        cases = [
            (lambda: h.prepare(), TypeError,
             "_CanonicalKernel.prepare() missing 1 required positional argument: 'input_json'"),
            (lambda: h.prepare(5), TypeError, "argument 'input_json': 'int' object cannot be converted to 'PyString'"),
            (lambda: h.commit("a", "b", "c"), TypeError,
             "_CanonicalKernel.commit() takes 2 positional arguments but 3 were given"),
            (lambda: h.restore(None, "a"), TypeError, "argument 'record_bytes': Can't extract `str` to `Vec`"),
            (lambda: h.restore(None, b"ab"), TypeError,
             "argument 'record_bytes': 'int' object cannot be converted to 'PyBytes'"),
            (lambda: h.restore(None), TypeError,
             "_CanonicalKernel.restore() missing 1 required positional argument: 'record_bytes'"),
            (lambda: h.checkpoint_rebase(None), TypeError,
             "argument 'checkpoint_bytes': 'NoneType' object cannot be converted to 'PyBytes'"),
            (lambda: h.checkpoint_rebase("x"), TypeError,
             "argument 'checkpoint_bytes': 'str' object cannot be converted to 'PyBytes'"),
            (lambda: h.ack_checkpoint(1.5, "d"), TypeError,
             "argument 'through_step_seq': 'float' object cannot be interpreted as an integer"),
            (lambda: h.lifecycle(1), TypeError, None),
            (lambda: h.abort(token="t"), TypeError, "_CanonicalKernel.abort() got an unexpected keyword argument 'token'"),
        ]
        for call, error, text in cases:
            with self.subTest(text=text), self.assertRaises(error) as cm:
                call()
            if text is not None:
                self.assertEqual(str(cm.exception), text)
        with self.assertRaises(OverflowError) as cm:
            h.ack_checkpoint(-1, "d")
        self.assertFalse(str(cm.exception).startswith("argument"))
        self.assertEqual(h.lifecycle(), "created")

    def test_malformed_tokens_and_heads_are_wire_scalar_refusals(self):
        h = k._CanonicalKernel()
        digest = "sha256:" + "0" * 64
        cases = [
            (lambda: h.commit("", digest), "wire scalar rejected: prepare token must not be empty"),
            (lambda: h.commit("", ""), "wire scalar rejected: prepare token must not be empty"),
            (lambda: h.commit("t\n", digest), "wire scalar rejected: prepare token must not contain control characters"),
            (lambda: h.commit("t", ""), "wire scalar rejected: digest must not be empty"),
            (lambda: h.abort(""), "wire scalar rejected: prepare token must not be empty"),
            (lambda: h.ack_checkpoint(0, ""), "wire scalar rejected: digest must not be empty"),
        ]
        for call, text in cases:
            with self.subTest(text=text), self.assertRaises(ValueError) as cm:
                call()
            self.assertEqual(cm.exception.args, (text,))

    def test_a_call_overlapping_an_exclusive_one_is_refused(self):
        h = k._CanonicalKernel()
        seen = []

        class Step:
            def __index__(self):
                try:
                    h.lifecycle()
                except RuntimeError as e:
                    seen.append(str(e))
                return 0

        with self.assertRaises(ValueError):
            h.ack_checkpoint(Step(), "sha256:" + "0" * 64)
        self.assertEqual(seen, ["Already mutably borrowed"])
        self.assertEqual(h.lifecycle(), "created")


class Transactions(unittest.TestCase):
    def test_an_agent_operation_runs_to_its_terminal(self):
        host = Host()
        genesis = host.prepare(configure())
        self.assertEqual((genesis.status, genesis.step_seq, genesis.expected_head, genesis.fault_json),
                         ("prepared", 0, None, None))
        self.assertIs(genesis.record_bytes, genesis.record_bytes)
        self.assertEqual(host.kernel.lifecycle(), "created")
        host.journal.append(genesis.record_bytes)
        c = host.kernel.commit(genesis.prepare_token, genesis.record_digest)
        self.assertEqual((c.step_seq, c.record_digest, c.planned_step_json, c.checkpoint_advice_json),
                         (0, genesis.record_digest, genesis.planned_step_json, None))
        self.assertEqual(host.kernel.lifecycle(), "configured")
        head = c.record_digest
        host.next_input = 1
        p, c = host.run(START)
        self.assertEqual((p.expected_head, p.step_seq, c.step_seq), (head, 1, 1))
        self.assertEqual(host.kernel.lifecycle(), "running")
        self.assertEqual(json.loads(host.kernel.published_effects_manifest_json(c.planned_step_json)),
                         [{"effect_id": "op:step:1:effect:0", "kind": "call_provider"}])
        self.assertEqual(json.loads(host.kernel.projection_json())["action"]["effect_id"], "op:step:1:effect:0")
        head = c.record_digest
        p, c = host.run(provider_turn(host.pending("call_provider"), "looking",
                                      [{"call_id": "c1", "name": "search", "arguments": {"q": "x"}}]))
        self.assertEqual(p.expected_head, head)
        p, c = host.run(tools_done(host.pending("execute_tools"), "c1", "found"))
        p, c = host.finish()
        self.assertEqual(host.kernel.lifecycle(), "completed")
        terminal = json.loads(host.kernel.terminal_json())
        self.assertEqual((terminal["kind"], terminal["result"]["final_message"]["content"]), ("agent", "The answer."))
        self.assertEqual(host.kernel.pending_effects_json(), "[]")
        self.assertEqual(host.kernel.published_effects_manifest_json(c.planned_step_json), "[]")
        self.assertEqual(json.loads(host.kernel.projection_json())["state"], "terminal")
        # Each record names the one before it.
        records = [json.loads(b) for b in host.journal]
        self.assertEqual([r["step_seq"] for r in records], [str(i) for i in range(5)])
        for before, after in zip(records, records[1:]):
            self.assertEqual(after["previous_record_digest"], before["record_digest"])

    def test_results_are_snapshots_and_read_only(self):
        host = Host()
        p, c = host.run(configure())
        first = p.record_bytes
        host.run(START)
        self.assertIs(p.record_bytes, first)
        self.assertEqual((p.step_seq, c.step_seq), (0, 0))
        for obj, name in ((p, "status"), (p, "record_bytes"), (c, "step_seq")):
            with self.subTest(attribute=name), self.assertRaises(AttributeError):
                setattr(obj, name, None)
        with self.assertRaises(AttributeError):
            del p.status

    def test_planned_step_json_read_late_equals_read_at_once(self):
        # Two handles driven alike: one reads each plan's text as soon as prepare and commit
        # answer, the other only after its handle has moved on to the terminal and been
        # rebuilt from its journal.
        early, late = Host(), Host()
        at_once, kept = [], []
        for host, out in ((early, at_once), (late, kept)):
            host.run(configure())
            p, c = host.run(START)
            out.append((p, c) if host is late else (p.planned_step_json, c.planned_step_json))
            p, c = host.run(provider_turn(host.pending("call_provider"), "looking \u00e9",
                                          [{"call_id": "c1", "name": "search", "arguments": {"q": "x"}}]))
            out.append((p, c) if host is late else (p.planned_step_json, c.planned_step_json))
            p, c = host.run(tools_done(host.pending("execute_tools"), "c1", "found"))
            out.append((p, c) if host is late else (p.planned_step_json, c.planned_step_json))
            p, c = host.finish()
            out.append((p, c) if host is late else (p.planned_step_json, c.planned_step_json))
        late.kernel.restore(None, late.journal)
        late.next_input = 2  # the start's clock
        replayed = late.prepare(START, input_id="in-1")
        self.assertEqual(replayed.status, "replayed", replayed.fault_json)
        for (p, c), (p_text, c_text) in zip(kept, at_once):
            self.assertEqual(p_text, c_text)
            # The commit first, then the preparation: both are one text, the same str each read.
            self.assertEqual(c.planned_step_json, p_text)
            self.assertIs(p.planned_step_json, c.planned_step_json)
            self.assertIs(p.planned_step_json, p.planned_step_json)
        self.assertEqual(replayed.planned_step_json, at_once[0][0])
        self.assertEqual(json.loads(at_once[1][0])["disposition"]["effects"][0]["effect"]["kind"], "execute_tools")
        self.assertEqual(json.loads(at_once[3][1])["disposition"]["kind"], "terminal")
        # A plan whose commit came from another prepare of the same handle keeps its own text.
        self.assertEqual(len({text for text, _ in at_once}), 4)

    def test_the_same_input_again_is_replayed(self):
        host = Host()
        host.run(configure())
        p, c = host.run(START)
        again = host.prepare(START, input_id="in-1")
        self.assertEqual((again.status, again.prepare_token, again.step_seq, again.record_digest, again.fault_json),
                         ("replayed", None, 1, c.record_digest, None))
        self.assertEqual(again.record_bytes, p.record_bytes)
        self.assertIs(again.record_bytes, again.record_bytes)
        self.assertEqual((again.expected_head, again.planned_step_json), (p.expected_head, p.planned_step_json))
        # Nothing is outstanding: the next input prepares at the next step.
        self.assertEqual(host.prepare(provider_turn(host.pending("call_provider"), "x")).step_seq, 2)

    def test_rejected_preparations_carry_only_the_fault(self):
        host = Host()
        host.run(configure())
        host.run(START)
        cases = [
            ("not json", "malformed_envelope"),
            (envelope(START, "in-0", 5000), "duplicate_input_conflict"),  # the genesis id, another payload
            (json.dumps({"operation_id": "other", "input_id": "x", "observed_at_ms": "5000", "input": START}),
             "operation_mismatch"),
            (envelope(provider_turn("op:step:9:effect:0", "x"), "in-9", 5000), "unexpected_effect_outcome"),
        ]
        for text, code in cases:
            with self.subTest(code=code):
                p = host.kernel.prepare(text)
                self.assertEqual(p.status, "rejected")
                self.assertEqual(fault_of(p.fault_json)[0], code)
                self.assertTrue(fault_of(p.fault_json)[1])
                self.assertEqual(list(json.loads(p.fault_json)), ["code", "message"])
                self.assertEqual([p.prepare_token, p.step_seq, p.expected_head, p.record_digest, p.record_bytes,
                                  p.planned_step_json], [None] * 6)
        # Refusals left nothing outstanding.
        self.assertEqual(host.run(provider_turn(host.pending("call_provider"), "x"))[1].step_seq, 2)

    def test_abort_withdraws_the_candidate(self):
        host = Host()
        host.run(configure())
        p = host.prepare(START, input_id="in-1")
        with self.assertRaises(ValueError) as cm:
            host.kernel.abort("someone-else")
        code, message = fault_of(str(cm.exception))
        self.assertEqual(code, "transaction_conflict")
        self.assertEqual(message, f"token someone-else does not name the outstanding candidate {p.prepare_token}")
        self.assertIsNone(host.kernel.abort(p.prepare_token))
        with self.assertRaises(ValueError) as cm:
            host.kernel.abort(p.prepare_token)
        self.assertEqual(fault_of(str(cm.exception))[0], "transaction_conflict")
        # The same input prepares again to the same record.
        again = host.prepare(START, input_id="in-1")
        self.assertEqual((again.status, again.record_bytes), ("prepared", p.record_bytes))

    def test_a_commit_naming_another_head_is_a_conflict(self):
        host = Host()
        host.run(configure())
        p = host.prepare(START, input_id="in-1")
        with self.assertRaises(ValueError) as cm:
            host.kernel.commit(p.prepare_token, "sha256:" + "0" * 64)
        self.assertEqual(fault_of(str(cm.exception))[0], "transaction_conflict")


class Views(unittest.TestCase):
    def test_planned_step_views_do_not_depend_on_the_handle(self):
        used = Host()
        used.agent_turn()
        effects = used.commits[-1].planned_step_json
        terminal = used.finish()[1].planned_step_json
        for text in (effects, terminal):
            answers = {(h.project_planned_step_json(text), h.published_effects_manifest_json(text))
                       for h in (k._CanonicalKernel(), used.kernel)}
            self.assertEqual(len(answers), 1)
        self.assertEqual(used.kernel.published_effects_manifest_json(terminal), "[]")
        self.assertEqual(json.loads(used.kernel.project_planned_step_json(terminal))["state"], "terminal")
        self.assertEqual(json.loads(used.kernel.published_effects_manifest_json(effects)),
                         [{"effect_id": "op:step:3:effect:0", "kind": "call_provider"}])

    def test_unreadable_planned_steps(self):
        h = k._CanonicalKernel()
        for text in ("garbage", "{}", '{"disposition":{"kind":"effects"},"disposition":{"kind":"effects"}}'):
            for view in (h.published_effects_manifest_json, h.project_planned_step_json):
                with self.subTest(text=text, view=view.__name__), self.assertRaises(ValueError) as cm:
                    view(text)
                self.assertTrue(str(cm.exception).startswith("invalid planned step: "), str(cm.exception))


class Checkpoints(unittest.TestCase):
    def test_candidate_ack_and_rebase(self):
        host = Host(soft_records=3)
        host.agent_turn()
        advice = [c.checkpoint_advice_json for c in host.commits]
        self.assertEqual(advice[:2], [None, None])
        self.assertEqual(json.loads(advice[2]), {
            "bounds": {"hard_bytes": "2000000", "hard_records": "1000", "soft_bytes": "1000000", "soft_records": "3"},
            "through_step_seq": "2", "usage": {"bytes": json.loads(advice[2])["usage"]["bytes"], "records": "3"}})
        self.assertEqual(advice[3], None)
        cp = host.kernel.checkpoint_candidate()
        self.assertIs(cp.checkpoint_bytes, cp.checkpoint_bytes)
        self.assertEqual((cp.through_step_seq, cp.covered_head), (3, host.commits[-1].record_digest))
        self.assertTrue(cp.ack_token.startswith(f"{OPERATION}:checkpoint:3:sha256:"))
        self.assertEqual(cp.state_digest[:7], "sha256:")
        # Taking a candidate changes nothing: a second one is the same.
        self.assertEqual(host.kernel.checkpoint_candidate().checkpoint_bytes, cp.checkpoint_bytes)
        with self.assertRaises(ValueError) as cm:
            host.kernel.ack_checkpoint(2, cp.covered_head)
        self.assertEqual(fault_of(str(cm.exception))[0], "checkpoint_incompatible")
        self.assertIsNone(host.kernel.ack_checkpoint(cp.through_step_seq, cp.covered_head))
        host.finish()
        rebased = host.kernel.checkpoint_rebase(cp.checkpoint_bytes)
        self.assertEqual((rebased.through_step_seq, rebased.covered_head), (4, host.commits[-1].record_digest))
        self.assertIsNone(host.kernel.ack_checkpoint(rebased.through_step_seq, rebased.covered_head))
        # The rebased checkpoint carries the step after the stored one as its bounded tail.
        restored = k._CanonicalKernel()
        cost = restored.restore(rebased.checkpoint_bytes, [])
        self.assertEqual((cost.records_before_checkpoint, cost.tail_inputs_replayed, cost.records_after_checkpoint),
                         (0, 1, 0))
        self.assertGreater(cost.bytes_read, 0)
        self.assertEqual((restored.lifecycle(), restored.terminal_json(), restored.projection_json()),
                         ("completed", host.kernel.terminal_json(), host.kernel.projection_json()))
        with self.assertRaises(ValueError) as cm:
            host.kernel.checkpoint_rebase(b"not a checkpoint")
        self.assertEqual(fault_of(str(cm.exception))[0], "malformed_envelope")

    def test_a_checkpoint_of_another_branch_does_not_rebase(self):
        # Another handle of the same operation that went on differently from step 2.
        live = Host()
        live.run(configure())
        live.run(START)
        branch = Host()
        branch.kernel.restore(None, live.journal)
        branch.next_input = live.next_input
        for host, query in ((live, "x"), (branch, "elsewhere")):
            host.run(provider_turn(host.pending("call_provider"), "looking",
                                   [{"call_id": "c1", "name": "search", "arguments": {"q": query}}]))
        branch_at_2 = branch.kernel.checkpoint_candidate()
        for host in (live, branch):
            host.run(tools_done(host.pending("execute_tools"), "c1", "found"))
        branch_at_3 = branch.kernel.checkpoint_candidate()
        before = (live.views(), live.kernel.checkpoint_candidate().checkpoint_bytes)

        # Ending before the live head: refused, checkpoint_incompatible.
        with self.assertRaises(ValueError) as cm:
            live.kernel.checkpoint_rebase(branch_at_2.checkpoint_bytes)
        self.assertEqual(fault_of(str(cm.exception)), (
            "checkpoint_incompatible",
            f"checkpoint covers record {branch_at_2.covered_head} at step 2, but this journal's record at step 2 "
            f"is {live.commits[2].record_digest} \u2014 the checkpoint comes from another branch of this operation"))
        # Ending at the live head: refused when sealed, checkpoint_corrupted, as before.
        with self.assertRaises(ValueError) as cm:
            live.kernel.checkpoint_rebase(branch_at_3.checkpoint_bytes)
        code, message = fault_of(str(cm.exception))
        self.assertEqual(code, "checkpoint_corrupted")
        self.assertIn("name the same record \u2014 but they differ", message)
        self.assertEqual((live.views(), live.kernel.checkpoint_candidate().checkpoint_bytes), before)

        # The live handle goes on: a next input, its checkpoint acknowledged and restored.
        live.finish()
        cp = live.kernel.checkpoint_candidate()
        self.assertIsNone(live.kernel.ack_checkpoint(cp.through_step_seq, cp.covered_head))
        restored = Host()
        restored.kernel.restore(cp.checkpoint_bytes, [])
        self.assertEqual(restored.views(), live.views())
        self.assertEqual(restored.kernel.lifecycle(), "completed")
        self.assertEqual(restored.kernel.checkpoint_candidate().checkpoint_bytes,
                         live.kernel.checkpoint_candidate().checkpoint_bytes)

    def test_no_checkpoint_while_a_candidate_is_outstanding(self):
        host = Host()
        host.run(configure())
        host.prepare(START)
        with self.assertRaises(ValueError) as cm:
            host.kernel.checkpoint_candidate()
        self.assertEqual(len(json.loads(str(cm.exception))), 2)


class Restore(unittest.TestCase):
    def assert_same_operation(self, restored, live):
        self.assertEqual(restored.views(), live.views())
        self.assertEqual(restored.kernel.checkpoint_candidate().checkpoint_bytes,
                         live.kernel.checkpoint_candidate().checkpoint_bytes)

    def continue_both(self, restored, live):
        """The next input gives the same record bytes on either handle."""
        restored.next_input = live.next_input
        restored.journal, restored.commits = list(live.journal), list(live.commits)
        for host in (restored, live):
            host.run(tools_done(host.pending("execute_tools"), "c2", "more"))
            host.finish()
        self.assertEqual(restored.journal, live.journal)
        self.assertEqual(restored.views(), live.views())
        self.assertEqual(restored.kernel.lifecycle(), "completed")

    def test_from_a_checkpoint_plus_later_records_and_from_genesis(self):
        live = Host()
        live.agent_turn()
        cp = live.kernel.checkpoint_candidate()
        live.kernel.ack_checkpoint(cp.through_step_seq, cp.covered_head)
        # Later records after the checkpoint: none yet, then one.
        for later in (0, 1):
            if later:
                live.run(provider_turn(live.pending("call_provider"), "again",
                                       [{"call_id": "c2", "name": "search", "arguments": {"q": "y"}}]))
            records = live.journal[cp.through_step_seq + 1:]
            self.assertEqual(len(records), later)
            for checkpoint, given in ((cp.checkpoint_bytes, records), (None, live.journal)):
                with self.subTest(later=later, from_checkpoint=checkpoint is not None):
                    restored = Host()
                    cost = restored.kernel.restore(checkpoint, given)
                    self.assertIsInstance(cost, k._CanonicalRestoreCost)
                    # A candidate at the head has an empty bounded tail; checkpoint bytes are not counted.
                    counts = (0, 0, len(given)) if checkpoint else (len(given), 0, 0)
                    self.assertEqual((cost.records_before_checkpoint, cost.tail_inputs_replayed,
                                      cost.records_after_checkpoint, cost.bytes_read),
                                     counts + (sum(map(len, given)),))
                    self.assert_same_operation(restored, live)
        restored = Host()
        restored.kernel.restore(cp.checkpoint_bytes, live.journal[cp.through_step_seq + 1:])
        self.continue_both(restored, live)

    def test_restore_accepts_any_sequence_and_nothing_at_all(self):
        live = Host()
        live.agent_turn()
        restored = Host()
        restored.kernel.restore(None, tuple(live.journal))
        self.assert_same_operation(restored, live)
        # No checkpoint and no records: back to a new handle.
        cost = restored.kernel.restore(None, [])
        self.assertEqual((cost.records_before_checkpoint, cost.tail_inputs_replayed, cost.records_after_checkpoint,
                          cost.bytes_read), (0, 0, 0, 0))
        self.assertEqual(restored.views(), Host().views())

    def test_a_refused_restore_leaves_the_handle_as_it_was(self):
        live = Host()
        live.agent_turn()
        cp = live.kernel.checkpoint_candidate()
        before = live.views()
        p = live.prepare(provider_turn(live.pending("call_provider"), "outstanding"))
        corrupted = live.journal[:2] + [live.journal[2].replace(b'"step_seq":"2"', b'"step_seq":"7"')]
        cases = [
            (None, [b"not a record"]),
            (None, corrupted),
            (None, live.journal[1:]),  # no genesis
            (b"not a checkpoint", []),
            (cp.checkpoint_bytes, live.journal[:1]),  # a record the checkpoint covers
        ]
        for checkpoint, records in cases:
            with self.subTest(records=len(records)), self.assertRaises(ValueError) as cm:
                live.kernel.restore(checkpoint, records)
            code, message = fault_of(str(cm.exception))
            self.assertTrue(code and message)
            self.assertEqual(live.views(), before)
        # The candidate prepared before the refusals still commits.
        self.assertEqual(live.kernel.commit(p.prepare_token, p.record_digest).step_seq, 4)

    def test_a_record_whose_base64_tail_carries_stray_bits_is_refused(self):
        # The last character before the padding keeps bits no byte takes; the record's digests
        # cover the decoded bytes, so only a strict decoder tells the altered bytes apart.
        live = Host()
        live.agent_turn()
        alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
        at = next(i for i, record in enumerate(live.journal) if b'=","encoding"' in record)
        record = live.journal[at]
        end = record.index(b'=","encoding"')
        while record[end - 1:end] == b"=":
            end -= 1
        last = chr(record[end - 1])
        altered = record[:end - 1] + alphabet[alphabet.index(last) + 1].encode() + record[end:]
        journal = live.journal[:at] + [altered] + live.journal[at + 1:]
        restored = Host()
        with self.assertRaises(ValueError) as cm:
            restored.kernel.restore(None, journal)
        code, message = fault_of(str(cm.exception))
        self.assertEqual(code, "malformed_envelope")
        self.assertIn("base64 payload has non-zero bits before its padding (canonical padding)", message)
        self.assertEqual(restored.views(), Host().views())

        def verify(records):
            evidence = {"journal": [list(r) for r in records]}
            return json.loads(k.verifiable_operation_json(json.dumps(
                {"operation_id": OPERATION, "command": "verify", "evidence": evidence})))

        self.assertEqual(verify(live.journal)["verdict"], "pass")
        report = verify(journal)
        self.assertNotEqual(report["verdict"], "pass")
        [hop] = report["validation"]["segments"][0]["degraded_hops"]
        self.assertEqual(hop["step_seq"], at)
        self.assertIn("non-zero bits before its padding", hop["reason"])

    def test_a_checkpoint_whose_content_digest_is_upper_cased_is_refused(self):
        # The reader used to lower-case a content digest, and the checkpoint's digests cover the
        # re-encoded text: one upper-cased hex digit restored as if unaltered.
        live = Host()
        live.agent_turn()
        cp = live.kernel.checkpoint_candidate()
        text = cp.checkpoint_bytes.decode()
        at = text.index('"policy_digest":"sha256:') + len('"policy_digest":"sha256:')
        at = next(i for i in range(at, at + 64) if text[i] in "abcdef")
        altered = (text[:at] + text[at].upper() + text[at + 1:]).encode()
        restored = Host()
        restored.kernel.restore(cp.checkpoint_bytes, [])
        before = (restored.views(), restored.kernel.checkpoint_candidate().checkpoint_bytes)
        for call in (lambda: restored.kernel.restore(altered, []), lambda: live.kernel.checkpoint_rebase(altered)):
            with self.assertRaises(ValueError) as cm:
                call()
            code, message = fault_of(str(cm.exception))
            self.assertEqual(code, "malformed_envelope")
            self.assertRegex(message, r"^kernel checkpoint rejected \(malformed_envelope\): checkpoint does not decode: "
                                      r"invalid content digest: sha256:[0-9a-fA-F]{64} \(a checkpoint's content digests "
                                      r"are lower-case hex\)$")
            self.assertNotEqual(message, message.lower())
        self.assertEqual((restored.views(), restored.kernel.checkpoint_candidate().checkpoint_bytes), before)

        def verify(checkpoint):
            evidence = {"journal": [list(r) for r in live.journal], "checkpoints": [list(checkpoint)]}
            return json.loads(k.verifiable_operation_json(json.dumps(
                {"operation_id": OPERATION, "command": "verify", "evidence": evidence})))

        self.assertEqual(verify(cp.checkpoint_bytes)["verdict"], "pass")
        report = verify(altered)
        self.assertEqual(report["validation"]["unparseable_checkpoints"], 1)
        self.assertIn("invalid content digest", json.dumps(report))


if __name__ == "__main__":
    unittest.main()


class NumberForms(unittest.TestCase):
    """A model, a signal source or a schema writes whole numbers as 1.0, 1e2, -0.0: the kernel
    works from the number its record holds, so a restored handle gives the same effects, views
    and records as the live one."""

    def run_operation(self, form):
        """A configuration whose schema default is `form`, a signal payload and two provider
        turns carrying it (a catalog tool and the plan tool); the envelopes are written as text
        so that the form reaches the kernel as written."""
        host = Host()
        config = configure()
        config["config"]["tool_catalog"][0]["parameters"] = {"default": "@"}
        config["config"]["feature_policy"]["plan_tool_enabled"] = True
        checkpoints = []

        def send(payload):
            text = envelope(payload, f"in-{host.next_input}", 1000 + host.next_input).replace('"@"', form)
            host.next_input += 1
            p = host.kernel.prepare(text)
            self.assertEqual(p.status, "prepared", p.fault_json)
            host.journal.append(p.record_bytes)
            host.kernel.commit(p.prepare_token, p.record_digest)
            cp = host.kernel.checkpoint_candidate()
            checkpoints.append((cp.checkpoint_bytes, len(host.journal)))

        send(config)
        send(START)
        send({"kind": "deliver_external_event", "event": {"kind": "deliver_signal", "delivery_id": "d", "attempt": 1,
              "signal": {"signal_id": "s", "payload": {"v": ["@", "@"]}}}})
        send(provider_turn(host.pending("call_provider"), "plan", [
            {"call_id": "c1", "name": "update_plan", "arguments": {"plan": ["a", "b"], "current_step": "@"}},
            {"call_id": "c2", "name": "search", "arguments": {"n": "@", "list": ["@", {"m": "@"}]}}]))
        return host, checkpoints

    def test_live_and_restored_handles_agree_on_every_form(self):
        # form -> how effects and views show it
        for form, shown in (("1.0", "1"), ("1e0", "1"), ("10E-1", "1"), ("-0", "0"), ("-0.0", "0"),
                            ("1e-400", "0"), ("100.0", "100"), ("1e2", "100"), ("0.5", "0.5")):
            with self.subTest(form=form):
                live, checkpoints = self.run_operation(form)
                effects = json.loads(live.kernel.pending_effects_json())
                (call,) = [e for e in effects if e["effect"]["kind"] == "execute_tools"]
                (search,) = call["effect"]["calls"]
                self.assertEqual(json.dumps(search["arguments"], separators=(",", ":")),
                                 '{"list":[%s,{"m":%s}],"n":%s}' % (shown, shown, shown))
                # The plan tool took its step (an integer argument written as a float).
                self.assertNotIn("malformed arguments", live.kernel.projection_json())
                # From genesis and from every checkpoint: the same views, and strictly verified.
                for checkpoint, through in [(None, 0)] + checkpoints:
                    restored = Host()
                    restored.kernel.restore(checkpoint, live.journal[through:] if checkpoint else live.journal)
                    self.assertEqual(restored.views(), live.views())
                    self.assertEqual(restored.kernel.checkpoint_candidate().checkpoint_bytes,
                                     live.kernel.checkpoint_candidate().checkpoint_bytes)
                # The next input writes the same record on both handles.
                restored = Host()
                restored.kernel.restore(None, live.journal)
                answer = tools_done(live.pending("execute_tools"), "c2", "found")
                records = [h.kernel.prepare(envelope(answer, "next", 5000)).record_bytes for h in (live, restored)]
                self.assertEqual(records[0], records[1])


class AgentWorkflows(unittest.TestCase):
    """Workflows the model starts, one after another: each launch names the node its task runs."""

    def test_each_batch_names_its_own_nodes(self):
        host = Host()
        config = configure()
        config["config"]["host_effect_support"]["supported"].append("spawn_tasks")
        config["config"]["tool_catalog"].append({"name": "start_workflow", "description": "delegate", "parameters": {}})
        config["config"]["feature_policy"]["stable_core_tool_ids"].append("start_workflow")
        host.run(config)
        host.run(START)
        batches = []
        for workflow, nodes in enumerate((("x", "y"), ("p", "q", "r"))):
            spec = {"nodes": [{"node_id": n, "task": {"goal": n}} for n in nodes]}
            # The last node waits for the first: it comes in a second batch of the same workflow.
            spec["nodes"][-1]["depends_on"] = [nodes[0]]
            host.run(provider_turn(host.pending("call_provider"), "delegating",
                                   [{"call_id": f"w{workflow}", "name": "start_workflow", "arguments": spec}]))
            while True:
                effects = json.loads(host.kernel.pending_effects_json())
                spawns = [e for e in effects if e["effect"]["kind"] == "spawn_tasks"]
                if not spawns:
                    break
                (spawn,) = spawns
                tasks = spawn["effect"]["tasks"]
                batches.append([(t["task_id"], t["node_id"]) for t in tasks])
                host.run({"kind": "resolve_effect", "effect_id": spawn["effect_id"], "outcome": {
                    "status": "succeeded", "result": {"kind": "tasks_spawned", "attempts": [
                        {"task_id": t["task_id"], "attempt_id": t["attempt_id"], "outcome": {"status": "started"}}
                        for t in tasks]}}})
                for t in tasks:
                    host.run({"kind": "deliver_external_event", "event": {
                        "kind": "child_completed", "task_id": t["task_id"], "attempt_id": t["attempt_id"],
                        "result": {"status": "completed", "output": "done " + t["node_id"]}}})
        # Task ids start again at wf-node0 in the second workflow; node ids are its own.
        self.assertEqual(batches, [[("wf-node0", "x")], [("wf-node1", "y")],
                                   [("wf-node0", "p"), ("wf-node1", "q")], [("wf-node2", "r")]])
        restored = Host()
        restored.kernel.restore(None, host.journal)
        self.assertEqual(restored.views(), host.views())
        report = json.loads(k.verifiable_operation_json(json.dumps(
            {"operation_id": OPERATION, "command": "verify", "evidence": {"journal": [list(r) for r in host.journal]},
             "strict": True})))
        self.assertEqual(report["verdict"], "pass")


class PartialWorkflowGrant(unittest.TestCase):
    """A grant or quota above 0 and below a declared workflow's node count: the nodes it
    affords run, the others fail, and the workflow ends failed naming them."""

    SUPPORT = {"supported": ["call_provider", "spawn_tasks", "preempt_tasks"]}

    def run_workflow(self, limits, nodes):
        host = Host()
        host.run({"kind": "configure_operation", "config": {"host_effect_support": self.SUPPORT, **limits}})
        _, started = host.run({"kind": "start_operation", "initial_context": {}, "entry": {
            "kind": "workflow", "spec": {"name": "w", "nodes": nodes}}})
        spawned = []
        while json.loads(host.kernel.pending_effects_json()):
            effect = json.loads(host.kernel.pending_effects_json())[0]
            tasks = effect["effect"]["tasks"]
            spawned += [t["node_id"] for t in tasks]
            host.run({"kind": "resolve_effect", "effect_id": effect["effect_id"], "outcome": {
                "status": "succeeded", "result": {"kind": "tasks_spawned", "attempts": [
                    {"task_id": t["task_id"], "attempt_id": t["attempt_id"], "outcome": {"status": "started"}}
                    for t in tasks]}}})
            if len(host.journal) == 3:  # a restore from a checkpoint taken while children run
                checkpoint = host.kernel.checkpoint_candidate()
            for t in tasks:
                host.run({"kind": "deliver_external_event", "event": {
                    "kind": "child_completed", "task_id": t["task_id"], "attempt_id": t["attempt_id"],
                    "result": {"status": "completed", "output": "done"}}})
        first = [o for o in json.loads(started.planned_step_json)["observations"] if o["kind"] == "budget_exceeded"]
        for records, base in ((host.journal, None), (host.journal[3:], checkpoint.checkpoint_bytes)):
            restored = Host()
            restored.kernel.restore(base, records)
            self.assertEqual(restored.views(), host.views())
            self.assertEqual(restored.kernel.checkpoint_candidate().checkpoint_bytes,
                             host.kernel.checkpoint_candidate().checkpoint_bytes)
        return spawned, first, json.loads(host.kernel.terminal_json())["outcome"]

    def test_the_affordable_nodes_run_and_the_others_fail(self):
        two = [{"node_id": "a", "task": {"goal": "g"}}, {"node_id": "b", "task": {"goal": "g"}}]
        chain = two + [{"node_id": "c", "task": {"goal": "g"}, "depends_on": ["a"]}]
        grant = {"budget_grant": {"reservation_id": "r", "subagents": 1}}
        quota = {"resource_quota": {"max_total_subagents": 2}}
        exceeded = [{"kind": "budget_exceeded", "turn": 0, "budget": "subagents", "operation_id": "",
                     "reservation_id": "r"}]
        cases = [
            # The grant's limit is observed at the start; the quota's is not a grant.
            (grant, two, ["a"], exceeded, ["a"], ["b"]),
            (quota, chain, ["a", "b"], [], ["a", "b"], ["c"]),
        ]
        for limits, nodes, spawned, observed, completed, failed in cases:
            with self.subTest(limits=limits):
                self.assertEqual(self.run_workflow(limits, nodes), (spawned, observed, {
                    "workflow_id": "op:workflow:1", "status": "failed", "completed_nodes": completed,
                    "failed_nodes": failed}))
