#!/usr/bin/env bash
# Writes a mixed UTF-8 corpus of about SIZE bytes (default 10 MB) from files every Debian
# machine has: licence texts, translated man pages (Cyrillic, CJK, Korean), C++ standard
# headers and Python sources, in a fixed order. usage: make_corpus.sh OUT [SIZE]
set -euo pipefail
out=$1
size=${2:-10000000}
quota=$((size / 4))
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
take() {  # take NAME: the files named on stdin, concatenated, cut to the quota
  : > "$tmp/$1.all"
  while IFS= read -r f && (($(stat -c %s "$tmp/$1.all") < quota)); do
    if [[ $f == *.gz ]]; then zcat -- "$f"; else cat -- "$f"; fi >> "$tmp/$1.all"
  done
  head -c "$quota" "$tmp/$1.all" > "$tmp/$1"
}
find /usr/share/common-licenses -type f | LC_ALL=C sort | take licences
find /usr/share/man/ru /usr/share/man/uk /usr/share/man/ja /usr/share/man/ko /usr/share/man/zh_CN \
  -name '*.gz' 2>/dev/null | LC_ALL=C sort | take manpages
find /usr/include/c++ -type f | LC_ALL=C sort | take headers
have=$(cat "$tmp/licences" "$tmp/manpages" "$tmp/headers" | wc -c)
quota=$((size - have))  # Python sources fill what the others left
find /usr/lib/python3*/ -maxdepth 2 -name '*.py' | LC_ALL=C sort | take python
# Only well-formed UTF-8 (a few man pages are in legacy encodings): iconv drops the rest.
cat "$tmp/licences" "$tmp/manpages" "$tmp/headers" "$tmp/python" | iconv -c -f UTF-8 -t UTF-8 > "$out"
echo "$out: $(wc -c < "$out") bytes"
