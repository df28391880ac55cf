"""End to end through the example host (examples/host): seeded operations journaled in SQLite,
restored at a seeded step from the checkpoint plus the later rows and from genesis, continued
on the restored handles, disturbed by aborts, replayed and rejected preparations, and verified
from what the host kept.

The operations are agents; with WORKFLOWS, every fourth is a workflow root whose nodes the host
runs as sub-agents, and every fourth an agent that may delegate to workflows through the
start_workflow syscall and whose publish calls wait for approvals.

TC_E2E_OPERATIONS sets the number of seeded operations (1000 when unset); TC_E2E_REPORT_USAGE
and TC_E2E_WORKFLOWS set to 0 turn the switches below off."""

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
# Whether the scripted models report observed input and output tokens with their replies.
REPORT_USAGE = os.environ.get("TC_E2E_REPORT_USAGE", "1") != "0"
# Whether the seeded operations include workflows (roots and ones the model starts).
WORKFLOWS = os.environ.get("TC_E2E_WORKFLOWS", "1") != "0"
# Every EVERY_STEP-th seed is disturbed after every step, the others at their seeded step.
EVERY_STEP = 25

_databases = itertools.count()


def memory_db():
    return "file:e2e-%d-%d?mode=memory&cache=shared" % (os.getpid(), next(_databases))


class Scenario:
    """What a seed decides: the kind of operation, its configuration, the seeded step and where
    the host delivers signals."""

    def __init__(self, seed, signals=True, kind=None):
        self.seed = seed
        self.signals = signals
        self.operation_id = "op-%d" % seed
        if kind is None:
            kind = ("agent", "workflow", "agent", "delegating")[seed % 4] if WORKFLOWS else "agent"
        self.kind = kind
        bounds = (2 + draw(seed, "soft") % 4, 1000, 24 << 10, 48 << 10)
        if self.kind == "agent":
            self.config = host.operation_config(tail_bounds=bounds)
        elif self.kind == "workflow":
            # A workflow root can be a few records long: the lowest soft bound still advises a checkpoint.
            self.config = host.operation_config(tail_bounds=(2,) + bounds[1:], support=host.SUPPORTED_WORKFLOWS)
        else:
            self.config = host.operation_config(tail_bounds=bounds, support=host.SUPPORTED_WORKFLOWS,
                                                tools=host.CATALOG + [host.WORKFLOW_TOOL, host.APPROVAL_TOOL],
                                                approvals=[host.APPROVAL_TOOL["name"]])
        self._step = None

    @property
    def step(self):
        """A step before the terminal. For an agent: configuration, start, then a provider answer
        and a tool batch per round of the scripted model (signals only add steps). A workflow's
        length depends on its children, so a run in memory finds it first."""
        if self._step is None:
            if self.kind == "agent":
                self._step = 2 + draw(self.seed, "step") % (2 * host.ScriptedModel(self.seed).rounds + 1)
            else:
                with host.JournalStore(memory_db()) as store:
                    op = self.host(store)
                    self.begin(op)
                    op.run()
                self._step = 2 + draw(self.seed, "step") % max(1, op.position - 2)
        return self._step

    def signal_at(self, position, tasks=()):
        """A signal to the operation, or, now and then, to the first running child."""
        if self.signals and position >= 2 and draw(self.seed, "signal", position) % 6 == 0:
            target = tasks[0] if tasks and draw(self.seed, "signal a child", position) % 2 == 0 else None
            return host.signal_input("sig-%d" % position, payload={"position": position}, task_id=target)
        return None

    def host(self, store, **kw):
        model = host.ScriptedModel(self.seed, report_usage=REPORT_USAGE)
        return host.OperationHost(store, self.operation_id, self.seed, signal_at=self.signal_at, model=model, **kw)

    def begin(self, op):
        op.submit(host.configure_input(self.config))
        if self.kind == "workflow":
            op.submit(host.workflow_input(host.workflow_spec(self.seed, "root-%d" % self.seed, 4)))
        else:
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


class Model(unittest.TestCase):
    def test_the_model_reports_usage_and_overflows_past_the_input_budget(self):
        call = {"context": {"turns": [{"role": "user", "content": "x" * 400}]}, "tools": host.CATALOG,
                "context_candidate": {"input_budget_tokens": 10000}}
        reply = host.ScriptedModel(7).answer(call)["result"]["outcome"]
        self.assertEqual(reply["kind"], "completed")
        # At least the turn's 400 bytes and the schemas at four bytes a token; the reply's text.
        self.assertGreater(reply["observed_input_tokens"], 100 + len(host.compact(host.CATALOG)) // 4)
        self.assertGreaterEqual(reply["observed_output_tokens"], 1 + len(reply["message"]["content"]) // 4)
        self.assertEqual(host.ScriptedModel(7).answer(call)["result"]["outcome"], reply)
        cases = [(10000, False, "completed", None),
                 (reply["observed_input_tokens"], True, "completed", reply["observed_input_tokens"]),
                 (reply["observed_input_tokens"] - 1, True, "context_overflow", reply["observed_input_tokens"]),
                 (0, False, "completed", None)]
        for budget, report, kind, observed in cases:
            call["context_candidate"]["input_budget_tokens"] = budget
            outcome = host.ScriptedModel(7, report_usage=report).answer(call)["result"]["outcome"]
            self.assertEqual((outcome["kind"], outcome.get("observed_input_tokens")), (kind, observed), budget)
            self.assertEqual("observed_output_tokens" in outcome, kind == "completed" and report, budget)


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
            # The children running at the seeded step, from the host's tasks table.
            tasks = host.running_tasks(live_db, op_id, at)
            self.assertEqual(tasks, live.tasks)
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
                # A workflow root calls no provider, so the checks of provider calls have nothing to check.
                expected = {} if s.kind != "workflow" else {rule: "degraded" for rule in ("C6.1", "C6.2", "C6.3", "C8")}
                self.assertEqual({o["rule"]: o["verdict"] for o in outcomes if o["verdict"] != "pass"}, expected,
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
                op = s.host(other, kernel=kernel, position=at, stream=1, tasks=tasks)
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

    def test_a_host_resumed_on_a_restored_handle_runs_the_children_it_had_launched(self):
        # Restored from genesis at the first step where children run, the host resumed with its
        # tasks table completes the same children in the same order: a workflow root, and an
        # agent that delegated to a workflow.
        for kind, seed in (("workflow", 5), ("delegating", 7)):
            s = Scenario(seed, kind=kind)
            live_db = memory_db()
            with host.JournalStore(live_db) as store:
                live = s.host(store)
                s.begin(live)
                while not live.tasks:
                    live.step()
                at = live.position
                tasks = host.running_tasks(live_db, s.operation_id, at)
                kernel = host.restore_kernel(live_db, s.operation_id, from_checkpoint=False)[0]
                live.run()
                clean = records(live_db, s.operation_id)
            self.assertTrue(tasks, kind)
            other_db = memory_db()
            with host.JournalStore(other_db) as other:
                op = s.host(other, kernel=kernel, position=at, stream=1, tasks=tasks)
                op.run()
                self.assertEqual(records(other_db, s.operation_id), clean[at:], kind)
                self.assertEqual(op.tasks, {})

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
