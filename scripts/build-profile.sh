#!/usr/bin/env bash
# A clean build in a scratch folder with the compiler cache off. Prints the CPU seconds of
# compilation (user + system time of every compiler run, which other load on the machine
# does not inflate), the sum of ninja's per-unit times from its log (which it does), the
# wall time, and the ten slowest units.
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

"$root/scripts/ensure-deps.sh" time

# The launcher runs each compiler under /usr/bin/time and appends "user system object".
cat >"$scratch/cpu-launcher" <<'EOF'
#!/bin/sh
obj=?; prev=
for a in "$@"; do [ "$prev" = "-o" ] && obj=$a; prev=$a; done
exec /usr/bin/time -a -o "$TALONCREST_CPU_LOG" -f "%U %S $obj" "$@"
EOF
chmod +x "$scratch/cpu-launcher"
export TALONCREST_CPU_LOG="$scratch/cpu.log"
: >"$TALONCREST_CPU_LOG"

cmake -S "$root" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
  -DCMAKE_C_COMPILER_LAUNCHER="$scratch/cpu-launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$scratch/cpu-launcher" \
  "$@" >/dev/null
start=$(date +%s.%N)
ninja -C "$scratch/build" -j "$jobs" >"$scratch/build.out" 2>&1 || { tail -40 "$scratch/build.out"; exit 1; }
end=$(date +%s.%N)
wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", b - a }')

# .ninja_log v5: start_ms end_ms mtime output hash.
awk -v wall="$wall" -v jobs="$jobs" -v type="$type" '
  FNR == NR { if ($0 !~ /^#/ && $4 ~ /\.o$/) { ninja[$4] = ($2 - $1) / 1000.0; ninja_total += ninja[$4] } next }
  $3 ~ /\.o$/ {
    t = $1 + $2; total += t; n++
    cpu[$3] = t
  }
  END {
    printf "build type %s, %d jobs: %d units, %.0f CPU-seconds of compilation (ninja log: %.0f s), wall %s s\n",
           type, jobs, n, total, ninja_total, wall
    print "slowest units (CPU s, ninja s):"
    m = 0
    for (u in cpu) keys[m++] = u
    for (i = 0; i < m && i < 10; i++) {
      best = i
      for (j = i + 1; j < m; j++) if (cpu[keys[j]] > cpu[keys[best]]) best = j
      tmp = keys[i]; keys[i] = keys[best]; keys[best] = tmp
      name = keys[i]; sub(/CMakeFiles\/[^\/]*\.dir\//, "", name); sub(/\.o$/, "", name)
      printf "  %6.1f %6.1f  %s\n", cpu[keys[i]], ninja[keys[i]], name
    }
  }' "$scratch/build/.ninja_log" "$TALONCREST_CPU_LOG"
[ -z "${KEEP:-}" ] || echo "kept: $scratch"
