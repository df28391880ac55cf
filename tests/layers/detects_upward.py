#!/usr/bin/env python3
"""scripts/check-layers.py must find upward includes and folder cycles: a small tree of files,
each including one header, gives exactly the expected lines and exit 1; without its faulty
files, nothing and exit 0."""
import os
import subprocess
import sys
import tempfile

check = sys.argv[1]
W = "kernel/runtime/kernel/wire/"

# (file, what it includes ("..." unless given in <>), the line expected of the check); None
# marks a file of the clean tree, "" one of a fault whose line another case gives.
CASES = [
    ("kernel/scheduler/a.hpp", "runtime/kernel/wire/state/s.hpp",
     "kernel/scheduler/a.hpp:1: engine includes orchestration (kernel/runtime/kernel/wire/state/s.hpp)"),
    ("kernel/json/j.cpp", "<context/c.hpp>", "kernel/json/j.cpp:1: vocabulary includes engine (kernel/context/c.hpp)"),
    # Beside the including file first; formats is vocabulary although it lies in context.
    ("kernel/context/formats/f.hpp", "../c.hpp",
     "kernel/context/formats/f.hpp:1: vocabulary includes engine (kernel/context/c.hpp)"),
    ("tokenizer/src/t.cpp", "../../python/src/module/m.hpp",
     "tokenizer/src/t.cpp:1: vocabulary includes orchestration (python/src/module/m.hpp)"),
    ("kernel/newfolder/n.hpp", "util/u.hpp",
     "kernel/newfolder/n.hpp: in no layer (place its folder in scripts/check-layers.py)"),
    # Two folders of one layer that include each other; the closing include is the first of
    # the edge that sorts first among those of fewest includes.
    ("kernel/json/j2.hpp", "unicode/u.hpp",
     "cycle: kernel/unicode -> kernel/json -> kernel/unicode (closed by kernel/json/j2.hpp:1)"),
    ("kernel/unicode/u.hpp", "json/j3.hpp", ""),
    ("kernel/json/j3.hpp", "json/j2.hpp", ""),
    # Three folders round; the wire's config folder includes twice, so another edge closes it.
    (W + "config/c.hpp", "runtime/kernel/wire/record/r.hpp", ""),
    (W + "config/c2.hpp", "runtime/kernel/wire/record/r.hpp", ""),
    (W + "record/r.hpp", "types/t.hpp",
     f"cycle: kernel/types -> {W}config -> {W}record -> kernel/types (closed by {W}record/r.hpp:1)"),
    ("kernel/types/t.hpp", "runtime/kernel/wire/config/c.hpp", ""),
    # Inside one unit, sibling folders must not reach each other ...
    ("kernel/scheduler/ipc/i.hpp", "scheduler/graph/g2.hpp", ""),
    ("kernel/scheduler/graph/g2.hpp", "../ipc/i.hpp",
     "cycle: kernel/scheduler/ipc -> kernel/scheduler/graph -> kernel/scheduler/ipc "
     "(closed by kernel/scheduler/graph/g2.hpp:1)"),
    # ... nor a folder and its own sub-folder ...
    ("kernel/scheduler/state_machine/m.hpp", "../a4.hpp", ""),
    ("kernel/scheduler/a4.hpp", "state_machine/m.hpp",
     "cycle: kernel/scheduler/state_machine -> kernel/scheduler -> kernel/scheduler/state_machine "
     "(closed by kernel/scheduler/a4.hpp:1)"),
    # ... but each may include the other one way, and so may the units nested in one layer
    # (formats in context).
    ("kernel/scheduler/a3.hpp", "graph/g.hpp", None),
    ("kernel/scheduler/graph/g.hpp", "util/u.hpp", None),
    ("kernel/context/c2.hpp", "formats/f2.hpp", None),
    ("kernel/context/formats/f2.hpp", "util/u.hpp", None),
    # Downward, sideways and unresolved includes pass.
    ("kernel/runtime/kernel/wire/state/s.hpp", "scheduler/a2.hpp", None),
    ("kernel/scheduler/a2.hpp", "context/c.hpp", None),
    ("kernel/context/c.hpp", "runtime/kernel/wire/effect/e.hpp", None),
    ("kernel/runtime/kernel/wire/effect/e.hpp", "tokenizer/cl100k.hpp", None),
    ("tokenizer/include/tokenizer/cl100k.hpp", "generated/tables.hpp", None),
    ("python/src/module/m.hpp", "verifiable/v.hpp", None),
    ("kernel/verifiable/v.hpp", "util/u.hpp", None),
    ("kernel/util/u.hpp", "u.hpp", None),
]


def run(root, files):
    for path, include, _ in CASES:
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
    for path, include, _ in files:
        with open(os.path.join(root, path), "w", encoding="utf-8") as f:
            spelled = include if include.startswith("<") else f'"{include}"'
            f.write(f"#include {spelled}\n#include <vector>\n")
    return subprocess.run([check, "--root", root], capture_output=True, text=True)


failed = 0
with tempfile.TemporaryDirectory() as root:
    found = run(root, CASES)
    expected = sorted(line for _, _, line in CASES if line)
    if found.returncode != 1 or sorted(found.stdout.splitlines()) != expected:
        print(f"FAIL upward includes and cycles: exit {found.returncode}, output:\n{found.stdout}{found.stderr}")
        failed += 1
with tempfile.TemporaryDirectory() as root:
    clean = run(root, [case for case in CASES if case[2] is None])
    if clean.returncode != 0 or clean.stdout:
        print(f"FAIL clean tree: exit {clean.returncode}, output:\n{clean.stdout}{clean.stderr}")
        failed += 1
print(f"{2 - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
