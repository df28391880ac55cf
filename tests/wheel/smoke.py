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

# The module needs nothing at run time but the C and C++ runtimes: libcrypto is linked in,
# the Unicode tables are the kernel's own, libpython is not linked (the limited API).
if sys.platform.startswith("linux"):
    import re
    import subprocess

    runtime = re.compile(r"(linux-vdso|libc|libm|libgcc_s|libstdc\+\+)\.so\.\d+$|ld-linux[-\w]*\.so\.\d+$")
    listed = subprocess.run(["ldd", str(installed)], capture_output=True, text=True, check=True).stdout
    needed = [line.split()[0] for line in listed.splitlines() if line.strip()]
    others = [name for name in needed if not runtime.match(name.rsplit("/", 1)[-1])]
    if others or not needed:
        sys.exit(f"smoke: the module needs more than the C and C++ runtimes: {others or listed}")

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

# An agent operation through the operation handle, as a host drives it: each prepared record
# appended to the journal, then committed; a checkpoint acknowledged; a second handle
# restored from the journal's records, and a third from the checkpoint, agree with the first.
def envelope(payload, input_id):
    return json.dumps({"operation_id": "op", "input_id": input_id, "observed_at_ms": "1000", "input": payload})


handle = k._CanonicalKernel()
journal = []


def run(payload, input_id):
    prepared = handle.prepare(envelope(payload, input_id))
    assert prepared.status == "prepared", prepared.fault_json
    journal.append(prepared.record_bytes)
    return handle.commit(prepared.prepare_token, prepared.record_digest)


def pending(kind):
    (effect,) = [e for e in json.loads(handle.pending_effects_json()) if e["effect"]["kind"] == kind]
    return effect["effect_id"]


def answer(effect_id, result):
    return {"kind": "resolve_effect", "effect_id": effect_id, "outcome": {"status": "succeeded", "result": result}}


def provider(text, calls=()):
    message = {"role": "assistant", "content": text, "tool_calls": list(calls)}
    return {"kind": "provider", "outcome": {"kind": "completed", "message": message, "stop_reason": "end_turn"}}


run({"kind": "configure_operation", "config": {
    "host_effect_support": {"supported": ["call_provider", "execute_tools", "load_payload"]},
    "tool_catalog": [{"name": "search", "description": "find", "parameters": {}}],
    "feature_policy": {"stable_core_tool_ids": ["search"]}}}, "configure")
run({"kind": "start_operation", "entry": {"kind": "agent", "task": {"goal": "find"}}, "initial_context": {}}, "start")
run(answer(pending("call_provider"), provider("looking", [{"call_id": "c1", "name": "search", "arguments": {"q": "x"}}])),
    "turn-1")
run(answer(pending("execute_tools"), {"kind": "tools", "results": [
    {"kind": "inline", "call_id": "c1", "result": {"output": "found", "disposition": "recoverable"}}]}), "tools-1")
last = run(answer(pending("call_provider"), provider("The answer.")), "turn-2")
assert handle.terminal_json() is not None and handle.lifecycle() == "completed", handle.lifecycle()
checkpoint = handle.checkpoint_candidate()
assert checkpoint.through_step_seq == last.step_seq == len(journal) - 1
handle.ack_checkpoint(checkpoint.through_step_seq, checkpoint.covered_head)
restored = k._CanonicalKernel()
cost = restored.restore(None, journal)
assert cost.records_before_checkpoint + cost.records_after_checkpoint == len(journal)
assert restored.projection_json() == handle.projection_json()
assert restored.checkpoint_candidate().state_digest == checkpoint.state_digest
from_checkpoint = k._CanonicalKernel()
from_checkpoint.restore(checkpoint.checkpoint_bytes, [])
assert from_checkpoint.checkpoint_candidate().state_digest == checkpoint.state_digest

print(f"smoke: taloncrest {sys.version.split()[0]} ok ({installed})")
