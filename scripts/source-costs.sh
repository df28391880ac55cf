#!/usr/bin/env bash
# The compile time of each source's own code, for the batch costs (TC_KERNEL_COSTS,
# TC_TEST_COSTS): every source compiles alone, then its #include lines alone, with the flags
# its target has in the build folder; the difference is what the source adds to a unit. Prints
# "own alone includes path" in CPU seconds, the heaviest first.
#
#   scripts/source-costs.sh kernel            # the kernel library's sources
#   scripts/source-costs.sh tests             # the GoogleTest files
#   BUILD=_build-clang JOBS=4 scripts/source-costs.sh kernel 'json/*'   # some of them
#
# The figures carry the machine's load: compare sources measured in one run, not across runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root/${BUILD:-_build}" && pwd)
case "${1:-}" in
  kernel) dir=kernel; target=taloncrest_kernel ;;
  tests) dir=tests/cpp; target=kernel_tests ;;
  *) echo "usage: $0 kernel|tests" >&2; exit 2 ;;
esac
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure first" >&2; exit 1; }
"$root/scripts/ensure-deps.sh" time

scratch=$(mktemp -d "${TMPDIR:-/tmp}/taloncrest-costs.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The compiler and flags of one batch unit of the target, without the launcher, -o and -c.
python3 - "$build/compile_commands.json" "$target" >"$scratch/flags" <<'EOF'
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if f"/{sys.argv[2]}.dir/" not in entry.get("output", entry["command"]):
        continue
    args = shlex.split(entry["command"])
    # Past a launcher (the compiler cache, a timer) to the compiler itself.
    first = next(i for i, a in enumerate(args) if a.endswith(("c++", "g++", "clang++")))
    args = args[first:]
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
        elif a in ("-o", "-c"):
            skip = True
        else:
            out.append(a)
    print(shlex.join(out))
    break
else:
    sys.exit(f"no compile command of {sys.argv[2]}")
EOF

cat >"$scratch/one" <<'EOF'
#!/usr/bin/env bash
# one <scratch> <source>: "own alone includes source".
set -eu
scratch=$1 src=$2
read -r -a flags <"$scratch/flags"
name=$(echo "$src" | tr / _)
grep -h '^#include' "$src" >"$scratch/$name.includes.cpp" || true
/usr/bin/time -f "%U %S" -o "$scratch/$name.alone" "${flags[@]}" -c "$src" -o "$scratch/$name.o" 2>/dev/null
/usr/bin/time -f "%U %S" -o "$scratch/$name.inc" "${flags[@]}" -iquote "$(dirname "$src")" -c "$scratch/$name.includes.cpp" -o "$scratch/$name.inc.o" 2>/dev/null
rm -f "$scratch/$name.o" "$scratch/$name.inc.o"
alone=$(awk '{print $1 + $2}' "$scratch/$name.alone")
inc=$(awk '{print $1 + $2}' "$scratch/$name.inc")
awk -v a="$alone" -v i="$inc" -v s="$src" 'BEGIN { printf "%6.2f %6.2f %6.2f %s\n", a - i, a, i, s }'
EOF
chmod +x "$scratch/one"

cd "$root/$dir"
shift
[ $# -gt 0 ] || set -- '*.cpp'
git ls-files -- "$@" | grep '\.cpp$' | xargs -P "${JOBS:-$(nproc)}" -I{} "$scratch/one" "$scratch" "{}" | sort -rn
