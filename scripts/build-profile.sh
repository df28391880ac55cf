#!/usr/bin/env bash
# A clean build in a scratch folder with the compiler cache off; prints the CPU seconds of
# compilation (the sum of ninja's per-unit times), the wall time, and the ten slowest units.
#
#   scripts/build-profile.sh                      # RelWithDebInfo: library, module and tests
#   BUILD_TYPE=Release scripts/build-profile.sh -DTALONCREST_BENCH=ON
#   KEEP=1 scripts/build-profile.sh               # keep the scratch folder (its path is printed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
type=${BUILD_TYPE:-RelWithDebInfo}
jobs=${JOBS:-$(nproc)}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/taloncrest-profile.XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$scratch"' EXIT

"$root/scripts/ensure-deps.sh"
# An empty launcher turns the compiler cache off.
cmake -S "$root" -B "$scratch" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
  -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER= "$@" >/dev/null
start=$(date +%s.%N)
ninja -C "$scratch" -j "$jobs" >"$scratch/build.out" 2>&1 || { tail -40 "$scratch/build.out"; exit 1; }
end=$(date +%s.%N)

# .ninja_log v5: start_ms end_ms mtime output hash. Compilation = the object files.
awk -v wall="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" -v jobs="$jobs" -v type="$type" '
  /^#/ { next }
  $4 ~ /\.o$/ {
    t = ($2 - $1) / 1000.0; total += t; n++
    unit = $4; sub(/^.*CMakeFiles\/[^\/]*\.dir\//, "", unit); sub(/\.o$/, "", unit)
    times[unit] = t
  }
  END {
    printf "build type %s, %d jobs: %d units, %.0f s of compilation, wall %.0f s\n", type, jobs, n, total, wall
    print "slowest units:"
    m = 0
    for (u in times) { keys[m++] = u }
    for (i = 0; i < m && i < 10; i++) {
      best = i
      for (j = i + 1; j < m; j++) if (times[keys[j]] > times[keys[best]]) best = j
      tmp = keys[i]; keys[i] = keys[best]; keys[best] = tmp
      printf "  %6.1f s  %s\n", times[keys[i]], keys[i]
    }
  }' "$scratch/.ninja_log"
[ -z "${KEEP:-}" ] || echo "kept: $scratch"
