"""The binding's cost per call: prepare + commit of the demo's inputs through Python, beside the
same inputs through the C++ runtime (bench_demo_inputs), per input, on a fresh handle per pass.

    make bench            # once, for _build-bench (Release)
    python3 bench/binding.py [--build _build-bench] [--passes 300] [--rounds 7]

Not a test: it prints figures and checks nothing but that both sides accept every input."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "_build-bench"))
    parser.add_argument("--passes", type=int, default=300, help="Python passes a round")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    sys.path.insert(0, os.path.join(ROOT, "examples"))
    import demo
    from taloncrest import _kernel

    with tempfile.TemporaryDirectory(prefix="taloncrest-bench-") as tmp:
        with open(os.devnull, "w") as quiet:
            stdout, sys.stdout = sys.stdout, quiet
            try:
                inputs = demo.drive(os.path.join(tmp, "journal.sqlite")).submitted
            finally:
                sys.stdout = stdout

        listing = os.path.join(tmp, "inputs.jsonl")
        with open(listing, "w") as f:
            f.write("\n".join(inputs) + "\n")
        binary = os.path.join(args.build, "bench", "bench_demo_inputs")

        # Rounds alternate the two sides so that both see the same load; each side's samples are
        # means over many passes, and their minimum and median are reported.
        python_runs, cpp_runs = [], []
        for _ in range(args.rounds):
            # A fresh handle per pass, made and released off the clock as the C++ side pauses its
            # clock around its runtime; a sample is the mean over the round's passes.
            elapsed = 0
            for _ in range(args.passes):
                kernel = _kernel._CanonicalKernel()
                start = time.perf_counter_ns()
                for text in inputs:
                    p = kernel.prepare(text)
                    kernel.commit(p.prepare_token, p.record_digest)
                elapsed += time.perf_counter_ns() - start
                if kernel.terminal_json() is None:
                    sys.exit("the recorded inputs did not reach the terminal again")
                del kernel, p
            python_runs.append(elapsed / (args.passes * len(inputs)) / 1000.0)
            out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=3"],
                                 env=dict(os.environ, TC_DEMO_INPUTS=listing), check=True, capture_output=True,
                                 text=True)
            runs = json.loads(out.stdout)["benchmarks"]
            if not runs or any(r.get("error_occurred") for r in runs):
                sys.exit("bench_demo_inputs refused the inputs: %s" % out.stdout)
            cpp_runs += [r["per_input"] * 1e6 for r in runs if r.get("run_type") == "iteration"]

    print("demo inputs: %d (configure, start, provider answers, an approval, tool results, a signal)" % len(inputs))
    print("prepare+commit per input             min        median")
    py = (min(python_runs), statistics.median(python_runs))
    cpp = (min(cpp_runs), statistics.median(cpp_runs))
    print("  through Python (%2d samples)   %7.1f µs  %7.1f µs" % ((len(python_runs),) + py))
    print("  in C++ (%2d samples)           %7.1f µs  %7.1f µs" % ((len(cpp_runs),) + cpp))
    print("  the binding, per call          %7.1f µs  %7.1f µs  (two calls an input)"
          % ((py[0] - cpp[0]) / 2, (py[1] - cpp[1]) / 2))

if __name__ == "__main__":
    main()
