"""The cost of one step late in a long agent operation: one operation, ROUNDS provider rounds,
each answered with one tool call, each tool call with a result of a few hundred bytes, so the
history the provider step carries grows with every round. Prints, for the provider steps (the
resolution of an execute_tools effect, whose step publishes call_provider) of the last rounds,
the median time of prepare, commit, pending_effects_json and the host's json.loads of it, and the
size of the pending-effects text.

    make bench            # once, for _build-bench (Release)
    python3 bench/provider_rounds.py [--build _build-bench] [--rounds 1000] [--last 50] [--read-plan]

Not a test: it prints figures and checks nothing but that every input is prepared."""

import argparse
import json
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OP = "rounds"
RESULT = "row %d: " + "the figures agree with the ledger and the totals carry over; " * 6


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "_build-bench"))
    parser.add_argument("--rounds", type=int, default=1000)
    parser.add_argument("--last", type=int, default=50, help="rounds measured, at the end")
    parser.add_argument("--read-plan", action="store_true", help="also read planned_step_json at each prepare")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    from taloncrest import _kernel

    kernel = _kernel._CanonicalKernel()
    journal: list[bytes] = []
    timed: dict[str, list[float]] = {"prepare": [], "commit": [], "pending_effects_json": [], "json.loads": [],
                                  "planned_step_json": []}
    sizes: list[int] = []

    def submit(payload: dict, measure: bool) -> None:
        n = len(journal)
        text = json.dumps({"operation_id": OP, "input_id": f"in-{n}", "observed_at_ms": str(1000 + n), "input": payload})
        t0 = time.perf_counter()
        p = kernel.prepare(text)
        t1 = time.perf_counter()
        if args.read_plan:
            _ = p.planned_step_json
            if measure:
                timed["planned_step_json"].append(time.perf_counter() - t1)
        assert p.status == "prepared", p.fault_json
        journal.append(p.record_bytes)
        t2 = time.perf_counter()
        c = kernel.commit(p.prepare_token, p.record_digest)
        t3 = time.perf_counter()
        if measure:
            timed["prepare"].append(t1 - t0)
            timed["commit"].append(t3 - t2)
        if c.checkpoint_advice_json:
            cp = kernel.checkpoint_candidate()
            kernel.ack_checkpoint(cp.through_step_seq, cp.covered_head)

    submit({"kind": "configure_operation", "config": {
        "host_effect_support": {"supported": ["call_provider", "execute_tools", "load_payload"]},
        "tool_catalog": [{"name": "lookup", "description": "look a row up", "parameters": {}}],
        "feature_policy": {"stable_core_tool_ids": ["lookup"]},
        # No budget or window ends or compacts the history before the last round.
        "execution_policy": {"max_turns": args.rounds + 1, "max_context_tokens": 100_000_000,
                             "max_total_tokens": "1000000000000"},
        "recovery_policy": {"tail_bounds": {"soft_records": "200", "hard_records": "100000",
                                            "soft_bytes": "100000000", "hard_bytes": "1000000000"}}}}, False)
    submit({"kind": "start_operation", "entry": {"kind": "agent", "task": {"goal": "Check every row."}},
            "initial_context": {}}, False)
    provider_round = 0
    measure = False
    while kernel.lifecycle() == "running":
        t0 = time.perf_counter()
        text = kernel.pending_effects_json()
        t1 = time.perf_counter()
        pending = json.loads(text)
        t2 = time.perf_counter()
        if measure:
            timed["pending_effects_json"].append(t1 - t0)
            timed["json.loads"].append(t2 - t1)
            sizes.append(len(text.encode()))
        if not pending:
            sys.exit("running with nothing pending: " + kernel.projection_json())
        effect = pending[0]
        kind = effect["effect"]["kind"]
        if kind == "call_provider":
            provider_round += 1
            if provider_round > args.rounds:
                calls = []
            else:
                calls = [{"call_id": f"c{provider_round}", "name": "lookup", "arguments": {"row": provider_round}}]
            message = {"role": "assistant", "content": "Looking the row up." if calls else "Done.", "tool_calls": calls}
            result = {"kind": "provider", "outcome": {"kind": "completed", "message": message,
                                                      "stop_reason": "tool_use" if calls else "end_turn"}}
            measure = False
        elif kind == "execute_tools":
            result = {"kind": "tools", "results": [
                {"kind": "inline", "call_id": call["call_id"],
                 "result": {"output": RESULT % provider_round, "disposition": "recoverable"}}
                for call in effect["effect"]["calls"]]}
            # The next step publishes call_provider: measure it in the last rounds.
            measure = provider_round > args.rounds - args.last
        else:
            sys.exit("unexpected effect " + kind)
        submit({"kind": "resolve_effect", "effect_id": effect["effect_id"],
                "outcome": {"status": "succeeded", "result": result}}, measure)

    print("%d provider rounds, %d records, lifecycle %s" % (provider_round, len(journal), kernel.lifecycle()))
    for name, samples in timed.items():
        if samples:
            print("  %-22s median %7.3f ms  min %7.3f ms  (%d provider steps)"
                  % (name, 1e3 * statistics.median(samples), 1e3 * min(samples), len(samples)))
    if sizes:
        print("  pending_effects_json   median %d bytes" % statistics.median(sizes))


if __name__ == "__main__":
    main()
