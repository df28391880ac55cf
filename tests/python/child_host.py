"""A host for the child-task tests: one handle and its journal, an operation whose root is an
agent (a scripted model with catalog and workflow tools), a workflow or a dynamic workflow,
and the host's answers, correct or not, to launches, preemptions and children's ends."""

import json

import taloncrest._kernel as k

WORKFLOW_EFFECTS = ["call_provider", "spawn_tasks", "preempt_tasks"]
AGENT_EFFECTS = ["call_provider", "execute_tools", "load_payload", "spawn_tasks", "preempt_tasks"]
AGENT_TOOLS = ["start_workflow", "submit_workflow_nodes", "search"]


def node(node_id, *after, run_spec=None):
    n = {"node_id": node_id, "task": {"goal": node_id.upper()}}
    if after:
        n["depends_on"] = list(after)
    if run_spec:
        n["run_spec"] = {"goal": node_id, **run_spec}
    return n


# A capability no root holds: a node that asks for it cannot be spawned.
DEPLOY = {"id": "cap-1", "kind": "tool", "resource": "deploy", "actions": ["run"], "constraints": [],
          "delegatable": False, "issuer": "root"}


def call(call_id, name, **arguments):
    return {"call_id": call_id, "name": name, "arguments": arguments}


def started(task, attempt=None):
    return {"task_id": task, "attempt_id": attempt or f"{task}:attempt:1", "outcome": {"status": "started"}}


def preempted(task, attempt=None):
    return {"task_id": task, "attempt_id": attempt or f"{task}:attempt:1", "outcome": {"status": "preempted"}}


class Host:
    """Prepares, appends the record, commits; `send` answers the step or the fault."""

    def __init__(self, root="agent", nodes=(), quota=None, op="ct"):
        self.op, self.kernel, self.journal, self.n, self.root = op, k._CanonicalKernel(), [], 0, root
        self.launched = {}  # task id -> attempt id, for every launch not yet ended (the host's ledger)
        self.closed = False  # a dynamic root's complete_dynamic_workflow
        config = {"host_effect_support": {"supported": AGENT_EFFECTS if root == "agent" else WORKFLOW_EFFECTS},
                  "resource_quota": quota or {"max_total_subagents": 16}}
        if root == "agent":
            config["tool_catalog"] = [{"name": t, "description": t, "parameters": {}} for t in AGENT_TOOLS]
            config["feature_policy"] = {"stable_core_tool_ids": AGENT_TOOLS}
            entry = {"kind": "agent", "task": {"goal": "Use sub-agents."}}
        elif root == "workflow":
            entry = {"kind": "workflow", "spec": {"nodes": list(nodes)}}
        else:
            entry = {"kind": "dynamic_workflow"}
        self.must({"kind": "configure_operation", "config": config})
        self.must({"kind": "start_operation", "entry": entry, "initial_context": {}})

    # ---- the transaction
    def send(self, payload):
        p = self.kernel.prepare(json.dumps({"operation_id": self.op, "input_id": f"in-{self.n}",
                                            "observed_at_ms": str(1000 + self.n), "input": payload}))
        self.n += 1
        if p.status != "prepared":
            return json.loads(p.fault_json)
        self.journal.append(p.record_bytes)
        step = json.loads(self.kernel.commit(p.prepare_token, p.record_digest).planned_step_json)
        for effect in step.get("disposition", {}).get("effects", []):
            if effect["effect"]["kind"] == "spawn_tasks":
                self.launched.update({t["task_id"]: t["attempt_id"] for t in effect["effect"]["tasks"]})
        return step

    def must(self, payload):
        step = self.send(payload)
        assert "code" not in step, step
        return step

    def context(self):
        """The pending call_provider's context: its turns as (role, text, call ids or result id, error), and
        its state turn's text."""
        context = self.one("call_provider")["effect"]["context"]
        turns = [(t["role"], t["content"] if isinstance(t["content"], str) else json.dumps(t["content"]),
                  [c["call_id"] for c in t.get("tool_calls", [])] or t.get("tool_call_id"), t.get("is_error", False))
                 for t in context["turns"]]
        return turns, context.get("state_turn", {}).get("content", "")

    def pending(self, kind=None):
        return [e for e in json.loads(self.kernel.pending_effects_json()) if kind is None or e["effect"]["kind"] == kind]

    def one(self, kind):
        (effect,) = self.pending(kind)
        return effect

    def resolve(self, effect, result):
        return self.send({"kind": "resolve_effect", "effect_id": effect["effect_id"],
                          "outcome": {"status": "succeeded", "result": result}})

    # ---- answers
    def model(self, *calls, text="working"):
        return self.resolve(self.one("call_provider"), {"kind": "provider", "outcome": {
            "kind": "completed", "message": {"role": "assistant", "content": text, "tool_calls": list(calls)},
            "stop_reason": "end_turn", "observed_input_tokens": 100, "observed_output_tokens": 10}})

    def tools(self, effect=None):
        effect = effect or self.one("execute_tools")
        return self.resolve(effect, {"kind": "tools", "results": [
            {"kind": "inline", "call_id": c["call_id"], "result": {"output": "found", "disposition": "recoverable"}}
            for c in effect["effect"]["calls"]]})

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

    def end(self, task, status="completed", output=None, error=None, attempt=None):
        result = {"status": status}
        if output is not None:
            result["output"] = output
        if error is not None:
            result["error"] = error
        step = self.send({"kind": "deliver_external_event", "event": {
            "kind": "child_completed", "task_id": task, "attempt_id": attempt or self.launched.get(task, f"{task}:attempt:1"),
            "result": result}})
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

    def verdict(self):
        report = json.loads(k.verifiable_operation_json(json.dumps(
            {"operation_id": self.op, "command": "verify", "strict": True,
             "evidence": {"journal": [list(r) for r in self.journal]}})))
        return report["verdict"], [r for r in report.get("rules", []) if r.get("verdict") == "fail"]

    def drive_to_terminal(self, limit=60):
        """Correct answers only: the model finishes at once, every launch starts, every preemption is
        answered as asked, and the children still launched end. Returns the lifecycle reached."""
        for _ in range(limit):
            if self.kernel.lifecycle() != "running":
                break
            pending = self.pending()
            if pending:
                effect = pending[0]
                kind = effect["effect"]["kind"]
                if kind == "call_provider":
                    step = self.model(text="Done.")
                elif kind == "execute_tools":
                    step = self.tools(effect)
                elif kind == "spawn_tasks":
                    step = self.spawned(effect=effect)
                else:
                    step = self.preempted(effect=effect)
            elif self.launched:
                step = self.end(sorted(self.launched)[0], output="ended")
            elif self.root == "dynamic" and not self.closed:
                step = self.control("complete_dynamic_workflow")
                self.closed = True
            else:
                break
            assert "code" not in step, step
        return self.kernel.lifecycle()
