"""A small host for the kernel: a SQLite journal, a scripted model, scripted tools and the loop
that drives an operation from its configuration to its terminal."""

from .journal import Checkpoint, JournalReader, JournalStore
from .loop import (SUPPORTED, SUPPORTED_WORKFLOWS, Approver, HostError, OperationHost, approval_outcome,
                   child_completed_input, child_result, compact, configure_input, kernel_views, operation_config,
                   resolve_input, restore_kernel, running_tasks, signal_input, start_input, verify_request,
                   workflow_input)
from .model import ScriptedModel, draw, request_fingerprint, workflow_spec
from .tools import APPROVAL_TOOL, CATALOG, WORKFLOW_TOOL, run_tool, tools_outcome

__all__ = ["Checkpoint", "JournalReader", "JournalStore", "SUPPORTED", "SUPPORTED_WORKFLOWS", "Approver", "HostError",
           "OperationHost", "approval_outcome", "child_completed_input", "child_result", "compact", "configure_input",
           "kernel_views", "operation_config", "resolve_input", "restore_kernel", "running_tasks", "signal_input",
           "start_input", "verify_request", "workflow_input", "ScriptedModel", "draw", "request_fingerprint", "workflow_spec",
           "APPROVAL_TOOL", "CATALOG", "WORKFLOW_TOOL", "run_tool", "tools_outcome"]
