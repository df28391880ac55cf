"""A short run of the installed package: it must come from the environment, not the source tree."""

import json
import pathlib
import sys

import taloncrest
from taloncrest import _kernel as k

installed = pathlib.Path(k.__file__).resolve()
if not installed.is_relative_to(pathlib.Path(sys.prefix).resolve()) or installed.name != "_kernel.abi3.so":
    sys.exit(f"smoke: taloncrest._kernel comes from {installed}, not from {sys.prefix}")
package = installed.parent
for name in ("__init__.py", "_kernel.pyi", "py.typed"):
    if not (package / name).is_file():
        sys.exit(f"smoke: {name} is missing beside the module")

# Signals through the router, a governed tool call and an evaluator's answer.
router = k.SignalRouter(8)
assert router.ingest(k.RuntimeSignal("host", "normal", "deploy finished", payload='{"ok":true}'), "running") == "queue"
queued = router.next()
assert queued is not None and queued.summary == "deploy finished" and router.depth() == 0
governance = k.Governance("allow")
governance.block_tool("rm")
assert governance.evaluate("rm", "{}").kind == "deny"
assert governance.evaluate("search", json.dumps({"q": "x"})).kind == "allow"
verdict = k.parse_verdict('{"passed": true, "overall_score": 0.9, "feedback": "fine"}')
assert verdict.passed and verdict.feedback == "fine"

print(f"smoke: taloncrest {sys.version.split()[0]} ok ({installed})")
