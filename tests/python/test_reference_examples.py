"""Every example of the reference (docs/reference/, every page) is what a real run takes or gives.

Scenarios drive fresh handles from configuration to the state each example needs, using the
reference's own envelopes where they chain and setup inputs of this file otherwise. Then:
each `json envelope` example is prepared (and committed) in its scenario; each `json effect`
example is an effect some scenario publishes, each `json output` example a planned step or a
terminal of one, and each `json fault` example the fault its recipe provokes; each `python
example` block runs and its asserts hold. Blocks inside `<!-- generated:... -->` sections
are reference_gen's to check. The pages are read in the order the index lists them
(reference_pages.py); each example is named by its page and line.
"""

import functools
import json
import re
import unittest

import taloncrest._kernel as k
from reference_pages import pages


def reference_blocks():
    """(kind, where, parsed JSON) of every hand-written fenced JSON block, page after page in
    the index's order and in order within each page; `where` is `page.md:line` of the fence."""
    blocks = []
    for page, text in pages():
        lines, generated = text.split("\n"), False
        i = 0
        while i < len(lines):
            line = lines[i]
            if line.startswith("<!-- generated:"):
                generated = True
            elif line.startswith("<!-- /generated"):
                generated = False
            match = re.fullmatch(r"```json (\w+)", line)
            if match:
                end = lines.index("```", i + 1)
                if not generated:
                    blocks.append((match.group(1), f"{page}:{i + 1}", json.loads("\n".join(lines[i + 1:end]))))
                i = end
            i += 1
    return blocks


def python_examples():
    """(page, line, source) of every `python example` block of the reference, in the same order."""
    examples = []
    for page, text in pages():
        lines = text.split("\n")
        starts = [i for i, line in enumerate(lines) if line == "```python example"]
        examples += [(page, i + 1, "\n".join(lines[i + 1:lines.index("```", i + 1)])) for i in starts]
    return examples


# Setup inputs: functions of the run (for the effect they answer) giving an input payload.

def configure(**config):
    return lambda run: {"kind": "configure_operation", "config": config}


def start_agent(goal, run_spec=None):
    entry = {"kind": "agent", "task": {"goal": goal}}
    if run_spec is not None:
        entry["run_spec"] = run_spec
    return lambda run: {"kind": "start_operation", "entry": entry, "initial_context": {}}


def start(entry):
    return lambda run: {"kind": "start_operation", "entry": entry, "initial_context": {}}


def answer(kind, outcome):
    return lambda run: {"kind": "resolve_effect", "effect_id": run.pending(kind), "outcome": outcome}


def provider(text, *calls):
    message = {"role": "assistant", "content": text, "tool_calls": list(calls)}
    completed = {"kind": "completed", "stop_reason": "tool_use" if calls else "end_turn", "message": message}
    return answer("call_provider", {"status": "succeeded", "result": {"kind": "provider", "outcome": completed}})


def call(call_id, name, arguments):
    return {"call_id": call_id, "name": name, "arguments": arguments}


def tools(*results):
    return answer("execute_tools", {"status": "succeeded", "result": {"kind": "tools", "results": list(results)}})


def inline(call_id, output):
    return {"kind": "inline", "call_id": call_id, "result": {"output": output, "disposition": "recoverable"}}


def signal(delivery_id, urgency, text):
    return lambda run: {"kind": "deliver_external_event", "event": {
        "kind": "deliver_signal", "delivery_id": delivery_id, "attempt": 1,
        "signal": {"signal_id": "s-" + delivery_id, "source": "gateway", "urgency": urgency, "payload": {"text": text}}}}


def supports(*kinds):
    return {"supported": list(kinds)}


def child_done(task_id, requests):
    return lambda run: {"kind": "deliver_external_event", "event": {
        "kind": "child_completed", "task_id": task_id, "attempt_id": f"{task_id}:attempt:1",
        "result": {"status": "completed", "output": "done"}, "parent_requests": requests}}


def started(*task_ids):
    return answer("spawn_tasks", {"status": "succeeded", "result": {"kind": "tasks_spawned", "attempts": [
        {"task_id": t, "attempt_id": f"{t}:attempt:1", "outcome": {"status": "started"}} for t in task_ids]}})


SEARCH = {"name": "search", "description": "search the docs", "parameters": {}}
MEMORY = {"binding_id": "mem-1", "capabilities": {"read": True, "write": True}}

# Each scenario is one operation: its steps in order, a string naming the reference's envelope
# of that input_id (for this operation), a function a setup input of its own. A setup input
# takes the id `in-<its position>` and the clock one past the previous input.
SCENARIOS = {
    # An agent with a tool: the provider turn, its tool result, a signal, the host's
    # commands, then the model's last turns (the first meets the criteria gate).
    "op-1": ["in-0", "in-1", "in-2", "in-3", "in-4", "c-1", "c-2", "c-6", "c-7", "c-8", "c-9", "c-10",
             "c-11", "c-12", provider("The kernel journals every step."), provider("Done.")],
    # Governance asks the user about a tool; the host approves one call, denies the other,
    # then cancels the operation.
    "op-2": [configure(host_effect_support=supports("call_provider", "execute_tools", "load_payload",
                                                    "request_approval"),
                       tool_catalog=[{"name": "delete_file", "description": "delete a file", "parameters": {}}],
                       feature_policy={"stable_core_tool_ids": ["delete_file"]},
                       governance_policy={"rules": [{"tool_pattern": "delete_file", "action": "ask_user"}]}),
             start_agent("Clean up the scratch files"),
             provider("Deleting.", call("c2", "delete_file", {"path": "/tmp/x"}), call("c3", "delete_file", {"path": "/tmp/y"})),
             "in-3", "c-0"],
    # A declared workflow of three nodes: one fails to start, one completes with a memory
    # write for its parent, a critical signal preempts the last.
    "op-3": [configure(host_effect_support=supports("call_provider", "spawn_tasks", "preempt_tasks",
                                                    "persist_memory", "query_memory"),
                       resource_quota={"max_total_subagents": 8}, memory_access=MEMORY,
                       feature_policy={"memory_enabled": True}),
             start({"kind": "workflow", "spec": {"name": "book", "nodes": [
                 {"node_id": f"n{i}", "task": {"goal": f"Summarise chapter {i}"}} for i in (1, 2, 3)]}}),
             "in-2", "in-3", "in-4", signal("d-9", "critical", "Stop: the user changed the plan."), "in-6"],
    # A dynamic workflow: the host's planner appends nodes, records a replay and closes it.
    "op-4": [configure(host_effect_support=supports("call_provider", "spawn_tasks", "preempt_tasks"),
                       resource_quota={"max_total_subagents": 8}),
             start({"kind": "dynamic_workflow"}), "c-3", "c-4", "c-5"],
    # The model recalls from memory; the next provider call fails.
    "op-5": [configure(host_effect_support=supports("call_provider", "persist_memory", "query_memory"),
                       memory_access=MEMORY, feature_policy={"memory_enabled": True}),
             start_agent("How does the project build?"),
             provider("Recalling.", call("c5", "memory", {"query": "how does it build"})), "in-3", "in-4"],
    # A run spec names a verification contract: the model's last turn asks for its milestone.
    "op-6": [configure(host_effect_support=supports("call_provider", "evaluate_milestone"),
                       verification_contracts=[{"contract_id": "report", "phases": [{"phase_id": "draft"}]}]),
             start_agent("Write the report", {"goal": "Write the report", "verification_contract_id": "report"}),
             provider("Draft done."), "in-3"],
    # A tool result above the inline threshold is stored by the host; the model reads it back.
    "op-7": [configure(host_effect_support=supports("call_provider", "execute_tools", "load_payload"),
                       tool_catalog=[SEARCH], feature_policy={"stable_core_tool_ids": ["search"]},
                       payload_policy={"inline_threshold_bytes": 2, "preview_bytes": 2}),
             start_agent("Read the kernel notes"),
             provider("Searching.", call("c1", "search", {"q": "kernel"})),
             "in-3",
             provider("Reading.", call("c2", "read_result", {"call_id": "c1"})), "in-5"],
    # A context overflow compacts the history; the archived turns are paged out to the host.
    "op-8": [configure(host_effect_support=supports("call_provider", "execute_tools", "load_payload",
                                                    "archive_page_out"),
                       tool_catalog=[SEARCH], feature_policy={"stable_core_tool_ids": ["search"], "knowledge_enabled": True},
                       context_policy={"preserve_recent_turns": 1}),
             start_agent("Read the kernel notes"),
             provider("Searching.", call("c1", "search", {"q": "kernel"})), tools(inline("c1", "test")),
             provider("Searching more.", call("c2", "search", {"q": "journal"})), tools(inline("c2", "test")),
             provider("And more.", call("c3", "search", {"q": "effects"})), tools(inline("c3", "test")),
             answer("call_provider", {"status": "succeeded", "result": {"kind": "provider", "outcome": {
                 "kind": "context_overflow", "observed_input_tokens": 130000}}}),
             "in-9"],
    # The governance configuration of the reference: a gated call waits for the host's answer.
    "gov-1": ["in-0", start_agent("Clean up the scratch files"),
              provider("Deleting.", call("c1", "delete_file", {"path": "/tmp/x"}), call("c2", "search", {"q": "kernel"})),
              answer("request_approval", {"status": "succeeded", "result": {
                  "kind": "approval", "approved_call_ids": ["c1"], "denied_call_ids": []}})],
    # The declared workflow of the reference: its start spawns the nodes with nothing to wait for.
    "wf-1": ["in-0", "in-1"],
    # Memory on: the model searches, the host answers with a recall.
    "mem-1": ["in-0", start_agent("How does the project build?"),
              provider("Recalling.", call("c1", "memory", {"query": "build", "top_k": 10})),
              answer("query_memory", {"status": "succeeded", "result": {"kind": "memory_queried", "recalls": [
                  {"record_ref": "r1", "name": "build-tool", "kind": "project", "content": "CMake and Ninja.",
                   "recall_count": "2"}]}}),
              provider("It builds with CMake and Ninja.")],
    # Write-only memory: a child's proposed write becomes persist_memory.
    "mem-2": ["in-0", start({"kind": "workflow", "spec": {"nodes": [{"node_id": "n1", "task": {"goal": "Survey"}},
                                                                    {"node_id": "n2", "task": {"goal": "Summarise"}}]}}),
              started("wf-node0", "wf-node1"),
              child_done("wf-node0", [{"kind": "request_memory_write", "proposal": {
                  "name": "build-tool", "kind": "project", "content": "CMake and Ninja."}}]),
              answer("persist_memory", {"status": "succeeded", "result": {"kind": "memory_persisted", "receipt": {
                  "binding_id": "project-notes", "record_ref": "r7",
                  "digest": "sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}}}),
              child_done("wf-node1", [])],
    # A skill the host activates for three rounds, its instructions as a skill: knowledge entry.
    # The call pending at the activation still offers only search; the next one offers lint.
    "skill-1": ["in-0", "in-1", "in-2", "in-3", provider("Reading.", call("c1", "search", {"q": "PR 42"})),
                tools(inline("c1", "two files changed")), provider("Linting.", call("c2", "lint", {"path": "a.c"})),
                tools(inline("c2", "clean")), provider("Approved.")],
    # One loop round: the model paces, then reports.
    "loop-1": ["in-0", "in-1",
               provider("Queue empty.", call("c1", "pace", {"next": "sleep", "delay_ms": 600000, "reason": "empty"})),
               provider("Round report: nothing to review.")],
    # A contract of two phases: the draft passes, then the final.
    "ms-1": ["in-0", "in-1", provider("Draft done."),
             answer("evaluate_milestone", {"status": "succeeded", "result": {"kind": "milestone_evaluated",
                                                                             "result": {"phase_id": "draft", "passed": True}}}),
             provider("Final report.")],
    # Knowledge on: the host answers the model's knowledge call.
    "kn-1": ["in-0", "in-1", provider("Looking it up.", call("c1", "knowledge", {"query": "build"})),
             tools(inline("c1", "CMake and Ninja.")), provider("It builds with CMake and Ninja.")],
    "fuse-1": ["in-0", start_agent("Find the flaky test")],
    "sched-1": ["in-0", "in-1"],
    "art-1": ["in-0", start_agent("Run the evolved prompt set")],
}


def envelope(operation_id, input_id, at, payload):
    return {"operation_id": operation_id, "input_id": input_id, "observed_at_ms": str(at), "input": payload}


class Run:
    """One scenario on a fresh handle: what each input was answered, and what came back."""

    def __init__(self, operation_id, steps, examples):
        self.operation_id = operation_id
        self.kernel = k._CanonicalKernel()
        self.clock = 999
        self.prepared = {}  # input_id of a reference example -> its preparation's status and fault
        self.planned, self.effects, self.terminals = [], {}, []
        for position, step in enumerate(steps):
            if isinstance(step, str):
                sent = examples.get((operation_id, step))
                if sent is None:
                    self.refused = f"{operation_id} names the reference example {step}, which the reference lacks"
                    return
            else:
                sent = envelope(operation_id, f"in-{position}", self.clock + 1, step(self))
            self.clock = int(sent["observed_at_ms"])
            p = self.kernel.prepare(json.dumps(sent))
            if isinstance(step, str):
                self.prepared[step] = (p.status, p.fault_json)
            if p.status != "prepared":
                self.refused = f"{sent['input_id']} of {operation_id} was refused: {p.fault_json}"
                return
            c = self.kernel.commit(p.prepare_token, p.record_digest)
            step_out = json.loads(c.planned_step_json)
            self.planned.append(step_out)
            for effect in step_out["disposition"].get("effects", []):
                self.effects[effect["effect_id"]] = effect
            if self.kernel.terminal_json() is not None:
                self.terminals.append(json.loads(self.kernel.terminal_json()))
        self.refused = None

    def pending(self, kind):
        (effect_id,) = [e["effect_id"] for e in json.loads(self.kernel.pending_effects_json())
                        if e["effect"]["kind"] == kind]
        return effect_id


@functools.lru_cache(maxsize=None)
def envelope_examples():
    examples = {}
    for kind, where, b in reference_blocks():
        if kind == "envelope":
            key = (b["operation_id"], b["input_id"])
            assert key not in examples, f"envelope example at {where} repeats input_id {key[1]} of {key[0]}"
            examples[key] = b
    return examples


@functools.lru_cache(maxsize=None)
def runs():
    return {operation_id: Run(operation_id, steps, envelope_examples()) for operation_id, steps in SCENARIOS.items()}


def provoke(operation_id, prefix, act):
    """A fresh run of the first `prefix` steps of a scenario, then `act(kernel)`: its fault."""
    run = Run(operation_id, SCENARIOS[operation_id][:prefix], envelope_examples())
    try:
        result = act(run.kernel)
    except ValueError as e:
        return json.loads(str(e))
    return json.loads(result.fault_json)


def prepare_text(text):
    return lambda kernel: kernel.prepare(text)


# Each fault example's code -> how a real run provokes it.
FAULTS = {
    "clock_regression": lambda: provoke("op-1", 3, prepare_text(json.dumps(envelope(
        "op-1", "late", 5, {"kind": "host_control", "command": {"kind": "force_compact"}})))),
    "malformed_envelope": lambda: provoke("op-1", 0, prepare_text("{}")),
    "transaction_conflict": lambda: provoke("op-1", 2, lambda kernel: kernel.abort("nope")),
}


class ReferenceExamples(unittest.TestCase):
    def test_every_envelope_example_is_accepted_in_its_scenario(self):
        listed = {(op, step) for op, steps in SCENARIOS.items() for step in steps if isinstance(step, str)}
        for kind, where, example in reference_blocks():
            if kind != "envelope":
                continue
            key = (example["operation_id"], example["input_id"])
            with self.subTest(example=f"{key[1]} of {key[0]} ({where})"):
                if key not in listed:
                    self.fail(f"envelope example {key[1]} of {key[0]} at {where} has no recipe: add a recipe for "
                              f"input_id {key[1]} (a step of SCENARIOS['{key[0]}'] that reaches its state)")
                run = runs()[key[0]]
                if key[1] not in run.prepared:
                    self.fail(f"envelope example {key[1]} of {key[0]} at {where} was not reached: {run.refused}")
                self.assertEqual(run.prepared[key[1]], ("prepared", None),
                                 f"the kernel refuses envelope example {key[1]} of {key[0]} at {where}")

    def test_every_scenario_runs_to_its_end(self):
        for operation_id, run in runs().items():
            with self.subTest(scenario=operation_id):
                self.assertIsNone(run.refused)

    def test_every_effect_example_is_published_by_a_scenario(self):
        published = {eid: e for run in runs().values() for eid, e in run.effects.items()}
        for kind, where, example in reference_blocks():
            if kind != "effect":
                continue
            with self.subTest(example=f"{example['effect_id']} ({where})"):
                self.assertIn(example["effect_id"], published,
                              f"effect example {example['effect_id']} at {where}: no scenario publishes it; add a "
                              f"scenario step to SCENARIOS that does")
                self.assertEqual(example, published[example["effect_id"]],
                                 f"effect example {example['effect_id']} at {where} differs from the kernel's")

    def test_every_output_example_is_a_planned_step_or_terminal_of_a_scenario(self):
        outputs = [o for run in runs().values() for o in run.planned + run.terminals]
        for kind, where, example in reference_blocks():
            if kind != "output":
                continue
            with self.subTest(example=where):
                self.assertIn(example, outputs, f"output example at {where} is no planned step or terminal "
                              f"of any scenario; add the scenario steps that produce it")

    def test_every_python_example_runs(self):
        # Each runs alone, with `json` and `_kernel` imported, as the reference says; its
        # asserts are the answers the reference shows.
        examples = python_examples()
        self.assertTrue(examples)
        for page, line, source in examples:
            with self.subTest(example=f"python example at {page}:{line}"):
                try:
                    exec(compile(source, f"docs/reference/{page}:{line + 1}", "exec"), {"json": json, "_kernel": k})
                except Exception as e:
                    self.fail(f"python example at {page}:{line} fails: {type(e).__name__}: {e}")

    def test_every_fault_example_is_what_its_recipe_provokes(self):
        for kind, where, example in reference_blocks():
            if kind != "fault":
                continue
            with self.subTest(example=f"{example['code']} ({where})"):
                self.assertIn(example["code"], FAULTS, f"fault example {example['code']} at {where} has no "
                              f"recipe: add a recipe for fault code {example['code']} to FAULTS")
                self.assertEqual(example, FAULTS[example["code"]]())


if __name__ == "__main__":
    unittest.main()
