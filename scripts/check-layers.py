#!/usr/bin/env python3
"""Checks that the code's includes point one way: down the three layers, never up.

  vocabulary     the shared values, their text forms and the wire's value records
  engine         the live kernel: the context and the scheduler, with the records of their state
  orchestration  what drives the engine: the logical state, the driver, transactions,
                 checkpoints, projections, the verifiable log and the Python module

Every C++ file under kernel/, tokenizer/ and python/src belongs to the layer of the longest
folder in LAYERS that holds it; a file in none is an error (a new folder must be placed). Each
include is resolved as the compiler does for the targets: `#include "..."` beside the including
file first, then (as `#include <...>`) in the include folders of the kernel, the tokenizer and
the module. An include that resolves to no file of the tree (a generated table, a system
header) is not checked.

  scripts/check-layers.py [--root DIR]

Exit status 1 with one line per upward include, `file:line: <layer> includes <layer> (<target>)`.
"""
import argparse
import os
import re
import sys

ORDER = ["vocabulary", "engine", "orchestration"]
WIRE = "kernel/runtime/kernel/wire/"
LAYERS = {
    "kernel/util": "vocabulary", "kernel/json": "vocabulary", "kernel/types": "vocabulary",
    "kernel/unicode": "vocabulary", "kernel/harness": "vocabulary", "kernel/evolution": "vocabulary",
    "kernel/context/formats": "vocabulary", "tokenizer": "vocabulary",
    WIRE + "scalar": "vocabulary", WIRE + "record": "vocabulary", WIRE + "config": "vocabulary",
    WIRE + "input": "vocabulary", WIRE + "effect": "vocabulary", WIRE + "observation": "vocabulary",
    WIRE + "journal": "vocabulary",
    "kernel/context": "engine", "kernel/scheduler": "engine",
    WIRE + "state": "orchestration", WIRE + "driver": "orchestration", WIRE + "transaction": "orchestration",
    WIRE + "checkpoint": "orchestration",
    "kernel/verifiable": "orchestration", "python/src": "orchestration",
}
SCANNED = ["kernel", "tokenizer", "python/src"]
INCLUDE_DIRS = ["kernel", "tokenizer/include", "python/src"]
SUFFIXES = (".hpp", ".cpp", ".h", ".cc", ".ipp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def layer_of(path):
    """The layer of a path relative to the root, or None when no folder of LAYERS holds it."""
    best = None
    for folder, layer in LAYERS.items():
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best[0])):
            best = (folder, layer)
    return best[1] if best else None


def resolve(root, including, target, quoted):
    """The included file relative to the root, or None when it is not a file of the tree."""
    for base in ([os.path.dirname(including)] if quoted else []) + INCLUDE_DIRS:
        candidate = os.path.normpath(os.path.join(base, target))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate.replace(os.sep, "/")
    return None


def sources(root):
    for top in SCANNED:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def check(root):
    problems = []
    for path in sources(root):
        layer = layer_of(path)
        if layer is None:
            problems.append(f"{path}: in no layer (place its folder in scripts/check-layers.py)")
            continue
        with open(os.path.join(root, path), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quoted = match.group(1) is not None
                target = resolve(root, path, match.group(1) if quoted else match.group(2), quoted)
                if target is None:
                    continue
                target_layer = layer_of(target)
                if target_layer is None or ORDER.index(target_layer) > ORDER.index(layer):
                    problems.append(f"{path}:{number}: {layer} includes {target_layer or 'no layer'} ({target})")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the source tree (default: the one holding this script)")
    args = parser.parse_args()
    problems = check(args.root)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
