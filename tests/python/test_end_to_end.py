"""End to end through the example host (examples/host): seeded agent operations journaled in
SQLite, restored at a seeded step from the checkpoint plus the later rows and from genesis,
continued on the restored handles, disturbed by aborts, replayed and rejected preparations,
and verified from what the host kept.

TC_E2E_OPERATIONS sets the number of seeded operations (1000 when unset)."""

import itertools
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))

import host  # noqa: E402
from host import draw  # noqa: E402
from taloncrest import _kernel  # noqa: E402

OPERATIONS = int(os.environ.get("TC_E2E_OPERATIONS", "1000"))
# Every EVERY_STEP-th seed is disturbed after every step, the others at their seeded step.
EVERY_STEP = 25

_databases = itertools.count()


def memory_db():
    return "file:e2e-%d-%d?mode=memory&cache=shared" % (os.getpid(), next(_databases))


class Scenario:
    """What a seed decides: tail bounds, the seeded step and where the host delivers signals."""

    def __init__(self, seed, signals=True):
        self.seed = seed
        self.signals = signals
        self.operation_id = "op-%d" % seed
        soft_records = 2 + draw(seed, "soft") % 4
        self.config = host.operation_config(tail_bounds=(soft_records, 1000, 24 << 10, 48 << 10))
        # A step before the final answer: configuration, start, then a provider answer and a tool
        # batch per round of the scripted model (signals only add steps).
        self.step = 2 + draw(seed, "step") % (2 * host.ScriptedModel(seed).rounds + 1)

    def signal_at(self, position):
        if self.signals and position >= 2 and draw(self.seed, "signal", position) % 6 == 0:
            return host.signal_input("sig-%d" % position, payload={"position": position})
        return None

    def host(self, store, **kw):
        return host.OperationHost(store, self.operation_id, self.seed, signal_at=self.signal_at, **kw)

    def begin(self, op):
        op.submit(host.configure_input(self.config))
        op.submit(host.start_input("Answer question %d." % self.seed))


def records(path, operation_id):
    with host.JournalReader(path) as reader:
        return reader.records(operation_id)


class Disturbance:
    """Inputs that must leave the journal as the clean run writes it: an abort of the next
    input, the last input again (replayed) and inputs refused with several codes, one of them
    after the driver planned the step."""

    def __init__(self, test):
        self.test = test
        self.codes = set()

    def rejections(self, op, effect):
        wrong_operation = host.compact({"operation_id": "another-op", "input_id": "x-1",
                                        "observed_at_ms": str(10 ** 9), "input": host.signal_input("x")})
        regressed = host.compact({"operation_id": op.operation_id, "input_id": "x-2", "observed_at_ms": "1",
                                  "input": host.signal_input("x")})
        cases = [
            ("operation_mismatch", wrong_operation),
            ("malformed_envelope", op.envelope(host.signal_input("x"))[:-1]),
            ("unexpected_effect_outcome", op.envelope(host.resolve_input(op.operation_id + ":step:999:effect:0",
                                                                         host.tools_outcome([])))),
            ("duplicate_input_conflict", op.envelope(host.signal_input("x"), position=0)),
            ("clock_regression", regressed),
        ]
        if effect is not None and effect["effect"]["kind"] == "call_provider":
            answer = op.model._completed  # an answer of the scripted model's shape
            eid = effect["effect_id"]
            # Refused while the driver plans: the memory tool was not offered on that turn.
            cases.append(("invalid_authority", op.envelope(host.resolve_input(
                eid, answer("calling", [{"call_id": "x", "name": "memory", "arguments": {}}])))))
            # Refused after the driver planned: the record would pass the tail's hard byte bound.
            cases.append(("resource_limit_exceeded", op.envelope(host.resolve_input(
                eid, answer("x" * (50 << 10), [])))))
        return cases

    def __call__(self, op):
        t = self.test
        kernel = op.kernel
        before = host.kernel_views(kernel)
        effect, payload = op.next_input(log=False)
        prepared = kernel.prepare(op.envelope(payload))
        t.assertEqual(prepared.status, "prepared", prepared.fault_json)
        kernel.abort(prepared.prepare_token)
        # The host's last input again; a host resumed on a restored handle has sent none yet and
        # sends the operation's configuration again.
        if op.last_envelope is not None:
            again, step = kernel.prepare(op.last_envelope), op.position - 1
        else:
            again, step = kernel.prepare(op.envelope(host.configure_input(Scenario(op.model.seed).config), 0)), 0
        t.assertEqual((again.status, again.prepare_token, again.step_seq, again.fault_json),
                      ("replayed", None, step, None))
        for code, text in self.rejections(op, effect):
            p = kernel.prepare(text)
            t.assertEqual(p.status, "rejected", code)
            t.assertEqual((p.prepare_token, p.step_seq, p.expected_head, p.record_digest, p.record_bytes,
                           p.planned_step_json), (None,) * 6)
            t.assertEqual(json.loads(p.fault_json)["code"], code, p.fault_json[:300])
            self.codes.add(code)
        t.assertEqual(host.kernel_views(kernel), before)


class DurableFirst:
    """A handle that checks, through a connection of its own, that the host's row is committed
    before the kernel hears of it: the record before `commit`, the checkpoint before
    `ack_checkpoint`."""

    def __init__(self, test, path, operation_id):
        self.kernel = _kernel._CanonicalKernel()
        self.test, self.path, self.operation_id = test, path, operation_id
        self.seen = {"commit": 0, "ack_checkpoint": 0}

    def __getattr__(self, name):
        return getattr(self.kernel, name)

    def commit(self, token, head):
        with host.JournalReader(self.path) as reader:
            self.test.assertEqual(reader.record_rows(self.operation_id)[-1][1], head)
        self.seen["commit"] += 1
        return self.kernel.commit(token, head)

    def ack_checkpoint(self, through, head):
        with host.JournalReader(self.path) as reader:
            stored = reader.latest_checkpoint(self.operation_id)
        self.test.assertEqual((stored.through_step_seq, stored.covered_head), (through, head))
        self.seen["ack_checkpoint"] += 1
        return self.kernel.ack_checkpoint(through, head)


class EndToEnd(unittest.TestCase):
    def test_rows_are_committed_before_the_kernel_hears_of_them(self):
        s = Scenario(3)
        path = memory_db()
        with host.JournalStore(path) as store:
            kernel = DurableFirst(self, path, s.operation_id)
            op = s.host(store, kernel=kernel)
            s.begin(op)
            op.run()
        self.assertEqual(kernel.seen["commit"], op.position)
        self.assertGreater(kernel.seen["ack_checkpoint"], 0)

    def run_seed(self, seed, disturb):
        s = Scenario(seed)
        op_id = s.operation_id
        live_db = memory_db()
        with host.JournalStore(live_db) as store:
            live = s.host(store)
            s.begin(live)
            while live.kernel.terminal_json() is None and live.position < s.step:
                live.step()
            at = live.position
            views = host.kernel_views(live.kernel)
            restored = []
            self.assertIsNone(live.kernel.terminal_json())
            for from_checkpoint in (True, False):
                kernel, _, position, checkpoint = host.restore_kernel(live_db, op_id, from_checkpoint=from_checkpoint)
                self.assertEqual(position, at)
                if checkpoint is not None:
                    self.from_checkpoints += 1
                self.assertEqual(host.kernel_views(kernel), views, "seed %d, restored at %d" % (seed, at))
                restored.append(kernel)
            live.run()
            clean = records(live_db, op_id)
            final = host.kernel_views(live.kernel)
            # Every stored checkpoint with the records after it rebuilds the finished operation.
            with host.JournalReader(live_db) as reader:
                for checkpoint in reader.checkpoints(op_id):
                    kernel = _kernel._CanonicalKernel()
                    kernel.restore(checkpoint.checkpoint_bytes,
                                   reader.records(op_id, after_step=checkpoint.through_step_seq))
                    self.assertEqual(host.kernel_views(kernel), final,
                                     "seed %d from the checkpoint through %d" % (seed, checkpoint.through_step_seq))
            if hasattr(_kernel, "verifiable_operation_json"):
                with host.JournalReader(live_db) as reader:
                    report = json.loads(_kernel.verifiable_operation_json(host.verify_request(op_id, reader)))
                self.assertEqual(report["verdict"], "pass", "seed %d: %.2000s" % (seed, report))
                # Not only the verdict: the session-log and checkpoint checks pass as well.
                v = report["validation"]
                outcomes = [o for segment in v["segments"] for o in segment["rules"]]
                outcomes += v["cross_checks"] + v["checkpoint_checks"]
                self.assertEqual({o["rule"]: o["verdict"] for o in outcomes if o["verdict"] != "pass"}, {},
                                 "seed %d" % seed)

        # Either restored handle, driven on by the same host, writes the live run's records; the
        # one restored from genesis is disturbed at the seeded step (and, for every EVERY_STEP-th
        # seed, after every later step) and still writes them.
        every = seed % EVERY_STEP == 0

        def disturbed_after(h):
            if (every or h.position == at) and h.kernel.terminal_json() is None:
                disturb(h)

        for kernel, after in zip(restored, (None, disturbed_after)):
            other_db = memory_db()
            with host.JournalStore(other_db) as other:
                op = s.host(other, kernel=kernel, position=at, stream=1)
                if after is not None:
                    after(op)
                op.run(after_step=after)
                self.assertEqual(records(other_db, op_id), clean[at:], "seed %d continued from %d" % (seed, at))
                self.assertEqual(host.kernel_views(kernel), final)

        # Every EVERY_STEP-th seed also runs from its configuration disturbed after every step.
        if every:
            disturbed_db = memory_db()
            with host.JournalStore(disturbed_db) as store:
                op = s.host(store)
                s.begin(op)
                disturbed_after(op)
                op.run(after_step=disturbed_after)
                self.assertEqual(records(disturbed_db, op_id), clean, "seed %d disturbed" % seed)

    def test_a_checkpoint_taken_while_a_call_carries_signal_texts_restores(self):
        # Seed 0: two signals wait while the tool batch runs, the call that follows carries
        # their texts, and the tail bound advises a checkpoint at that very commit; the handle
        # restored from it must drop the texts once the call is answered, as the live one does.
        s = Scenario(0)
        path = memory_db()
        with host.JournalStore(path) as store:
            live = s.host(store)
            s.begin(live)
            while live.position < 7:
                live.step()
            kernel = host.restore_kernel(path, s.operation_id)[0]
            self.assertEqual(host.kernel_views(kernel), host.kernel_views(live.kernel))

    def test_seeded_operations(self):
        disturb = Disturbance(self)
        self.from_checkpoints = 0
        for seed in range(OPERATIONS):
            self.run_seed(seed, disturb)
        if OPERATIONS >= 20:
            self.assertGreater(self.from_checkpoints, OPERATIONS // 4)
            self.assertEqual(disturb.codes, {"operation_mismatch", "malformed_envelope", "unexpected_effect_outcome",
                                             "duplicate_input_conflict", "clock_regression", "invalid_authority",
                                             "resource_limit_exceeded"})


if __name__ == "__main__":
    unittest.main()
