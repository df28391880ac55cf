#!/usr/bin/env bash
# JSON layer and wire record throughput beside OpenSSL's own SHA-256 speed, measured in one
# run. Builds the benchmark build (Release, _build-bench/), runs bench_json_layer and
# bench_wire_record (CPU time, median of REPS repetitions) and `openssl speed -evp sha256`
# at 1 KB and 16 KB blocks (before and after the benchmarks; the mean is used), and prints
# the figures with the ratio of the record digest to OpenSSL's 1 KB speed. MB = 10^6 bytes.
#
#   scripts/bench-json.sh
#   REPS=5 scripts/bench-json.sh
#   BASELINE=/path/to/other/_build-bench scripts/bench-json.sh   # the other build's bench
#       binaries run in the same session, alternating with these, printed as "before"
#   ROUNDS=3 BASELINE=... scripts/bench-json.sh   # three alternating rounds; each row shows
#       the best of the rounds' medians (on a shared machine the load moves between rounds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/_build-bench}
reps=${REPS:-3}
rounds=${ROUNDS:-1}
jobs=${JOBS:-4}
baseline=${BASELINE:-}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/taloncrest-bench-json.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

"$root/scripts/ensure-deps.sh" openssl
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALONCREST_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target bench_json_layer bench_wire_record >/dev/null

# openssl speed prints "sha256  <1000s of bytes per second>k" last.
sha_speed() { openssl speed -evp sha256 -seconds 2 -bytes "$1" 2>/dev/null | awk '/^sha256/ { sub(/k$/, "", $2); print $2 / 1000 }'; }

run() {  # run <label> <bench dir>
  for b in json_layer wire_record; do
    "$2/bench_$b" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
      --benchmark_out="$scratch/$1-$b.json" --benchmark_out_format=json >/dev/null 2>&1
  done
}

echo "load: $(uptime | sed 's/.*load average: //')"
ssl1k_a=$(sha_speed 1024)
ssl16k_a=$(sha_speed 16384)
for r in $(seq "$rounds"); do
  run "after$r" "$build/bench"
  [ -z "$baseline" ] || run "before$r" "$baseline/bench"
done
ssl1k_b=$(sha_speed 1024)
ssl16k_b=$(sha_speed 16384)
echo "load: $(uptime | sed 's/.*load average: //')"

python3 - "$scratch" "$ssl1k_a" "$ssl1k_b" "$ssl16k_a" "$ssl16k_b" "$rounds" "${baseline:+yes}" <<'EOF'
import json, os, sys
scratch, a1, b1, a16, b16 = sys.argv[1], *map(float, sys.argv[2:6])
rounds = int(sys.argv[6])
has_base = sys.argv[7] if len(sys.argv) > 7 else ""
ssl1k, ssl16k = (a1 + b1) / 2, (a16 + b16) / 2

def medians(label):
    out = {}
    for k in range(1, rounds + 1):
        for b in ("json_layer", "wire_record"):
            path = os.path.join(scratch, f"{label}{k}-{b}.json")
            for r in json.load(open(path))["benchmarks"]:
                if r.get("aggregate_name") == "median":
                    out[r["run_name"]] = max(out.get(r["run_name"], 0), r["bytes_per_second"] / 1e6)
    return out

rows = [
    ("BM_ParseAndCompactWrite", "parse + compact write, 1 MB"),
    ("BM_ParseContent", "parse into buffered content, 1 MB"),
    ("BM_CanonicalWrite", "canonical write, 1.6 KB record"),
    ("BM_CanonicalWriteAndDigest", "canonical write + SHA-256, 1.6 KB record"),
    ("BM_ComputeDigest/1024", "compute_digest, 1 KB"),
    ("BM_ComputeDigest/1048576", "compute_digest, 1 MB"),
    ("BM_ReadKernelRecord", "read_kernel_record, 2.3 KB record"),
]
after = medians("after")
before = medians("before") if has_base else {}
print(f"openssl speed -evp sha256: {ssl1k:.0f} MB/s at 1 KB ({a1:.0f}, {b1:.0f}), "
      f"{ssl16k:.0f} MB/s at 16 KB ({a16:.0f}, {b16:.0f})")
head = f"{'operation':44} {'MB/s':>8} {'÷ ssl 1 KB':>11}"
if before:
    head = f"{'operation':44} {'before':>8} {'after':>8} {'÷ ssl 1 KB':>11}"
print(head)
for key, name in rows:
    ratio = f"{after[key] / ssl1k:11.2f}"
    if before:
        print(f"{name:44} {before[key]:8.0f} {after[key]:8.0f} {ratio}")
    else:
        print(f"{name:44} {after[key]:8.0f} {ratio}")
EOF
