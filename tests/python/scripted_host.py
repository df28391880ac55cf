"""A scripted host for the tests that drive whole operations: one handle and its journal, an
operation whose root is an agent (a scripted model, catalog tools and the kernel's own tools),
a workflow or a dynamic workflow, and the host's answers to every effect kind, correct or
not, in the order a test chooses. `drive_to_terminal` answers whatever is pending, correctly,
until the operation ends."""

import copy
import hashlib
import json

import taloncrest._kernel as k

ALL_EFFECTS = ["call_provider", "execute_tools", "request_approval", "spawn_tasks", "preempt_tasks",
               "persist_memory", "query_memory", "archive_page_out", "load_payload", "evaluate_milestone"]
GATED, VETOED, DENIED = "delete_file", "format_disk", "drop_table"
CONTRACT = "report"

# A capability no root holds: a node that asks for it cannot be spawned.
DEPLOY = {"id": "cap-1", "kind": "tool", "resource": "deploy", "actions": ["run"], "constraints": [],
          "delegatable": False, "issuer": "root"}


def node(node_id, *after, run_spec=None):
    n = {"node_id": node_id, "task": {"goal": node_id.upper()}}
    if after:
        n["depends_on"] = list(after)
    if run_spec:
        n["run_spec"] = {"goal": node_id, **run_spec}
    return n


def call(call_id, name, /, **arguments):
    return {"call_id": call_id, "name": name, "arguments": arguments}


def started(task, attempt=None):
    return {"task_id": task, "attempt_id": attempt or f"{task}:attempt:1", "outcome": {"status": "started"}}


def preempted(task, attempt=None):
    return {"task_id": task, "attempt_id": attempt or f"{task}:attempt:1", "outcome": {"status": "preempted"}}


def sha256(text):
    return "sha256:" + hashlib.sha256(text.encode()).hexdigest()


def configuration(root="agent", tools=("search",), memory=False, governance=False, contract=False,
                  phases=("draft",), quota=None, inline_threshold=None, max_input_bytes=None, max_context_tokens=None,
                  hard_bytes=None):
    """A configure_operation input declaring every effect kind. An agent is offered `tools`
    (catalog tools; `start_workflow` and `submit_workflow_nodes` are the kernel's own);
    `governance`: delete_file asks the user, format_disk is vetoed, drop_table is denied.
    `hard_bytes`: the journal tail's hard byte limit (the soft one lowered to it when above)."""
    config = {"host_effect_support": {"supported": list(ALL_EFFECTS)},
              "resource_quota": quota or {"max_total_subagents": 16}}
    if root == "agent":
        config["tool_catalog"] = [{"name": t, "description": t, "parameters": {}} for t in tools]
        config["feature_policy"] = {"stable_core_tool_ids": list(tools), "memory_enabled": memory}
    if memory:
        config["memory_access"] = {"binding_id": "notes", "capabilities": {"read": True, "write": True}}
    if governance:
        config["governance_policy"] = {"rules": [{"tool_pattern": GATED, "action": "ask_user"},
                                                 {"tool_pattern": DENIED, "action": "deny"}],
                                       "vetoed_tools": [VETOED]}
    if contract:
        config["verification_contracts"] = [{"contract_id": CONTRACT, "phases": [{"phase_id": p} for p in phases]}]
    if inline_threshold is not None:
        config["payload_policy"] = {"inline_threshold_bytes": inline_threshold, "preview_bytes": min(16, inline_threshold)}
    if max_input_bytes is not None:
        config["kernel_limits"] = {"max_input_bytes": max_input_bytes}
    if max_context_tokens is not None:
        config["execution_policy"] = {"max_context_tokens": max_context_tokens}
    if hard_bytes is not None:
        config["recovery_policy"] = {"tail_bounds": {"hard_bytes": str(hard_bytes),
                                                     "soft_bytes": str(min(hard_bytes, 4194304))}}
    return {"kind": "configure_operation", "config": config}


def turns_of(context):
    """A call_provider context's turns as (role, text, the call ids of an assistant turn or the call
    id a tool turn answers, error)."""
    return [(t["role"], t["content"] if isinstance(t["content"], str) else json.dumps(t["content"]),
             [c["call_id"] for c in t.get("tool_calls", [])] or t.get("tool_call_id"), t.get("is_error", False))
            for t in context.get("turns", [])]


def pairing_faults(turns):
    """What a chat API would refuse in a context's turns (as Host.context gives them): each
    assistant tool call followed directly by exactly one result for it, before any other turn;
    no result without its call; call ids unique."""
    faults, seen, open_calls = [], set(), []
    for role, _, ids, _ in turns + [("end", "", None, False)]:
        if role == "tool":
            if ids in open_calls:
                open_calls.remove(ids)
            else:
                faults.append(f"result {ids} answers no open call")
            continue
        faults += [f"call {c} has no result" for c in open_calls]
        open_calls = []
        if role == "assistant" and isinstance(ids, list):
            faults += [f"call id {c} repeated" for c in ids if c in seen or ids.count(c) > 1]
            seen.update(ids)
            open_calls = list(ids)
    return faults


class Host:
    """Prepares, appends the record, commits; `send` answers the planned step or the fault (a
    checkpoint_required one met with a checkpoint and the input sent again)."""

    def __init__(self, root="agent", nodes=(), op="op", contract=False, **config):
        self.op, self.kernel, self.journal, self.n, self.root = op, k._CanonicalKernel(), [], 0, root
        self.launched = {}  # task id -> attempt id, for every launch not yet ended (the host's ledger)
        self.closed = False  # a dynamic root's complete_dynamic_workflow
        self.external = {}  # call id -> the body the next tools answer stores and sends external
        self.stored = {}  # payload ref -> body the host keeps
        self.context_faults = []  # what a chat API would refuse in the contexts published so far
        self.must(configuration(root, contract=contract, **config))
        if root == "agent":
            entry = {"kind": "agent", "task": {"goal": "Use the tools."}}
            if contract:
                entry["run_spec"] = {"goal": "g", "verification_contract_id": CONTRACT}
        elif root == "workflow":
            entry = {"kind": "workflow", "spec": {"nodes": list(nodes)}}
        else:
            entry = {"kind": "dynamic_workflow"}
        self.must({"kind": "start_operation", "entry": entry, "initial_context": {}})

    # ---- the transaction
    def send(self, payload):
        envelope = json.dumps({"operation_id": self.op, "input_id": f"in-{self.n}",
                               "observed_at_ms": str(1000 + self.n), "input": payload})
        p = self.kernel.prepare(envelope)
        self.n += 1
        if p.status != "prepared" and p.fault_json and json.loads(p.fault_json)["code"] == "checkpoint_required":
            # The tail has no room for the record: a checkpoint acknowledged empties it, and the
            # input is sent again unchanged.
            cp = self.kernel.checkpoint_candidate()
            self.kernel.ack_checkpoint(cp.through_step_seq, cp.covered_head)
            p = self.kernel.prepare(envelope)
        if p.status != "prepared":
            return json.loads(p.fault_json) if p.fault_json else {"code": p.status, "message": ""}
        self.journal.append(p.record_bytes)
        step = json.loads(self.kernel.commit(p.prepare_token, p.record_digest).planned_step_json)
        for effect in step.get("disposition", {}).get("effects", []):
            if effect["effect"]["kind"] == "spawn_tasks":
                self.launched.update({t["task_id"]: t["attempt_id"] for t in effect["effect"]["tasks"]})
            if effect["effect"]["kind"] == "call_provider":
                # Every context must be one a chat API takes.
                self.context_faults += pairing_faults(turns_of(effect["effect"]["context"]))
        return step

    def must(self, payload):
        step = self.send(payload)
        assert "code" not in step, step
        return step

    def pending(self, kind=None):
        return [e for e in json.loads(self.kernel.pending_effects_json()) if kind is None or e["effect"]["kind"] == kind]

    def kinds(self):
        return [e["effect"]["kind"] for e in self.pending()]

    def one(self, kind):
        (effect,) = self.pending(kind)
        return effect

    def resolve(self, effect, result):
        return self.send({"kind": "resolve_effect", "effect_id": effect["effect_id"],
                          "outcome": {"status": "succeeded", "result": result}})

    def fail(self, effect, kind="unknown", message="the host could not"):
        if isinstance(effect, str):
            effect = self.one(effect)
        return self.send({"kind": "resolve_effect", "effect_id": effect["effect_id"],
                          "outcome": {"status": "failed", "failure": {"kind": kind, "message": message}}})

    # ---- answers, each to the pending effect of its kind unless one is given
    def model(self, *calls, text="working", effect=None):
        return self.resolve(effect or self.one("call_provider"), {"kind": "provider", "outcome": {
            "kind": "completed", "message": {"role": "assistant", "content": text, "tool_calls": list(calls)},
            "stop_reason": "end_turn", "observed_input_tokens": 100, "observed_output_tokens": 10}})

    def tools(self, effect=None):
        effect = effect or self.one("execute_tools")
        results = []
        for c in effect["effect"]["calls"]:
            body = self.external.pop(c["call_id"], None)
            if body is None:
                results.append({"kind": "inline", "call_id": c["call_id"],
                                "result": {"output": "found", "disposition": "recoverable"}})
            else:
                self.stored[f"store/{c['call_id']}"] = body
                results.append({"kind": "external", "call_id": c["call_id"], "payload_ref": f"store/{c['call_id']}",
                                "digest": sha256(body), "original_size": str(len(body.encode())),
                                "preview": body[:8], "disposition": "recoverable"})
        return self.resolve(effect, {"kind": "tools", "results": results})

    def approve(self, effect=None, denied=()):
        effect = effect or self.one("request_approval")
        ids = [r["call_id"] for r in effect["effect"]["requests"]]
        return self.resolve(effect, {"kind": "approval", "approved_call_ids": [i for i in ids if i not in denied],
                                     "denied_call_ids": [i for i in ids if i in denied]})

    def queried(self, effect=None):
        return self.resolve(effect or self.one("query_memory"), {"kind": "memory_queried", "recalls": [
            {"record_ref": "r1", "name": "build", "kind": "project", "content": "It builds with CMake."}]})

    def written(self, effect=None):
        effect = effect or self.one("persist_memory")
        return self.resolve(effect, {"kind": "memory_persisted", "receipt": {
            "binding_id": effect["effect"]["binding"]["binding_id"], "record_ref": "rec-1",
            "digest": sha256(effect["effect"]["memory"]["content"])}})

    def loaded(self, effect=None):
        effect = effect or self.one("load_payload")
        body = self.stored[effect["effect"]["payload_ref"]]
        return self.resolve(effect, {"kind": "payload_loaded", "handle_id": effect["effect"]["handle_id"], "payload": {
            "content": body, "digest": sha256(body), "original_size": str(len(body.encode()))}})

    def archived(self, effect=None):
        effect = effect or self.one("archive_page_out")
        payload = effect["effect"]["payload"]
        ref = f"archive/{effect['effect']['handle_id']}"
        self.stored[ref] = payload["content"]
        return self.resolve(effect, {"kind": "page_out_archived", "receipt": {
            "handle_id": effect["effect"]["handle_id"], "payload_ref": ref, "digest": payload["digest"],
            "original_size": payload["original_size"]}})

    def verdict(self, effect=None, passed=True):
        effect = effect or self.one("evaluate_milestone")
        return self.resolve(effect, {"kind": "milestone_evaluated", "result": {
            "phase_id": effect["effect"]["request"]["phase_id"], "passed": passed}})

    def spawned(self, attempts=None, effect=None):
        effect = effect or self.one("spawn_tasks")
        if attempts is None:
            attempts = [started(t["task_id"], t["attempt_id"]) for t in effect["effect"]["tasks"]]
        return self.resolve(effect, {"kind": "tasks_spawned", "attempts": list(attempts)})

    def preempted(self, attempts=None, effect=None):
        effect = effect or self.one("preempt_tasks")
        if attempts is None:
            attempts = [preempted(a["task_id"], a["attempt_id"]) for a in effect["effect"]["attempts"]]
        return self.resolve(effect, {"kind": "tasks_preempted", "attempts": list(attempts)})

    def rounds(self, count):
        """`count` model turns calling search once, each answered (history for a compaction)."""
        for i in range(count):
            self.must({"kind": "resolve_effect", "effect_id": self.one("call_provider")["effect_id"], "outcome": {
                "status": "succeeded", "result": {"kind": "provider", "outcome": {"kind": "completed", "message": {
                    "role": "assistant", "content": "looking", "tool_calls": [call(f"r{self.n}", "search", q=str(i))]},
                    "stop_reason": "end_turn"}}}})
            self.tools()

    def answer(self, effect):
        """The correct answer of any pending effect (the model finishes at once)."""
        kind = effect["effect"]["kind"]
        if kind == "call_provider":
            return self.model(text="Done.", effect=effect)
        return {"execute_tools": self.tools, "request_approval": self.approve, "query_memory": self.queried,
                "persist_memory": self.written, "load_payload": self.loaded, "archive_page_out": self.archived,
                "evaluate_milestone": self.verdict, "spawn_tasks": self.spawned,
                "preempt_tasks": self.preempted}[kind](effect=effect)

    def end(self, task, status="completed", output=None, error=None, attempt=None, requests=None):
        result = {"status": status}
        if output is not None:
            result["output"] = output
        if error is not None:
            result["error"] = error
        event = {"kind": "child_completed", "task_id": task,
                 "attempt_id": attempt or self.launched.get(task, f"{task}:attempt:1"), "result": result}
        if requests:
            event["parent_requests"] = requests
        step = self.send({"kind": "deliver_external_event", "event": event})
        if "code" not in step:
            self.launched.pop(task, None)
        return step

    def control(self, kind, **members):
        return self.send({"kind": "host_control", "command": {"kind": kind, **members}})

    def signal(self, signal_id="s1", urgency="critical", text="stop now"):
        return self.send({"kind": "deliver_external_event", "event": {
            "kind": "deliver_signal", "delivery_id": f"d-{signal_id}", "attempt": 1,
            "signal": {"signal_id": signal_id, "urgency": urgency, "payload": text}}})

    # ---- views
    def views(self):
        h = self.kernel
        return h.lifecycle(), h.projection_json(), h.pending_effects_json(), h.terminal_json()

    def state(self):
        """Everything a refused input must leave as it was."""
        return self.views() + (self.kernel.checkpoint_candidate().checkpoint_bytes,)

    def context(self):
        """The pending call_provider's context: its turns (turns_of) and its state turn's text."""
        context = self.one("call_provider")["effect"]["context"]
        return turns_of(context), context.get("state_turn", {}).get("content", "")

    def verdict_of_journal(self):
        report = json.loads(k.verifiable_operation_json(json.dumps(
            {"operation_id": self.op, "command": "verify", "strict": True,
             "evidence": {"journal": [list(r) for r in self.journal]}})))
        return report["verdict"], [r for r in report.get("rules", []) if r.get("verdict") == "fail"]

    def restores(self):
        """Whether a handle rebuilt from the journal shows the same views."""
        restored = k._CanonicalKernel()
        restored.restore(None, self.journal)
        h = restored
        return (h.lifecycle(), h.projection_json(), h.pending_effects_json(), h.terminal_json()) == self.views()

    def twin(self):
        """A host whose handle is restored from this handle's checkpoint, with the same ledger."""
        twin = copy.copy(self)
        twin.kernel = k._CanonicalKernel()
        twin.kernel.restore(self.kernel.checkpoint_candidate().checkpoint_bytes, [])
        twin.journal, twin.launched, twin.context_faults = list(self.journal), dict(self.launched), []
        return twin

    def drive_to_terminal(self, last_first=False, limit=80):
        """Correct answers only, to the pending effects first-listed first (or last-listed first); the
        children still launched end; a dynamic root is closed. Returns the lifecycle reached."""
        for _ in range(limit):
            if self.kernel.lifecycle() != "running":
                break
            pending = self.pending()
            if pending:
                step = self.answer(pending[-1] if last_first else pending[0])
            elif self.launched:
                step = self.end(sorted(self.launched)[0], output="ended")
            elif self.root == "dynamic" and not self.closed:
                step = self.control("complete_dynamic_workflow")
                self.closed = True
            else:
                break
            assert "code" not in step, step
        return self.kernel.lifecycle()
