#!/usr/bin/env bash
# A clean build in a scratch folder with the compiler cache off. Prints the CPU seconds of
# compilation (user + system time of every compiler run), their split by top folder, the sum
# of ninja's per-unit times from its log, the wall time, and the ten slowest units.
#
#   scripts/build-profile.sh                      # RelWithDebInfo: library, module and tests
#   BUILD_TYPE=Release scripts/build-profile.sh -DTALONCREST_BENCH=ON
#   KEEP=1 scripts/build-profile.sh               # keep the scratch folder (its path is printed)
#   BASE=<commit> scripts/build-profile.sh        # the same build of <commit> beside this tree
#
# The machine's speed drifts by a tenth or more within an hour, so two profiles taken apart
# do not compare. With BASE, a checkout of <commit> and this tree build at the same time,
# each with half the jobs: both see the same machine, and the line "this / base" gives the
# ratio of their CPU seconds, whole and by folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
type=${BUILD_TYPE:-RelWithDebInfo}
jobs=${JOBS:-$(nproc)}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/taloncrest-profile.XXXXXX")
cleanup() {
  [ -z "${BASE:-}" ] || git -C "$root" worktree remove --force "$scratch/base-tree" >/dev/null 2>&1 || true
  [ -n "${KEEP:-}" ] || rm -rf "$scratch"
}
trap cleanup EXIT

"$root/scripts/ensure-deps.sh" time

# The launcher runs each compiler under /usr/bin/time and appends "user system object".
cat >"$scratch/cpu-launcher" <<'EOF'
#!/bin/sh
obj=?; prev=
for a in "$@"; do [ "$prev" = "-o" ] && obj=$a; prev=$a; done
exec /usr/bin/time -a -o "$TALONCREST_CPU_LOG" -f "%U %S $obj" "$@"
EOF
chmod +x "$scratch/cpu-launcher"

# profile <source tree> <folder> <jobs> [cmake arguments...]: builds the tree into
# <folder>/build, logging each compiler run to <folder>/cpu.log and the wall time to
# <folder>/wall.
profile() {
  local src=$1 out=$2 n=$3
  shift 3
  mkdir -p "$out"
  : >"$out/cpu.log"
  TALONCREST_CPU_LOG="$out/cpu.log" cmake -S "$src" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_C_COMPILER_LAUNCHER="$scratch/cpu-launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$scratch/cpu-launcher" \
    "$@" >/dev/null
  local start end
  start=$(date +%s.%N)
  TALONCREST_CPU_LOG="$out/cpu.log" ninja -C "$out/build" -j "$n" >"$out/build.out" 2>&1 ||
    { tail -40 "$out/build.out"; return 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.0f\n", b - a }' >"$out/wall"
}

# The folder a unit's object counts for: the fuzz replay and the test suite apart.
group='function group(o) { if (o ~ /^tests\/fuzz\//) return "fuzz"; sub(/\/.*/, "", o); return o }'

# report <folder> <label> <jobs>
report() {
  local out=$1 label=$2 n=$3
  # .ninja_log v5: start_ms end_ms mtime output hash.
  awk -v wall="$(cat "$out/wall")" -v jobs="$n" -v type="$type" -v label="$label" "$group"'
    FNR == NR { if ($0 !~ /^#/ && $4 ~ /\.o$/) { ninja[$4] = ($2 - $1) / 1000.0; ninja_total += ninja[$4] } next }
    $3 ~ /\.o$/ {
      t = $1 + $2; total += t; n++
      cpu[$3] = t
      g = group($3); by[g] += t; units[g]++
    }
    END {
      printf "%sbuild type %s, %d jobs: %d units, %.0f CPU-seconds of compilation (ninja log: %.0f s), wall %s s\n",
             label, type, jobs, n, total, ninja_total, wall
      printf "  by folder:"
      for (g in by) printf " %s %.0f (%d)", g, by[g], units[g]
      printf "\n  slowest units (CPU s, ninja s):\n"
      m = 0
      for (u in cpu) keys[m++] = u
      for (i = 0; i < m && i < 10; i++) {
        best = i
        for (j = i + 1; j < m; j++) if (cpu[keys[j]] > cpu[keys[best]]) best = j
        tmp = keys[i]; keys[i] = keys[best]; keys[best] = tmp
        name = keys[i]; sub(/CMakeFiles\/[^\/]*\.dir\//, "", name); sub(/\.o$/, "", name)
        printf "    %6.1f %6.1f  %s\n", cpu[keys[i]], ninja[keys[i]], name
      }
    }' "$out/build/.ninja_log" "$out/cpu.log"
}

if [ -z "${BASE:-}" ]; then
  profile "$root" "$scratch" "$jobs" "$@"
  report "$scratch" "" "$jobs"
else
  half=$(( jobs > 1 ? jobs / 2 : 1 ))
  git -C "$root" worktree add --detach "$scratch/base-tree" "$BASE" >/dev/null
  profile "$scratch/base-tree" "$scratch/base" "$half" "$@" & base_pid=$!
  profile "$root" "$scratch/this" "$half" "$@" & this_pid=$!
  status=0
  wait "$base_pid" || status=1
  wait "$this_pid" || status=1
  [ "$status" -eq 0 ] || exit 1
  report "$scratch/base" "base $BASE: " "$half"
  report "$scratch/this" "this tree: " "$half"
  awk "$group"'
    $3 ~ /\.o$/ { t = $1 + $2; g = group($3); if (FILENAME ~ /\/base\//) { b += t; bg[g] += t } else { c += t; cg[g] += t } }
    END {
      printf "this / base: %.3f;", c / b
      for (g in bg) if (g in cg) printf " %s %.3f", g, cg[g] / bg[g]
      printf "\n"
    }' "$scratch/base/cpu.log" "$scratch/this/cpu.log"
fi
[ -z "${KEEP:-}" ] || echo "kept: $scratch"
