#!/usr/bin/env python3
"""scripts/check-batches.py must find what one source of a batch declares for itself and
another names, and leave alone what a source keeps in a namespace of its own: one batch of
small sources gives exactly the expected lines and exit 1; a batch of the clean ones, nothing
and exit 0."""
import os
import subprocess
import sys
import tempfile

check = sys.argv[1]

SOURCES = {
    # Its own namespace: the helper, the alias and the using-directive stay its own.
    "a/own_test.cpp": """namespace tc::config::own_test {
namespace {
int helper() { return 1; }
}  // namespace
using Alias = int;
using namespace testing;
}  // namespace tc::config::own_test
""",
    # An anonymous namespace and a using-declaration in a namespace that others open too.
    "a/shared.cpp": """namespace tc::config {
using json::Json;
namespace {
int leak() { return 2; }
}  // namespace
}  // namespace tc::config
#define LEFT_DEFINED 1
""",
    "b/user_test.cpp": """namespace tc::config::user_test {
// helper, Alias and Matcher here are the file's own or testing's, not own_test's.
int helper() { return 3; }
Alias a;
Matcher m;
int f() { return leak() + LEFT_DEFINED; }
json::Json j;
}  // namespace tc::config::user_test
""",
}
EXPECTED = [
    "batch.cpp: a/shared.cpp declares Json, LEFT_DEFINED, leak, which b/user_test.cpp also names",
]


def run(root, names):
    for path, text in SOURCES.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(root, "batch.cpp"), "w", encoding="utf-8") as f:
        f.write("".join(f'#include "{n}"\n' for n in names))
    return subprocess.run([check, "--ordered", "--root", root, os.path.join(root, "batch.cpp")],
                          capture_output=True, text=True)


failed = 0
with tempfile.TemporaryDirectory() as root:
    found = run(root, ["a/own_test.cpp", "a/shared.cpp", "b/user_test.cpp"])
    if found.returncode != 1 or found.stdout.splitlines() != EXPECTED:
        print(f"FAIL clashes: exit {found.returncode}, output:\n{found.stdout}{found.stderr}")
        failed += 1
with tempfile.TemporaryDirectory() as root:
    clean = run(root, ["a/own_test.cpp", "b/user_test.cpp"])
    if clean.returncode != 0 or clean.stdout:
        print(f"FAIL clean batch: exit {clean.returncode}, output:\n{clean.stdout}{clean.stderr}")
        failed += 1
print(f"{2 - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
