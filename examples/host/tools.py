"""Scripted tools the host runs for an execute_tools effect: pure functions of their arguments."""

import hashlib
from typing import Any, Callable

# The tool catalogue the host offers in its configuration.
CATALOG: list[dict[str, Any]] = [
    {"name": "search", "description": "Look a topic up in the scripted index.",
     "parameters": {"type": "object", "properties": {"query": {"type": "string"}}, "required": ["query"]}},
    {"name": "add", "description": "Add two integers.",
     "parameters": {"type": "object", "properties": {"a": {"type": "integer"}, "b": {"type": "integer"}},
                    "required": ["a", "b"]}},
]

# A tool the host runs only after someone approved the call (operation_config puts it behind an
# ask_user governance rule).
APPROVAL_TOOL: dict[str, Any] = {"name": "publish", "description": "Publish a note; each call needs an approval.",
                 "parameters": {"type": "object", "properties": {"text": {"type": "string"}}, "required": ["text"]}}

# The kernel's workflow syscall offered to the model: the kernel runs it, never the host.
WORKFLOW_TOOL: dict[str, Any] = {"name": "start_workflow", "description": "Delegate steps to sub-agents as a workflow of nodes.",
                 "parameters": {"type": "object",
                                "properties": {"name": {"type": "string"},
                                               "nodes": {"type": "array", "items": {"type": "object"}}},
                                "required": ["nodes"]}}


def _search(arguments: dict[str, Any]) -> str:
    query = str(arguments.get("query", ""))
    return "%s: entry %s" % (query, hashlib.sha256(query.encode()).hexdigest()[:12])


def _add(arguments: dict[str, Any]) -> str:
    return str(int(arguments.get("a", 0)) + int(arguments.get("b", 0)))


def _publish(arguments: dict[str, Any]) -> str:
    text = str(arguments.get("text", ""))
    return "published %s (%d bytes)" % (hashlib.sha256(text.encode()).hexdigest()[:8], len(text.encode()))


_TOOLS: dict[str, Callable[[dict[str, Any]], str]] = {"search": _search, "add": _add, "publish": _publish}


def run_tool(name: str, arguments: Any) -> tuple[str, bool]:
    """(output text, is_error) of one call."""
    tool = _TOOLS.get(name)
    if tool is None:
        return "unknown tool %s" % name, True
    try:
        return tool(arguments if isinstance(arguments, dict) else {}), False
    except (TypeError, ValueError) as e:
        return "%s failed: %s" % (name, e), True


def tools_outcome(calls: list[dict[str, Any]]) -> dict[str, Any]:
    """The succeeded outcome of an execute_tools effect: one inline result per call, in order."""
    results: list[dict[str, Any]] = []
    for call in calls:
        output, is_error = run_tool(call["name"], call.get("arguments"))
        result: dict[str, Any] = {"output": output, "disposition": "recoverable"}
        if is_error:
            result["is_error"] = True
        results.append({"kind": "inline", "call_id": call["call_id"], "result": result})
    return {"status": "succeeded", "result": {"kind": "tools", "results": results}}
