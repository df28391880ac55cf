#!/usr/bin/env python3
"""reference_gen --check must refuse a reference that drifted from the code: each case alters a
copy of docs/reference/README.md and expects exit 1 with the named problem."""
import subprocess
import sys
import tempfile

gen, reference = sys.argv[1], sys.argv[2]
text = open(reference, encoding="utf-8").read()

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


def first_checked(old):
    """Where `old` first occurs in a part reference_gen reads: a generated table or a JSON
    block, not a python example (which the Python tests run instead); -1 when nowhere."""
    at = text.find(old)
    while at >= 0:
        inside_fence = text.count("\n```", 0, at) % 2 == 1
        if not (inside_fence and text.startswith("\n```python", text.rfind("\n```", 0, at))):
            return at
        at = text.find(old, at + 1)
    return -1


failed = 0
for what, old, new, expected in CASES:
    at = first_checked(old)
    if at < 0:
        print(f"FAIL {what}: the reference no longer holds {old!r} outside its python examples")
        failed += 1
        continue
    with tempfile.NamedTemporaryFile("w", suffix=".md", encoding="utf-8", delete=False) as f:
        f.write(text[:at] + new + text[at + len(old):])
    run = subprocess.run([gen, "--check", f.name], capture_output=True, text=True)
    if run.returncode != 1 or expected not in run.stderr:
        print(f"FAIL {what}: exit {run.returncode}, stderr:\n{run.stderr}")
        failed += 1
print(f"{len(CASES) - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
