#!/usr/bin/env bash
# Measures the cl100k_base encoder against the npm encoders in the same run, on the same
# mixed corpus, and checks that the token ids are identical to tiktoken's.
#   bench/tokenizer/compare.sh [CORPUS]
# Builds _build-bench/ (Release) when needed, writes a 10 MB corpus (make_corpus.sh) unless
# one is given, and installs tiktoken@1.0.22 and gpt-tokenizer@4.1.2 into a scratch folder
# of the git-ignored cache. Those packages are never a dependency of the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD:-$root/_build-bench}
scratch=$root/.cache/bench
mkdir -p "$scratch"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALONCREST_BENCH=ON >/dev/null
fi
cmake --build "$build" --target tokenizer_encode_file >/dev/null

corpus=${1:-$scratch/corpus.txt}
[ -n "${1:-}" ] || [ -f "$corpus" ] || "$root/bench/tokenizer/make_corpus.sh" "$corpus"

if [ ! -f "$scratch/node_modules/tiktoken/package.json" ] || [ ! -f "$scratch/node_modules/gpt-tokenizer/package.json" ]; then
  npm install --prefix "$scratch" --no-save --no-audit --no-fund --silent tiktoken@1.0.22 gpt-tokenizer@4.1.2
fi

ours=$("$build/bench/tokenizer/tokenizer_encode_file" "$corpus" --runs 5 --ids "$scratch/ids.ours")
echo "$ours"
theirs=$(node "$root/bench/tokenizer/reference_encode.cjs" "$scratch" "$corpus" 5 "$scratch/ids.tiktoken")
echo "$theirs"
if cmp -s "$scratch/ids.ours" "$scratch/ids.tiktoken"; then
  echo "token ids: identical to tiktoken's"
else
  echo "token ids: DIFFERENT from tiktoken's" >&2
  exit 1
fi
rate() { sed -n "s/^$1.* \([0-9.]*\) MB\/s $2.*/\1/p"; }
for clock in "CPU time" "wall clock"; do
  a=$(echo "$ours" | rate taloncrest "${clock%% *}")
  b=$(echo "$theirs" | rate tiktoken "${clock%% *}")
  echo "ratio to tiktoken ($clock): $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1f", a / b }')x"
done
