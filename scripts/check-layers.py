#!/usr/bin/env python3
"""Checks that the code's includes point one way: down the three layers, never up, and that
no folders include each other in a cycle.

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

Folders form no cycle, at two scales. The units are first the folders of LAYERS (a file
belongs to the longest that holds it, as for its layer): no two of them may reach each other
through includes. Inside one unit every directory counts alone: no two directories may reach
each other, a folder and its own sub-folders included (the sub-folders hold the parts a
folder's files put together, or the code above them, never both). An upward include,
reported as such, is left out of the cycles.

  scripts/check-layers.py [--root DIR]

Exit status 1 with one line per upward include, `file:line: <layer> includes <layer> (<target>)`,
and one line per cycle: `cycle: <folder> -> <folder> ... -> <first folder> (closed by
file:line; with N more folders)`: one cycle of each set of folders that reach each other, the
include named being one that closes it (of the fewest includes between two folders of the set,
so the likeliest to move), and the count of the set's folders the cycle shown leaves out.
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


def unit_of(path):
    """The folder of LAYERS that holds a path (its unit for cycles), or None."""
    best = None
    for folder in LAYERS:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def components(nodes, edges):
    """The strongly connected components of a graph (Tarjan, iterative), in a stable order."""
    successors = {node: sorted({b for (a, b) in edges if a == node}) for node in nodes}
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, 0)]
        while work:
            node, position = work.pop()
            if position == 0:
                index[node] = low[node] = len(index)
                stack.append(node)
                on_stack.add(node)
            if position < len(successors[node]):
                work.append((node, position + 1))
                nxt = successors[node][position]
                if nxt not in index:
                    work.append((nxt, 0))
                elif nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
                continue
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                found.append(sorted(component))
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
    return found


def path_between(edges, members, source, target):
    """The shortest list of folders from source to target inside members (breadth first)."""
    previous = {source: None}
    frontier = [source]
    while frontier and target not in previous:
        following = []
        for node in frontier:
            for nxt in sorted(b for (a, b) in edges if a == node and b in members):
                if nxt not in previous:
                    previous[nxt] = node
                    following.append(nxt)
        frontier = following
    path = [target]
    while path[-1] != source:
        path.append(previous[path[-1]])
    return path[::-1]


def cycles(edges):
    """One line per set of folders that reach each other; edges maps (from, to) to its
    includes, each `file:line`. The cycle printed is the shortest through the edge with the
    fewest includes."""
    nodes = {folder for edge in edges for folder in edge}
    lines = []
    for component in components(nodes, edges):
        if len(component) < 2:
            continue
        members = set(component)
        inside = sorted((len(includes), edge) for edge, includes in edges.items()
                        if edge[0] in members and edge[1] in members)
        _, (source, target) = inside[0]
        loop = path_between(edges, members, target, source) + [target]
        more = len(members) - (len(loop) - 1)
        extra = f"; with {more} more folder{'s' if more > 1 else ''}" if more else ""
        lines.append(f"cycle: {' -> '.join(loop)} (closed by {edges[(source, target)][0]}{extra})")
    return lines


def check(root):
    problems = []
    between_units, within_units = {}, {}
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
                    continue
                unit, target_unit = unit_of(path), unit_of(target)
                if unit != target_unit:
                    between_units.setdefault((unit, target_unit), []).append(f"{path}:{number}")
                else:
                    folder, target_folder = os.path.dirname(path), os.path.dirname(target)
                    if folder != target_folder:
                        within_units.setdefault((folder, target_folder), []).append(f"{path}:{number}")
    return problems + cycles(between_units) + cycles(within_units)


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
