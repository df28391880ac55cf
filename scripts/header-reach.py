#!/usr/bin/env python3
"""The reach of each project header: how many distinct project headers it pulls in, itself not
counted (the standard library, Python.h and GoogleTest not counted either). Each header is
preprocessed alone as a one-line unit (`g++ -MM`) with the include folders and definitions its
target has in the build folder.

    scripts/header-reach.py                       # the 10 heaviest headers of kernel/ and python/src/
    scripts/header-reach.py -n 30                 # the 30 heaviest
    scripts/header-reach.py --all                 # every header, the heaviest first
    scripts/header-reach.py kernel/runtime/kernel/wire/transaction/runtime.hpp   # these headers
    scripts/header-reach.py --list kernel/runtime/kernel/wire/checkpoint/rebase.hpp  # and what they reach
    BUILD=_build-clang scripts/header-reach.py

Prints "reach header" lines. --who HEADER prints, for each reached header, the header of the
unit that includes it first (the edge through which the reach comes), to find what to cut.
"""
import argparse
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("kernel", "python/src", "tokenizer")


def target_flags(build):
    """Include folders, definitions and the standard of the module's units (a superset of the
    kernel's: Python.h and the binding layer)."""
    path = os.path.join(build, "compile_commands.json")
    if not os.path.exists(path):
        sys.exit(f"no {path}: configure first")
    entries = json.load(open(path))
    best = None
    for entry in entries:
        if "/_kernel.dir/" in entry.get("output", entry["command"]):
            best = entry
            break
    if best is None:
        best = entries[0]
    args = shlex.split(best["command"])
    compiler = next(a for a in args if a.endswith(("c++", "g++", "clang++")))
    keep = [compiler]
    it = iter(args)
    for a in it:
        if a in ("-I", "-isystem", "-iquote", "-D", "-include"):
            keep += [a, next(it)]
        elif a.startswith(("-I", "-D", "-std=", "-isystem")):
            keep.append(a)
    return keep


def reach(flags, header):
    """The project headers `header` reaches (sorted), or None when it does not preprocess alone."""
    unit = f'#include "{os.path.join(ROOT, header)}"\n'
    proc = subprocess.run(flags + ["-MM", "-x", "c++", "-"], input=unit, capture_output=True, text=True)
    if proc.returncode != 0:
        return None
    deps = proc.stdout.replace("\\\n", " ").split()[1:]
    own = os.path.normpath(os.path.join(ROOT, header))
    out = set()
    for d in deps:
        p = os.path.normpath(d if os.path.isabs(d) else os.path.join(os.getcwd(), d))
        if p == own or not p.startswith(ROOT + "/"):
            continue
        rel = os.path.relpath(p, ROOT)
        if rel.startswith(FOLDERS) and not rel.endswith(".cpp"):
            out.add(rel)
    return sorted(out)


def project_headers():
    files = subprocess.run(["git", "-C", ROOT, "ls-files", "--", *FOLDERS], capture_output=True, text=True,
                           check=True).stdout.split()
    return [f for f in files if f.endswith((".hpp", ".h"))]


def first_includers(flags, header):
    """For each reached header, the project header (or the unit) whose #include brings it in first,
    from the preprocessor's -H tree."""
    unit = f'#include "{os.path.join(ROOT, header)}"\n'
    proc = subprocess.run(flags + ["-H", "-E", "-o", os.devnull, "-x", "c++", "-"], input=unit,
                          capture_output=True, text=True)
    stack = [header]
    seen = {}
    for line in proc.stderr.splitlines():
        dots = len(line) - len(line.lstrip("."))
        if dots == 0 or not line[dots:].startswith(" "):
            continue
        p = os.path.normpath(line[dots + 1:])
        p = os.path.relpath(p, ROOT) if p.startswith(ROOT + "/") else p
        del stack[dots:]
        if p.startswith(FOLDERS) and p not in seen and p != header:
            seen[p] = stack[-1]
        stack.append(p)
    return seen


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("headers", nargs="*", help="headers below the source root (default: every one)")
    parser.add_argument("-n", type=int, default=10, help="how many of the heaviest to print")
    parser.add_argument("--all", action="store_true", help="print every header")
    parser.add_argument("--list", action="store_true", help="print what each header reaches")
    parser.add_argument("--who", metavar="HEADER", help="print each reached header and its first includer")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 4)
    args = parser.parse_args()
    flags = target_flags(os.path.join(ROOT, os.environ.get("BUILD", "_build")))
    if args.who:
        for reached, by in sorted(first_includers(flags, args.who).items(), key=lambda kv: (kv[1], kv[0])):
            print(f"{by} -> {reached}")
        return
    headers = args.headers or project_headers()
    with ThreadPoolExecutor(args.j) as pool:
        results = list(pool.map(lambda h: (h, reach(flags, h)), headers))
    failed = [h for h, r in results if r is None]
    ok = sorted(((len(r), h, r) for h, r in results if r is not None), key=lambda t: (-t[0], t[1]))
    if not (args.all or args.headers):
        ok = ok[:args.n]
    for n, h, r in ok:
        print(f"{n:4d} {h}")
        if args.list:
            for d in r:
                print(f"       {d}")
    for h in failed:
        print(f"   ? {h} (does not preprocess alone)", file=sys.stderr)


if __name__ == "__main__":
    main()
