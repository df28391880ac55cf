#!/usr/bin/env python3
"""reference_gen --check must refuse a reference that drifted from the code: each case alters a
copy of the reference's folder (docs/reference/) and expects exit 1 with the named problem. A
case that alters text alters the first page, in the index's order, that holds it where
reference_gen reads."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

gen, folder = sys.argv[1], sys.argv[2]
# The pages in the index's order: the index, then the first link of each row of its table.
index = open(os.path.join(folder, "README.md"), encoding="utf-8").read()
PAGES = ["README.md"] + re.findall(r"^\| \[[^\]]*\]\(([^)#/]+\.md)\)", index, re.M)
texts = {page: open(os.path.join(folder, page), encoding="utf-8").read() for page in PAGES}

CASES = [
    # (what is altered, old text, new text, expected message)
    ("a generated row dropped", "| `force_compact` | (none) |\n", "", "section `host-commands` differs"),
    ("a section's markers removed", "<!-- generated:fault-codes -->", "", "section `fault-codes` is missing"),
    ("the only example of a command dropped", '"command": {"kind": "complete_dynamic_workflow"}',
     '"command": {"kind": "force_compact"}', "host command `complete_dynamic_workflow` has no example"),
    ("an example the reader refuses", '"reason": "user"}', '"reason": "someone"}', "envelope example refused"),
    ("a configuration that does not resolve", '"max_turns": 10,', '"max_turns": 0,',
     "configuration example refused: execution_policy.max_turns must be positive"),
    ("an effect example with an unknown kind", '"effect": {"kind": "load_payload",', '"effect": {"kind": "load_it",',
     "effect example refused"),
    ("a verify request the reader refuses", '"command": "replay", "evidence": {"journal": []}, "at_step": 2}',
     '"command": "replay", "evidence": {"journal": []}, "at_step": "2"}', "verify request example refused"),
    ("a verify request with an unknown command", '"command": "inspect", "evidence"', '"command": "Inspect", "evidence"',
     "verify request example has an unknown command `Inspect`"),
    ("a fault with an unknown code", '{"code": "clock_regression"', '{"code": "clock_wrong"', "fault example has no known code"),
]


def first_checked(text, old):
    """Where `old` first occurs in a part of a page reference_gen reads: a generated table or a
    JSON block, not a python example (which the Python tests run instead); -1 when nowhere."""
    at = text.find(old)
    while at >= 0:
        inside_fence = text.count("\n```", 0, at) % 2 == 1
        if not (inside_fence and text.startswith("\n```python", text.rfind("\n```", 0, at))):
            return at
        at = text.find(old, at + 1)
    return -1


def check(alter):
    """reference_gen --check on a copy of the folder that `alter(copy)` changed."""
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "reference")
        shutil.copytree(folder, copy)
        alter(copy)
        return subprocess.run([gen, "--check", copy], capture_output=True, text=True)


def write(copy, page, text):
    with open(os.path.join(copy, page), "w", encoding="utf-8") as f:
        f.write(text)


failed = 0


def expect(what, run, expected):
    global failed
    if run.returncode != 1 or expected not in run.stderr:
        print(f"FAIL {what}: exit {run.returncode}, stderr:\n{run.stderr}")
        failed += 1


for what, old, new, expected in CASES:
    found = [(page, first_checked(texts[page], old)) for page in PAGES]
    found = [(page, at) for page, at in found if at >= 0]
    if not found:
        print(f"FAIL {what}: no page of the reference holds {old!r} outside its python examples")
        failed += 1
        continue
    page, at = found[0]
    text = texts[page]
    expect(what, check(lambda copy: write(copy, page, text[:at] + new + text[at + len(old):])), expected)

# The pages themselves: each page of the folder is one the index lists, each listed page is
# there, and a generated section stands on one page.
PAGE_CASES = [
    ("a page the index does not list", lambda copy: write(copy, "extra.md", "# Extra\n"),
     "page `extra.md` is not listed in README.md's table"),
    ("a page the index lists that is missing", lambda copy: os.remove(os.path.join(copy, PAGES[-1])),
     f"the table lists page `{PAGES[-1]}`, which cannot be read"),
    ("a generated section on two pages",
     lambda copy: write(copy, PAGES[-1], texts[PAGES[-1]] + "\n<!-- generated:fault-codes -->\n<!-- /generated -->\n"),
     "section `fault-codes` appears twice"),
]
for what, alter, expected in PAGE_CASES:
    expect(what, check(alter), expected)

total = len(CASES) + len(PAGE_CASES)
print(f"{total - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
