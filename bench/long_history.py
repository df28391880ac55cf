"""One agent operation through many provider+tool rounds with a growing history: the time of
prepare+commit per input near the last rounds (wall and thread CPU time), split by the kind
of effect resolved.

    python3 bench/long_history.py [--build _build-bench] [--rounds 1000] [--window 50]

Not a test: it prints figures. Every provider answer calls one tool; every tool result is a
few hundred bytes, so the history grows by two messages a round."""

import argparse
import json
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "_build-bench"))
    parser.add_argument("--rounds", type=int, default=1000)
    parser.add_argument("--window", type=int, default=50, help="rounds at the end that are timed")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    from taloncrest import _kernel

    kernel = _kernel._CanonicalKernel()
    n = 0
    timings = {"call_provider": [], "execute_tools": []}
    cpu = {"call_provider": [], "execute_tools": []}

    def submit(payload, kind=None):
        nonlocal n
        text = json.dumps({"operation_id": "bench", "input_id": f"in-{n}", "observed_at_ms": str(1000 + n),
                           "input": payload})
        n += 1
        start, start_cpu = time.perf_counter_ns(), time.thread_time_ns()
        p = kernel.prepare(text)
        if p.status != "prepared":
            sys.exit(f"refused: {p.fault_json}")
        c = kernel.commit(p.prepare_token, p.record_digest)
        elapsed, elapsed_cpu = time.perf_counter_ns() - start, time.thread_time_ns() - start_cpu
        if kind is not None:
            timings[kind].append(elapsed)
            cpu[kind].append(elapsed_cpu)
        if c.checkpoint_advice_json:
            cp = kernel.checkpoint_candidate()
            kernel.ack_checkpoint(cp.through_step_seq, cp.covered_head)

    submit({"kind": "configure_operation", "config": {
        "host_effect_support": {"supported": ["call_provider", "execute_tools", "load_payload"]},
        "tool_catalog": [{"name": "search", "description": "search the docs", "parameters": {}}],
        "feature_policy": {"stable_core_tool_ids": ["search"]},
        "execution_policy": {"max_turns": 2 * args.rounds + 10, "max_context_tokens": 100000000},
        "recovery_policy": {"tail_bounds": {"soft_records": "200", "hard_records": "1000",
                                            "soft_bytes": "100000000", "hard_bytes": "200000000"}}}})
    submit({"kind": "start_operation", "entry": {"kind": "agent", "task": {"goal": "Search many times."}},
            "initial_context": {}})
    rounds = 0
    result = ("line of a search result with some words in it; " * 8)[:380]
    while kernel.lifecycle() == "running":
        pending = json.loads(kernel.pending_effects_json())
        if not pending:
            sys.exit(f"running with nothing pending: {kernel.projection_json()}")
        for effect in pending:
            e = effect["effect"]
            timed = args.rounds - args.window <= rounds < args.rounds
            if e["kind"] == "call_provider":
                rounds += 1
                last = rounds > args.rounds
                timed = timed and not last
                calls = [] if last else [{"call_id": f"c{rounds}", "name": "search", "arguments": {"q": f"q{rounds}"}}]
                message = {"role": "assistant", "content": "Done." if last else f"Searching {rounds}.", "tool_calls": calls}
                outcome = {"kind": "provider", "outcome": {"kind": "completed", "message": message,
                                                           "stop_reason": "end_turn", "observed_output_tokens": 12}}
            elif e["kind"] == "execute_tools":
                outcome = {"kind": "tools", "results": [{"kind": "inline", "call_id": call["call_id"], "result": {
                    "output": f"{call['call_id']}: {result}", "disposition": "recoverable"}} for call in e["calls"]]}
            else:
                sys.exit(f"unexpected effect {e['kind']}")
            submit({"kind": "resolve_effect", "effect_id": effect["effect_id"],
                    "outcome": {"status": "succeeded", "result": outcome}}, e["kind"] if timed else None)
    print(f"{kernel.lifecycle()} after {rounds} rounds, {n} inputs")
    for kind, values in timings.items():
        if values:
            print(f"  resolve {kind:14s} prepare+commit median {statistics.median(values) / 1e6:.3f} ms"
                  f"  min {min(values) / 1e6:.3f} ms, thread CPU median {statistics.median(cpu[kind]) / 1e6:.3f} ms"
                  f"  (n={len(values)})")


if __name__ == "__main__":
    main()
