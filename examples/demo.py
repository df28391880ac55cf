"""The demo: one agent operation driven by the example host from its configuration to its
terminal, then rebuilt twice on new handles (from the checkpoint plus the later journal rows,
and from genesis) and compared with the live handle, then verified from what the host kept.

One short line per step; exits non-zero, naming the comparison, on any mismatch."""

import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import host  # noqa: E402
from taloncrest import _kernel  # noqa: E402

OPERATION = "demo-op"
SEED = 2026


class Mismatch(Exception):
    pass


def short(digest):
    return digest[:19] + "..."


def expect(what, live, other):
    if live != other:
        raise Mismatch("%s differs:\n  live:     %.300s\n  restored: %.300s" % (what, live, other))


def kinds(planned_step_json):
    disposition = json.loads(planned_step_json)["disposition"]
    if disposition["kind"] == "terminal":
        return "terminal"
    return ", ".join(e["effect"]["kind"] for e in disposition.get("effects", [])) or "no effects"


def checkpointed(op, c):
    """The line of the checkpoint the host took after this commit, if it advised one."""
    if c.checkpoint_advice_json is not None:
        cp = op.checkpoints[-1]
        print("checkpoint: advised at step %d; %d bytes stored through step %d, acknowledged"
              % (c.step_seq, len(cp.checkpoint_bytes), cp.through_step_seq))


def drive(path):
    with host.JournalStore(path) as store:
        op = host.OperationHost(store, OPERATION, SEED, model=host.ScriptedModel(SEED, max_rounds=1))
        bounds = (4, 64, 1 << 20, 1 << 24)
        c = op.submit(host.configure_input(host.operation_config(tail_bounds=bounds)))
        print("configure: genesis step %d %s (tail bounds: soft %d records, hard %d)"
              % (c.step_seq, short(c.record_digest), bounds[0], bounds[1]))
        c = op.submit(host.start_input("Look up the topic and add the figures."))
        print("start: step %d publishes %s" % (c.step_seq, kinds(c.planned_step_json)))
        signalled = False
        while op.kernel.terminal_json() is None:
            effect, c = op.step()
            kind = effect["effect"]["kind"]
            if kind == "call_provider":
                print("model: %s answered, step %d publishes %s" % (effect["effect_id"], c.step_seq,
                                                                    kinds(c.planned_step_json)))
            elif kind == "execute_tools":
                names = ", ".join(call["name"] for call in effect["effect"]["calls"])
                print("tools: ran %s, step %d publishes %s" % (names, c.step_seq, kinds(c.planned_step_json)))
            else:
                print("%s: answered, step %d" % (kind, c.step_seq))
            checkpointed(op, c)
            if kind == "execute_tools" and not signalled:
                c = op.submit(host.signal_input("signal-1", payload={"note": "the figures were revised"}))
                print("signal: deliver_external_event at step %d" % c.step_seq)
                checkpointed(op, c)
                signalled = True
        if not op.checkpoints:
            raise Mismatch("no commit advised a checkpoint")
        terminal = json.loads(op.kernel.terminal_json())
        print("terminal: %s, %s after %d record(s)" % (terminal["kind"], terminal["result"]["termination"],
                                                       op.position))
        return op


def compare(path, live):
    for from_checkpoint, label in ((True, "restore from the checkpoint"), (False, "restore from genesis")):
        kernel, cost, _, checkpoint = host.restore_kernel(path, OPERATION, from_checkpoint=from_checkpoint)
        if from_checkpoint and checkpoint is None:
            raise Mismatch("no checkpoint row to restore from")
        views = host.kernel_views(kernel)
        for what in ("state_digest", "lifecycle", "projection", "pending_effects", "terminal"):
            expect("%s: %s" % (label, what), live[what], views[what])
        base = " through step %d plus" % checkpoint.through_step_seq if checkpoint else ""
        print("%s:%s %d record(s), %d bytes read; state digest, projection, pending effects and terminal match"
              % (label, base, cost.records_before_checkpoint + cost.records_after_checkpoint, cost.bytes_read))


def verify(path):
    if not hasattr(_kernel, "verifiable_operation_json"):
        print("verify: skipped, this build's module has no verifiable_operation_json")
        return
    with host.JournalReader(path) as reader:
        request = host.verify_request(OPERATION, reader, strict=True, require_complete=True)
    report = json.loads(_kernel.verifiable_operation_json(request))
    expect("verify verdict", "pass", report.get("verdict"))
    print("verify: strict, require_complete over the journal, the checkpoint and the session log: %s"
          % report["verdict"])


def main():
    with tempfile.TemporaryDirectory(prefix="taloncrest-demo-") as tmp:
        path = os.path.join(tmp, "journal.sqlite")
        try:
            live = host.kernel_views(drive(path).kernel)
            compare(path, live)
            verify(path)
        except (Mismatch, host.HostError, ValueError) as e:
            print("demo failed: %s" % e, file=sys.stderr)
            return 1
    print("demo: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
