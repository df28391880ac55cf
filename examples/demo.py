"""The demo: one agent operation driven by the example host from its configuration to its
terminal, shown as it happens (the goal, each model message with its tool calls and reported
usage, the approvals the host gives and refuses, each tool result, what the model sees of a
denied call, the signal, the checkpoint), then rebuilt twice on new handles (from
the checkpoint plus the later journal rows, and from genesis) and compared with the live
handle, then verified from what the host kept, and its final answer.

    demo.py [BUILD_DIR]

The SQLite journal is kept at BUILD_DIR/demo/journal.sqlite3 (BUILD_DIR defaults to _build
beside examples/), written anew on each run. Exits non-zero, naming the comparison, on any
mismatch."""

import json
import os
import shlex
import sys
from typing import Any, Optional

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import host  # noqa: E402
from taloncrest import _kernel  # noqa: E402

OPERATION = "demo-op"
SEED = 12  # the scripted model's one round calls add and publish
GOAL = "Add the figures and publish the note."
TOOLS = host.CATALOG + [host.APPROVAL_TOOL]
# The governance rules: a call to either tool waits for the host's approval.
GATED = ("add", "publish")
DEFAULT_BUILD = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "_build")


class Mismatch(Exception):
    pass


def approve(request: dict[str, Any]) -> bool:
    """The host's approval policy: the agent may add figures, but publishes nothing."""
    tool: str = request["tool_name"]
    return tool != "publish"


def short(digest: str) -> str:
    return digest[:19] + "..."


def quoted(text: str, limit: int = 100) -> str:
    """A text on one line, in quotes, cut at `limit` characters."""
    flat = " ".join(text.split())
    return json.dumps(flat if len(flat) <= limit else flat[:limit] + "...", ensure_ascii=False)


def expect(what: str, live: Optional[str], other: Optional[str]) -> None:
    if live != other:
        raise Mismatch("%s differs:\n  live:     %.300s\n  restored: %.300s" % (what, live, other))


def kinds(planned_step_json: str) -> str:
    disposition = json.loads(planned_step_json)["disposition"]
    if disposition["kind"] == "terminal":
        return "its terminal"
    return ", ".join(e["effect"]["kind"] for e in disposition.get("effects", [])) or "no effects"


def submitted_outcome(op: host.OperationHost) -> Any:
    """The outcome the host just resolved an effect with (its last journaled input)."""
    assert op.last_envelope is not None
    return json.loads(op.last_envelope)["input"]["outcome"]


def show_model(op: host.OperationHost, effect: dict[str, Any], c: _kernel._CanonicalCommit,
               denied: set[str]) -> None:
    """What the model was sent of the calls the host denied (once each), then the model's
    message, its tool calls and the usage it reported."""
    for turn in effect["effect"].get("context", {}).get("turns", []):
        if turn.get("role") == "tool" and turn.get("tool_call_id") in denied:
            denied.discard(turn["tool_call_id"])
            print("context: the model sees denied call %s as %s" % (turn["tool_call_id"], quoted(turn["content"])))
    provider = submitted_outcome(op)["result"]["outcome"]
    usage = ""
    if "observed_input_tokens" in provider:
        usage = " (usage reported: %d input, %d output tokens)" % (provider["observed_input_tokens"],
                                                                   provider.get("observed_output_tokens", 0))
    if provider["kind"] != "completed":
        print("model: %s at step %d%s" % (provider["kind"], c.step_seq, usage))
        return
    message = provider["message"]
    print("model: %s%s" % (quoted(message["content"]), usage))
    for call in message.get("tool_calls", []):
        print("  tool call %s: %s %s" % (call["call_id"], call["name"],
                                          json.dumps(call["arguments"], sort_keys=True, ensure_ascii=False)))
    print("  step %d (%s, stop %s) publishes %s" % (c.step_seq, effect["effect_id"], provider["stop_reason"],
                                                    kinds(c.planned_step_json)))


def show_tools(op: host.OperationHost, effect: dict[str, Any], c: _kernel._CanonicalCommit) -> None:
    names = {call["call_id"]: call["name"] for call in effect["effect"]["calls"]}
    print("tools: ran %s" % ", ".join(names.values()))
    for result in submitted_outcome(op)["result"]["results"]:
        body = result["result"]
        error = " (error)" if body.get("is_error") else ""
        print("  result %s of %s%s: %s" % (result["call_id"], names.get(result["call_id"], "?"), error,
                                           quoted(body["output"])))
    print("  step %d publishes %s" % (c.step_seq, kinds(c.planned_step_json)))


def show_approval(op: host.OperationHost, effect: dict[str, Any], c: _kernel._CanonicalCommit) -> set[str]:
    """Each gated call with the host's answer; returns the ids of the denied ones."""
    answer = submitted_outcome(op)["result"]
    approved = set(answer["approved_call_ids"])
    print("approval: %d call(s) wait for the host" % len(effect["effect"]["requests"]))
    for request in effect["effect"]["requests"]:
        print("  %s %s: %s %s (%s)" % ("approved" if request["call_id"] in approved else "denied", request["call_id"],
                                        request["tool_name"],
                                        json.dumps(request["arguments"], sort_keys=True, ensure_ascii=False),
                                        request["reason"]))
    print("  step %d publishes %s" % (c.step_seq, kinds(c.planned_step_json)))
    return set(answer["denied_call_ids"])


def checkpointed(op: host.OperationHost, c: _kernel._CanonicalCommit) -> None:
    """The line of the checkpoint the host took after this commit, if it advised one."""
    if c.checkpoint_advice_json is not None:
        cp = op.checkpoints[-1]
        print("checkpoint: advised at step %d; %d bytes stored through step %d (state %s), acknowledged"
              % (c.step_seq, len(cp.checkpoint_bytes), cp.through_step_seq, short(cp.state_digest)))


def drive(path: str) -> host.OperationHost:
    with host.JournalStore(path) as store:
        op = host.OperationHost(store, OPERATION, SEED, model=host.ScriptedModel(SEED, max_rounds=1), approve=approve)
        bounds = (5, 64, 1 << 20, 1 << 24)
        print("goal: %s" % quoted(GOAL))
        config = host.operation_config(tail_bounds=bounds, support=host.SUPPORTED + ["request_approval"], tools=TOOLS,
                                       approvals=GATED)
        c = op.submit(host.configure_input(config))
        print("configure: genesis step %d %s (tools: %s; calls to %s wait for an approval; tail bounds: soft %d"
              " records, hard %d)" % (c.step_seq, short(c.record_digest), ", ".join(t["name"] for t in TOOLS),
                                      " and ".join(GATED), bounds[0], bounds[1]))
        c = op.submit(host.start_input(GOAL))
        print("start: step %d publishes %s" % (c.step_seq, kinds(c.planned_step_json)))
        signalled = False
        denied: set[str] = set()
        while op.kernel.terminal_json() is None:
            found, c = op.step()
            assert found is not None, "this operation launches no child tasks and has no signal schedule"
            effect: dict[str, Any] = found
            kind = effect["effect"]["kind"]
            if kind == "call_provider":
                show_model(op, effect, c, denied)
            elif kind == "request_approval":
                denied |= show_approval(op, effect, c)
            elif kind == "execute_tools":
                show_tools(op, effect, c)
            else:
                print("%s: answered, step %d" % (kind, c.step_seq))
            checkpointed(op, c)
            if kind == "execute_tools" and not signalled:
                note = "the figures were revised"
                c = op.submit(host.signal_input("signal-1", payload={"note": note}))
                print("signal: signal-1 %s delivered at step %d, publishes %s"
                      % (quoted(note), c.step_seq, kinds(c.planned_step_json)))
                checkpointed(op, c)
                signalled = True
        if not op.checkpoints:
            raise Mismatch("no commit advised a checkpoint")
        terminal = json.loads(op.kernel.terminal_json() or "null")
        usage = terminal.get("usage") or {}
        print("terminal: %s, %s after %d record(s)" % (terminal["kind"], terminal["result"]["termination"],
                                                       op.position))
        # The terminal's usage is the kernel's own count, not a sum of what the provider reported.
        print("  usage in the terminal (the kernel's own count): %s input, %s output tokens, %s turn(s)"
              % (usage.get("input_tokens", "0"), usage.get("output_tokens", "0"), usage.get("turns", 0)))
        return op


def compare(path: str, live: dict[str, Optional[str]]) -> None:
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


def verify(path: str) -> None:
    with host.JournalReader(path) as reader:
        request = host.verify_request(OPERATION, reader, strict=True, require_complete=True)
    report = json.loads(_kernel.verifiable_operation_json(request))
    expect("verify verdict", "pass", report.get("verdict"))
    print("verify: strict, require_complete over the journal, the checkpoint and the session log: %s"
          % report["verdict"])


def journal_path(build_dir: str) -> str:
    """BUILD_DIR/demo/journal.sqlite3, emptied: each run writes its journal anew."""
    folder = os.path.join(build_dir, "demo")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "journal.sqlite3")
    for stale in (path, path + "-journal", path + "-wal", path + "-shm"):
        if os.path.exists(stale):
            os.remove(stale)
    return path


def main(argv: Optional[list[str]] = None) -> int:
    args = sys.argv[1:] if argv is None else argv
    if len(args) > 1:
        print("usage: demo.py [BUILD_DIR]", file=sys.stderr)
        return 2
    path = journal_path(args[0] if args else DEFAULT_BUILD)
    try:
        op = drive(path)
        compare(path, host.kernel_views(op.kernel))
        verify(path)
    except (Mismatch, host.HostError, ValueError) as e:
        print("demo failed: %s" % e, file=sys.stderr)
        return 1
    terminal = json.loads(op.kernel.terminal_json() or "null")
    print("answer: %s" % quoted(terminal["result"].get("final_message", {}).get("content", ""), limit=200))
    print("journal: %s (%d records, %d checkpoint(s), the session log)" % (path, op.position, len(op.checkpoints)))
    print("look inside: sqlite3 %s 'SELECT seq, step_seq, record_digest, length(bytes) FROM records'"
          % shlex.quote(path))
    print("demo: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
