"""The host loop: it drives one operation through a `_CanonicalKernel` from its configuration
to its terminal. Every input is prepared, its record appended to the SQLite journal (the row
committed), and only then committed to the kernel; the host reads the pending effects, carries
them out (the scripted model, the scripted tools) and answers each with a resolve_effect input.
When a commit advises a checkpoint the host takes one between two transactions: the candidate,
its row committed, then the acknowledgement.

The host also runs the child tasks a workflow launches: each started attempt runs as a
sub-agent, an agent operation of its own on a handle of its own, and its terminal comes back to
the parent as a child_completed event. Which attempts are running is the host's own durable
state (the tasks table of the journal), so a host resumed on a restored handle knows them.

Input ids and clocks are numbered by the input's place in the journal, so the same seed always
writes the same journal and a host resumed from the journal continues where it stopped."""

import functools
import json
from typing import Any, Callable, Iterable, Optional, Sequence

from taloncrest import _kernel

from .journal import Checkpoint, JournalReader, JournalStore
from .model import ScriptedModel, draw, request_fingerprint
from .tools import CATALOG, tools_outcome

# The effect kinds this host carries out. A configuration with tools must also take
# load_payload (a large tool result may be paged out); this host keeps every result inline, so
# it answers a load_payload with a failure.
SUPPORTED = ["call_provider", "execute_tools", "load_payload"]
# With workflows the host also launches child tasks and answers approvals.
SUPPORTED_WORKFLOWS = SUPPORTED + ["spawn_tasks", "request_approval"]


def compact(value: object) -> str:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def operation_config(tail_bounds: tuple[int, int, int, int] = (4, 1000, 1 << 20, 1 << 24),
                     support: Sequence[str] = SUPPORTED, tools: Sequence[dict[str, Any]] = CATALOG,
                     approvals: Iterable[str] = ()) -> dict[str, Any]:
    """The configuration of an operation: the host's effect support, its tools, the journal
    tail bounds (soft records, hard records, soft bytes, hard bytes) and the tools whose calls
    wait for an approval."""
    soft_records, hard_records, soft_bytes, hard_bytes = tail_bounds
    config: dict[str, Any] = {
        "host_effect_support": {"supported": list(support)},
        "tool_catalog": list(tools),
        "feature_policy": {"stable_core_tool_ids": [t["name"] for t in tools]},
        "recovery_policy": {"tail_bounds": {"soft_records": str(soft_records), "hard_records": str(hard_records),
                                            "soft_bytes": str(soft_bytes), "hard_bytes": str(hard_bytes)}},
    }
    if approvals:
        config["governance_policy"] = {"rules": [{"tool_pattern": name, "action": "ask_user"} for name in approvals]}
    return config


def configure_input(config: dict[str, Any]) -> dict[str, Any]:
    return {"kind": "configure_operation", "config": config}


def start_input(goal: str) -> dict[str, Any]:
    return {"kind": "start_operation", "entry": {"kind": "agent", "task": {"goal": goal}}, "initial_context": {}}


def workflow_input(spec: dict[str, Any]) -> dict[str, Any]:
    """The start of an operation whose root is the workflow `spec` ({name, nodes})."""
    return {"kind": "start_operation", "entry": {"kind": "workflow", "spec": spec}, "initial_context": {}}


def signal_input(delivery_id: str, urgency: str = "normal", payload: Optional[dict[str, Any]] = None,
                 task_id: Optional[str] = None) -> dict[str, Any]:
    """A signal to the operation, or to its task `task_id` when given."""
    signal: dict[str, Any] = {"signal_id": delivery_id, "urgency": urgency}
    if task_id is not None:
        signal["target"] = {"kind": "task", "task_id": task_id}
    if payload is not None:
        signal["payload"] = payload
    return {"kind": "deliver_external_event",
            "event": {"kind": "deliver_signal", "delivery_id": delivery_id, "attempt": 1, "signal": signal}}


def resolve_input(effect_id: str, outcome: dict[str, Any]) -> dict[str, Any]:
    return {"kind": "resolve_effect", "effect_id": effect_id, "outcome": outcome}


def child_completed_input(task_id: str, attempt_id: str, result: dict[str, Any]) -> dict[str, Any]:
    return {"kind": "deliver_external_event",
            "event": {"kind": "child_completed", "task_id": task_id, "attempt_id": attempt_id, "result": result}}


@functools.lru_cache(maxsize=4096)
def _subagent_terminal(operation_id: str, seed: int, goal: str, report_usage: bool) -> str:
    """The terminal (JSON text) of a sub-agent: an agent operation with the host's plain tools,
    run to its end on a handle of its own and journaled in a private in-memory database. A pure
    function of its arguments, so it is run once and remembered."""
    with JournalStore(":memory:") as store:
        child = OperationHost(store, operation_id, seed,
                              model=ScriptedModel(seed, max_rounds=2, report_usage=report_usage))
        child.submit(configure_input(operation_config()))
        child.submit(start_input(goal))
        return compact(child.run())


def child_result(operation_id: str, seed: int, attempt_id: str, launch: dict[str, Any],
                 report_usage: bool = True) -> dict[str, Any]:
    """The result of one launched attempt (`launch`, the spawn_tasks task): its sub-agent's
    final answer and usage; some attempts fail, as the seed decides."""
    child_seed = draw(seed, "child", attempt_id)
    goal = launch.get("spec", {}).get("goal", "")
    terminal = json.loads(_subagent_terminal("%s-%s" % (operation_id, attempt_id.replace(":", "-")), child_seed, goal,
                                             report_usage))
    result: dict[str, Any] = {}
    completed = terminal["kind"] == "agent" and terminal["result"].get("termination") == "completed"
    if completed and draw(seed, "child fails", attempt_id) % 8 != 0:
        result["status"] = "completed"
        result["output"] = terminal["result"].get("final_message", {}).get("content", "")
    else:
        result["status"] = "failed"
        result["error"] = "sub-agent %s gave up on: %s" % (attempt_id, goal)
    usage = terminal.get("usage")
    if usage is not None:
        total = int(usage.get("input_tokens", "0")) + int(usage.get("output_tokens", "0"))
        result["usage"] = {"input_tokens": usage.get("input_tokens", "0"), "output_tokens": usage.get("output_tokens", "0"),
                           "total_tokens": str(total), "turns": usage.get("turns", 0)}
    return result


# A host's answer to one gated call of a request_approval effect: the request is
# {call_id, tool_name, arguments, reason}; True approves the call, False denies it.
Approver = Callable[[dict[str, Any]], bool]


def approval_outcome(requests: list[dict[str, Any]], approve: Approver) -> dict[str, Any]:
    """The succeeded outcome of a request_approval effect: every requested call in one of the
    two lists. (The kernel denies a gated call that is in neither, so a host that answers with
    empty lists denies everything.)"""
    approved: list[str] = []
    denied: list[str] = []
    for request in requests:
        (approved if approve(request) else denied).append(request["call_id"])
    return {"status": "succeeded", "result": {"kind": "approval", "approved_call_ids": approved,
                                              "denied_call_ids": denied}}


class HostError(Exception):
    """A step the host could not take: a refused preparation or an effect it cannot carry out."""


class OperationHost:
    """One operation driven through one kernel handle, journaled in `store`.

    `position` is the number of records the journal already holds for the operation (a host
    resumed after a restore starts there); `stream` numbers this run's session-log stream."""

    def __init__(self, store: JournalStore, operation_id: str, seed: int,
                 kernel: Optional[_kernel._CanonicalKernel] = None, position: int = 0, stream: int = 0,
                 model: Optional[ScriptedModel] = None,
                 signal_at: Optional[Callable[[int, tuple[str, ...]], Optional[dict[str, Any]]]] = None,
                 tasks: Optional[dict[str, tuple[str, str]]] = None, approve: Optional[Approver] = None) -> None:
        self.kernel = kernel if kernel is not None else _kernel._CanonicalKernel()
        self.store = store
        self.operation_id = operation_id
        self.seed = seed
        self.model = model if model is not None else ScriptedModel(seed)
        self.position = position
        self.stream = stream
        # signal_at(position, running task ids) gives the signal input the host delivers at that
        # place of the journal, or None (a function of its arguments alone, so a resumed host
        # agrees).
        self.signal_at = signal_at
        # The running child attempts, {task_id: (attempt_id, launch JSON text)} in launch order;
        # a host resumed on a restored handle gets them from running_tasks.
        self.tasks = dict(tasks) if tasks else {}
        # approve(request) answers each gated call of a request_approval effect; by default
        # most calls are approved and the seed denies some (a function of the seed, the
        # position and the call, so a resumed host answers alike).
        self.approve: Approver = approve if approve is not None else self.seeded_approval
        self.checkpoints: list[_kernel._CanonicalCheckpoint] = []
        self.last_envelope: Optional[str] = None
        self.submitted: list[str] = []  # every committed envelope, in journal order
        self._run_started = False

    # Inputs ------------------------------------------------------------------------------

    def envelope(self, payload: dict[str, Any], position: Optional[int] = None) -> str:
        n = self.position if position is None else position
        return compact({"operation_id": self.operation_id, "input_id": "in-%d" % n,
                        "observed_at_ms": str(1000 + 10 * n), "input": payload})

    def submit(self, payload: dict[str, Any]) -> _kernel._CanonicalCommit:
        """Prepare, append, commit one input; takes the advised checkpoint. Returns the commit."""
        text = self.envelope(payload)
        prep = self.kernel.prepare(text)
        step_seq, digest, record, token = prep.step_seq, prep.record_digest, prep.record_bytes, prep.prepare_token
        if prep.status != "prepared" or step_seq is None or digest is None or record is None or token is None:
            raise HostError("input %d was %s: %s" % (self.position, prep.status, prep.fault_json))
        self.store.append_record(self.operation_id, step_seq, digest, record)
        commit = self.kernel.commit(token, digest)
        self.position += 1
        self.last_envelope = text
        self.submitted.append(text)
        if commit.checkpoint_advice_json is not None:
            self.take_checkpoint()
        return commit

    def take_checkpoint(self) -> _kernel._CanonicalCheckpoint:
        """A checkpoint between transactions: candidate, durable row, acknowledgement."""
        checkpoint = self.kernel.checkpoint_candidate()
        self.store.append_checkpoint(self.operation_id, checkpoint)
        self.kernel.ack_checkpoint(checkpoint.through_step_seq, checkpoint.covered_head)
        self.checkpoints.append(checkpoint)
        return checkpoint

    # Effects -----------------------------------------------------------------------------

    def pending(self) -> list[dict[str, Any]]:
        effects: list[dict[str, Any]] = json.loads(self.kernel.pending_effects_json())
        return effects

    def event(self, value: dict[str, Any]) -> None:
        self.store.append_event(self.operation_id, self.stream, compact(value))

    def outcome(self, effect: dict[str, Any], log: bool = True) -> dict[str, Any]:
        """Carries out one pending effect; returns its outcome. A provider call writes its
        session-log events unless `log` is false."""
        body = effect["effect"]
        kind = body["kind"]
        if kind == "call_provider":
            effect_id = effect["effect_id"]
            fingerprint = request_fingerprint(body)
            outcome = self.model.answer(body, effect_id)
            if log:
                turns = body.get("context", {}).get("turns", [])
                measurement = {"requestFingerprint": fingerprint,
                               "inputTokens": sum(len(t.get("content", "")) for t in turns) // 4,
                               "source": {"kind": "host_provided"}, "confidence": "high_confidence"}
                self.event({"kind": "prompt_measured", "effect_id": effect_id, "measurement": measurement})
                self.event({"kind": "provider_attempt", "effect_id": effect_id, "request_fingerprint": fingerprint,
                            "route": ScriptedModel.route, "status": "succeeded"})
                self.event({"kind": "llm_completed", "effect_id": effect_id, "invocation_id": effect_id})
            return outcome
        if kind == "execute_tools":
            return tools_outcome(body["calls"])
        if kind == "load_payload":
            return {"status": "failed", "failure": {"kind": "storage_unavailable",
                                                    "message": "this host keeps no external payloads"}}
        if kind == "spawn_tasks":
            return self.launch_outcome(body["tasks"])
        if kind == "request_approval":
            return approval_outcome(body["requests"], self.approve)
        raise HostError("the host does not carry out %s effects" % kind)

    def seeded_approval(self, request: dict[str, Any]) -> bool:
        return draw(self.seed, "deny", self.position, request["call_id"]) % 4 != 0

    def launch_outcome(self, launches: list[dict[str, Any]]) -> dict[str, Any]:
        """The host's answer to a spawn_tasks effect: each attempt started, or, for a few the
        seed picks, failed for want of a worker."""
        attempts: list[dict[str, Any]] = []
        for launch in launches:
            if draw(self.seed, "launch", launch["attempt_id"]) % 10 == 0:
                outcome = {"status": "failed", "failure": {"kind": "resource_exhausted",
                                                           "message": "no worker free for %s" % launch["task_id"]}}
            else:
                outcome = {"status": "started"}
            attempts.append({"task_id": launch["task_id"], "attempt_id": launch["attempt_id"], "outcome": outcome})
        return {"status": "succeeded", "result": {"kind": "tasks_spawned", "attempts": attempts}}

    def child_input(self) -> dict[str, Any]:
        """The completion of one running child attempt, the seed picking which."""
        ids = list(self.tasks)
        task_id = ids[draw(self.seed, "which child", self.position) % len(ids)]
        attempt_id, launch = self.tasks[task_id]
        return child_completed_input(task_id, attempt_id, child_result(self.operation_id, self.seed, attempt_id,
                                                                       json.loads(launch), self.model.report_usage))

    def next_input(self, log: bool = False) -> tuple[Optional[dict[str, Any]], dict[str, Any]]:
        """(effect or None, payload) of the host's next action: the signal due at this position,
        else the answer to the first pending effect or the completion of a running child (the
        seed picks when there are both)."""
        signal = self.signal_at(self.position, tuple(self.tasks)) if self.signal_at else None
        if signal is not None:
            return None, signal
        pending = self.pending()
        # A completion may ready further nodes, whose batch would be a second spawn_tasks while
        # one is pending, and the kernel admits one pending effect per kind: launches go first.
        launching = any(e["effect"]["kind"] == "spawn_tasks" for e in pending)
        if self.tasks and not launching and (not pending or draw(self.seed, "child first", self.position) % 3 == 0):
            return None, self.child_input()
        if not pending:
            raise HostError("no pending effect, no running child and no terminal")
        effect = pending[0]
        return effect, resolve_input(effect["effect_id"], self.outcome(effect, log=log))

    def _task_changes(self, effect: Optional[dict[str, Any]], payload: dict[str, Any]
                      ) -> tuple[list[tuple[str, str, str]], list[tuple[str, str]]]:
        """(launched, completed) child attempts of an input: [(task_id, attempt_id, launch text)]
        started by a spawn_tasks answer, [(task_id, attempt_id)] of a child completion."""
        if effect is not None and effect["effect"]["kind"] == "spawn_tasks":
            outcome = payload["outcome"]
            if outcome["status"] != "succeeded":
                return [], []
            launches = {t["attempt_id"]: t for t in effect["effect"]["tasks"]}
            return [(a["task_id"], a["attempt_id"], compact(launches[a["attempt_id"]]))
                    for a in outcome["result"]["attempts"] if a["outcome"]["status"] == "started"], []
        event = payload.get("event", {}) if effect is None else {}
        if event.get("kind") == "child_completed":
            return [], [(event["task_id"], event["attempt_id"])]
        return [], []

    def step(self) -> tuple[Optional[dict[str, Any]], _kernel._CanonicalCommit]:
        """Takes the host's next action. Returns (effect, or None for a signal or a child
        completion, commit). A launch or a completion is in the tasks table before its input is
        prepared."""
        if not self._run_started:
            # The session log of this run opens with its first action, a provider call or not.
            self.event({"kind": "run_started", "route": ScriptedModel.route})
            self._run_started = True
        effect, payload = self.next_input(log=True)
        launched, completed = self._task_changes(effect, payload)
        for task_id, attempt_id, launch in launched:
            self.store.append_task(self.operation_id, self.position, task_id, attempt_id, launch)
        for task_id, attempt_id in completed:
            self.store.append_task(self.operation_id, self.position, task_id, attempt_id)
        commit = self.submit(payload)
        for task_id, attempt_id, launch in launched:
            self.tasks[task_id] = (attempt_id, launch)
        for task_id, _ in completed:
            self.tasks.pop(task_id, None)
        return effect, commit

    def run(self, limit: int = 200,
            after_step: Optional[Callable[["OperationHost"], object]] = None) -> dict[str, Any]:
        """Acts until the operation reaches its terminal; `after_step(self)` runs after each
        committed input."""
        while (text := self.kernel.terminal_json()) is None:
            if limit == 0:
                raise HostError("no terminal within the step limit")
            limit -= 1
            self.step()
            if after_step is not None:
                after_step(self)
        terminal: dict[str, Any] = json.loads(text)
        return terminal


def restore_kernel(path: str, operation_id: str, from_checkpoint: bool = True
                   ) -> tuple[_kernel._CanonicalKernel, _kernel._CanonicalRestoreCost, int, Optional[Checkpoint]]:
    """A new handle restored from the journal database at `path`, read through a connection of
    its own: from the latest checkpoint and the records after it, or from genesis. Returns
    (kernel, cost, number of journal records, the checkpoint used or None)."""
    with JournalReader(path) as reader:
        checkpoint = reader.latest_checkpoint(operation_id) if from_checkpoint else None
        if checkpoint is None:
            records = reader.records(operation_id)
            position = len(records)
            cp_bytes: Optional[bytes] = None
        else:
            records = reader.records(operation_id, after_step=checkpoint.through_step_seq)
            position = checkpoint.through_step_seq + 1 + len(records)
            cp_bytes = checkpoint.checkpoint_bytes
    kernel = _kernel._CanonicalKernel()
    cost = kernel.restore(cp_bytes, records)
    return kernel, cost, position, checkpoint


def running_tasks(path: str, operation_id: str, position: int) -> dict[str, tuple[str, str]]:
    """The child attempts running after the first `position` inputs of the operation, read from
    the journal database at `path` (what a host resumed there continues with)."""
    with JournalReader(path) as reader:
        return reader.running_tasks(operation_id, position)


def kernel_views(kernel: _kernel._CanonicalKernel) -> dict[str, Optional[str]]:
    """What two handles of the same operation must agree on."""
    try:
        state_digest = kernel.checkpoint_candidate().state_digest
    except ValueError as e:
        state_digest = "fault " + str(e)
    return {"state_digest": state_digest, "lifecycle": kernel.lifecycle(), "projection": kernel.projection_json(),
            "pending_effects": kernel.pending_effects_json(), "terminal": kernel.terminal_json()}


# The JSON text of each byte value, for writing byte strings as arrays of numbers.
_BYTE_TEXT = [str(i) for i in range(256)]


def _byte_array(data: bytes) -> str:
    return "[" + ",".join([_BYTE_TEXT[b] for b in data]) + "]"


def _array(items: list[str]) -> str:
    return "[" + ",".join(items) + "]"


def verify_request(operation_id: str, reader: JournalReader, strict: bool = True, require_complete: bool = True) -> str:
    """The verify request over everything the host kept of the operation (every byte string
    written as the JSON array of its byte values; the text is assembled directly, which is
    several times faster than encoding lists of numbers)."""
    journal = _array([_byte_array(b) for b in reader.records(operation_id)])
    logs = _array([_array([_byte_array(line) for line in stream]) for stream in reader.session_logs(operation_id)])
    checkpoints = _array([_byte_array(c.checkpoint_bytes) for c in reader.checkpoints(operation_id)])
    return ('{"operation_id":%s,"command":"verify","evidence":{"journal":%s,"session_logs":%s,"checkpoints":%s},'
            '"strict":%s,"require_complete":%s}'
            % (compact(operation_id), journal, logs, checkpoints, compact(strict), compact(require_complete)))
