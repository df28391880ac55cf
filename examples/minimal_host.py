"""A minimal host: one agent operation, a scripted model and one tool, journaled in a list."""
import json
from typing import Any

from taloncrest import _kernel

OP, searched = "minimal", False
journal: list[bytes] = []  # record bytes, in order
checkpoint: _kernel._CanonicalCheckpoint | None = None
kernel = _kernel._CanonicalKernel()


def submit(payload: dict[str, Any]) -> None:
    """Prepare one input, append its record to the journal, commit; checkpoint when advised."""
    global checkpoint
    n = len(journal)
    prepared = kernel.prepare(json.dumps({"operation_id": OP, "input_id": f"in-{n}",
                                          "observed_at_ms": str(1000 + n), "input": payload}))
    token, digest, record = prepared.prepare_token, prepared.record_digest, prepared.record_bytes
    assert prepared.status == "prepared" and token and digest and record, prepared.fault_json
    journal.append(record)  # durable before commit
    if kernel.commit(token, digest).checkpoint_advice_json:
        checkpoint = kernel.checkpoint_candidate()  # store checkpoint.checkpoint_bytes durably
        kernel.ack_checkpoint(checkpoint.through_step_seq, checkpoint.covered_head)


def carry_out(effect: dict[str, Any]) -> dict[str, Any]:
    """The host's side of an effect: here a model that searches once, then answers, and a tool."""
    global searched
    if effect["kind"] == "call_provider":
        calls = [] if searched else [{"call_id": "c1", "name": "search", "arguments": {"q": "kernel"}}]
        message = {"role": "assistant", "content": "Done." if not calls else "Searching.", "tool_calls": calls}
        # A stand-in for the provider's reported counts: the input count steers context pressure;
        # budgets and the terminal's usage use the kernel's own count.
        usage = {"observed_input_tokens": len(json.dumps(effect)) // 4, "observed_output_tokens": 12}
        return {"kind": "provider", "outcome": {"kind": "completed", "message": message, "stop_reason": "end_turn", **usage}}
    searched = True
    results = [{"kind": "inline", "call_id": call["call_id"], "result": {"output": "it journals every step",
                "disposition": "recoverable"}} for call in effect["calls"]]
    return {"kind": "tools", "results": results}


submit({"kind": "configure_operation", "config": {
    "host_effect_support": {"supported": ["call_provider", "execute_tools", "load_payload"]},
    "tool_catalog": [{"name": "search", "description": "search the docs", "parameters": {}}],
    "feature_policy": {"stable_core_tool_ids": ["search"]},
    "recovery_policy": {"tail_bounds": {"soft_records": "3", "hard_records": "100",
                                        "soft_bytes": "1000000", "hard_bytes": "2000000"}}}})
submit({"kind": "start_operation", "entry": {"kind": "agent", "task": {"goal": "What does the kernel do?"}},
        "initial_context": {}})
while kernel.lifecycle() == "running":
    pending = json.loads(kernel.pending_effects_json())
    # Running with nothing pending: the kernel waits for an event only the host can bring (a
    # workflow's child tasks run by the host end with a child_completed event). This host runs
    # no child tasks, so it stops rather than spin.
    if not pending:
        raise SystemExit(f"running with nothing pending: {kernel.projection_json()}")
    for effect in pending:
        submit({"kind": "resolve_effect", "effect_id": effect["effect_id"],
                "outcome": {"status": "succeeded", "result": carry_out(effect["effect"])}})

# A new handle from what the host kept: the checkpoint and the records after it.
assert checkpoint is not None, "no commit advised a checkpoint"
restored = _kernel._CanonicalKernel()
restored.restore(checkpoint.checkpoint_bytes, journal[checkpoint.through_step_seq + 1:])
assert restored.projection_json() == kernel.projection_json()
print(kernel.lifecycle(), len(journal), "records;", kernel.terminal_json())
