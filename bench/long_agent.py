"""A long agent operation through the Python module: the cost of each step as the history grows.

One agent operation runs N rounds (default 1000). A round is a provider answer with one tool call
(some 100 to 300 bytes of text, usage reported) and that tool's inline result (some 200 to 500
bytes); the window is wide enough that nothing is compacted, so every call_provider effect carries
the whole history. The host keeps the records in a list and takes, stores and acknowledges a
checkpoint whenever a commit advises one (timed apart from the steps). At rounds 1, 100, 500 and
1000 (--at) it prints, as medians over a window of rounds around each (--window), the time
(thread CPU time, or wall time with --clock wall) of prepare (the call and reading the token,
digest and record bytes), commit, pending_effects_json and the host's json.loads of its text,
for each of the two steps of a round, and the effect's size in UTF-8 bytes:

  provider step: the tool result's input, whose prepare plans the next call_provider
  tool step:     the provider answer's input, whose prepare plans the execute_tools

    make bench                                          # once, for _build-bench (Release)
    python3 bench/long_agent.py [--build _build-bench] [--rounds 1000] [--window 21]
    python3 bench/long_agent.py --build A --build B --passes 3   # alternated, side by side

With more than one --build (or --passes above 1) each pass runs in a fresh process, the builds
taking turns, and the table shows per build the median of the passes' medians. To profile the
late rounds only: `perf record -D -1 --control=fifo:CTL,ACK -g -- python3 bench/long_agent.py
--perf-control CTL,ACK --perf-from 900` (the fifos made with mkfifo first).

Not a test: it prints figures and checks nothing but that every input is accepted."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

# The step clock: the thread's CPU time by default (other load on a shared machine counts less),
# or wall time with --clock wall.
clock = time.thread_time_ns
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OP = "long"
STEPS = ("provider", "tool")
PHASES = ("prepare", "commit", "pending", "loads")

CONFIGURE = {
    "kind": "configure_operation",
    "config": {
        "host_effect_support": {"supported": ["call_provider", "execute_tools", "archive_page_out", "load_payload"]},
        "tool_catalog": [{"name": "search", "description": "search the project's files",
                          "parameters": {"type": "object", "properties": {"q": {"type": "string"}}}}],
        "feature_policy": {"stable_core_tool_ids": ["search"]},
        "execution_policy": {"max_context_tokens": 100000000, "max_turns": 4000000000,
                             "max_total_tokens": "1000000000000000"},
    },
}
START = {"kind": "start_operation", "entry": {"kind": "agent", "task": {"goal": "find why the build fails"}},
         "initial_context": {}}

WORDS = ("the build failed because config.yaml was missing; src/main.cpp:42 error: expected token "
         "retry later the kernel journal record replay state digest of every step").split()


def prose(n_bytes, seed):
    words, size, i = [], 0, seed
    while size < n_bytes:
        w = WORDS[(i * 7 + seed) % len(WORDS)]
        words.append(w)
        size += len(w) + 1
        i += 1
    return " ".join(words)


class Host:
    def __init__(self, kernel_module, perf_control=None, perf_from=0):
        self.kernel = kernel_module._CanonicalKernel()
        self.journal = []
        self.n = 0
        self.checkpoint = None
        self.checkpoint_times = []
        self.perf_control = perf_control
        self.perf_from = perf_from
        self.sizing = False

    def submit(self, payload, times=None):
        """Prepare, journal, commit one input; checkpoint when advised. Fills `times` if given."""
        text = json.dumps({"operation_id": OP, "input_id": "in-%d" % self.n,
                           "observed_at_ms": str(1000 + 10 * self.n), "input": payload}, separators=(",", ":"))
        self.n += 1
        t0 = clock()
        p = self.kernel.prepare(text)
        token, digest, record = p.prepare_token, p.record_digest, p.record_bytes
        t1 = clock()
        if p.status != "prepared":
            sys.exit("input %d refused: %s" % (self.n - 1, p.fault_json))
        self.journal.append(record)
        t2 = clock()
        c = self.kernel.commit(token, digest)
        advice = c.checkpoint_advice_json
        t3 = clock()
        if times is not None:
            times["prepare"] = t1 - t0
            times["commit"] = t3 - t2
        if advice:
            t4 = clock()
            cp = self.kernel.checkpoint_candidate()
            self.checkpoint = cp.checkpoint_bytes
            self.kernel.ack_checkpoint(cp.through_step_seq, cp.covered_head)
            self.journal = []
            self.checkpoint_times.append(clock() - t4)

    def pending(self, times):
        t0 = clock()
        text = self.kernel.pending_effects_json()
        t1 = clock()
        effects = json.loads(text)
        t2 = clock()
        times["pending"] = t1 - t0
        times["loads"] = t2 - t1
        times["effect_chars"] = len(text)
        if self.sizing:  # encoded only inside the reported windows, to keep it out of profiles
            times["effect_bytes"] = len(text.encode("utf-8"))
        if len(effects) != 1:
            sys.exit("expected one pending effect, found %d" % len(effects))
        return effects[0], len(text)

    def resolve(self, effect, result, times):
        self.submit({"kind": "resolve_effect", "effect_id": effect["effect_id"],
                     "outcome": {"status": "succeeded", "result": result}}, times)

    def run(self, rounds, sized=()):
        """Per round and step, the phases' times in ns and the effect's size (UTF-8 bytes in `sized`)."""
        samples = {step: [] for step in STEPS}
        self.submit(CONFIGURE)
        self.submit(START)
        provider_times = {}
        effect, chars = self.pending(provider_times)  # the first call, planned by the start
        for r in range(1, rounds + 1):
            if self.perf_control and r == self.perf_from:
                self.perf("enable")
            self.sizing = r in sized
            if effect["effect"]["kind"] != "call_provider":
                sys.exit("round %d: expected call_provider, got %s" % (r, effect["effect"]["kind"]))
            text = prose(100 + (r * 37) % 200, r)
            call = {"call_id": "c%d" % r, "name": "search", "arguments": {"q": "config %d" % r}}
            answer = {"kind": "provider", "outcome": {
                "kind": "completed",
                "message": {"role": "assistant", "content": text, "tool_calls": [call]},
                "stop_reason": "tool_use",
                "observed_input_tokens": chars // 4, "observed_output_tokens": len(text) // 4 + 20}}
            tool_times = {}
            self.resolve(effect, answer, tool_times)
            effect, _ = self.pending(tool_times)
            if effect["effect"]["kind"] != "execute_tools":
                sys.exit("round %d: expected execute_tools, got %s" % (r, effect["effect"]["kind"]))
            output = prose(200 + (r * 53) % 300, r + 1)
            result = {"kind": "tools", "results": [{"kind": "inline", "call_id": effect["effect"]["calls"][0]["call_id"],
                                                    "result": {"output": output, "disposition": "recoverable"}}]}
            provider_times = {}
            self.resolve(effect, result, provider_times)
            effect, chars = self.pending(provider_times)
            samples["provider"].append(provider_times)
            samples["tool"].append(tool_times)
        if self.perf_control:
            self.perf("disable")
        return samples

    def perf(self, command):
        """Tell a `perf record --control=fifo:CTL,ACK` to enable or disable its counting."""
        ctl, ack = self.perf_control.split(",")
        with open(ctl, "w") as f:
            f.write(command + "\n")
        with open(ack) as f:
            f.readline()


def window(point, rounds, width):
    lo = max(1, min(point - width // 2, rounds - width + 1))
    return lo, min(rounds, lo + width - 1)


def summary(samples, rounds, points, width):
    """{step: {point: {phase: median ms, "effect_bytes": median bytes}}}"""
    out = {}
    for step in STEPS:
        out[step] = {}
        for point in points:
            lo, hi = window(point, rounds, width)
            rows = samples[step][lo - 1:hi]
            entry = {phase: statistics.median(row[phase] for row in rows) / 1e6 for phase in PHASES}
            entry["effect_bytes"] = statistics.median(row["effect_bytes"] for row in rows)
            entry["effect_chars"] = statistics.median(row["effect_chars"] for row in rows)
            out[step][str(point)] = entry
    return out


def one_run(args):
    global clock
    clock = time.perf_counter_ns if args.clock == "wall" else time.thread_time_ns
    sys.path.insert(0, os.path.join(os.path.abspath(args.build[0]), "python"))
    from taloncrest import _kernel
    host = Host(_kernel, args.perf_control, args.perf_from)
    start = time.perf_counter()
    sized = {r for p in args.at for r in range(window(p, args.rounds, args.window)[0],
                                               window(p, args.rounds, args.window)[1] + 1)}
    samples = host.run(args.rounds, sized)
    return {"module": _kernel.__file__, "seconds": time.perf_counter() - start,
            "checkpoints": len(host.checkpoint_times),
            "checkpoint_ms": statistics.median(host.checkpoint_times) / 1e6 if host.checkpoint_times else 0.0,
            "summary": summary(samples, args.rounds, args.at, args.window)}


def print_table(results, args):
    """results: [(build, [run, ...])]"""
    for build, runs in results:
        print("%s: %s (%d pass%s; run %s s; %d checkpoints of median %.2f ms)" % (
            build, runs[0]["module"], len(runs), "" if len(runs) == 1 else "es",
            " ".join("%.1f" % r["seconds"] for r in runs), runs[0]["checkpoints"],
            statistics.median(r["checkpoint_ms"] for r in runs)))
    print("medians over rounds %s, ms of %s time per step%s" % (
        ", ".join("%d-%d" % window(p, args.rounds, args.window) for p in args.at), args.clock,
        "; median of the passes" if any(len(runs) > 1 for _, runs in results) else ""))
    head = "%-9s %6s  %-12s" % ("step", "round", "build") + "".join("%9s" % p for p in PHASES) + \
        "%9s %12s" % ("sum", "effect B")
    print(head)
    for step in STEPS:
        for point in args.at:
            for build, runs in results:
                cells = [r["summary"][step][str(point)] for r in runs]
                values = [statistics.median(c[phase] for c in cells) for phase in PHASES]
                size = statistics.median(c["effect_bytes"] for c in cells)
                print("%-9s %6d  %-12s" % (step, point, os.path.basename(os.path.normpath(build))[:12]) +
                      "".join("%9.3f" % v for v in values) + "%9.3f %12d" % (sum(values), size))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", action="append", help="build folder (repeat to compare); default _build-bench")
    parser.add_argument("--rounds", type=int, default=1000)
    parser.add_argument("--at", type=lambda s: [int(x) for x in s.split(",")], default=None,
                        help="rounds to report, comma-separated (default 1,100,500,1000 capped at --rounds)")
    parser.add_argument("--window", type=int, default=21, help="rounds a median is taken over")
    parser.add_argument("--passes", type=int, default=1, help="runs per build, alternated")
    parser.add_argument("--clock", choices=("cpu", "wall"), default="cpu",
                        help="time steps by the thread's CPU time (default) or by wall time")
    parser.add_argument("--json", action="store_true", help="print one run's figures as JSON (used by passes)")
    parser.add_argument("--perf-control", help="CTL,ACK fifos of perf record --control; counting starts disabled")
    parser.add_argument("--perf-from", type=int, default=1, help="round at which perf starts counting")
    args = parser.parse_args()
    args.build = args.build or [os.path.join(ROOT, "_build-bench")]
    if args.at is None:
        args.at = sorted({min(p, args.rounds) for p in (1, 100, 500, 1000)})

    if len(args.build) == 1 and args.passes == 1:
        run = one_run(args)
        if args.json:
            print(json.dumps(run))
        else:
            print_table([(args.build[0], [run])], args)
        return

    results = [(build, []) for build in args.build]
    for _ in range(args.passes):
        for build, runs in results:
            cmd = [sys.executable, os.path.abspath(__file__), "--json", "--build", build, "--rounds", str(args.rounds),
                   "--at", ",".join(map(str, args.at)), "--window", str(args.window), "--clock", args.clock]
            out = subprocess.run(cmd, check=True, capture_output=True, text=True)
            runs.append(json.loads(out.stdout))
    print_table(results, args)


if __name__ == "__main__":
    main()
