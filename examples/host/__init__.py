"""A small host for the kernel: a SQLite journal, a scripted model, scripted tools and the loop
that drives an operation from its configuration to its terminal."""

from .journal import Checkpoint, JournalReader, JournalStore
from .loop import (SUPPORTED, HostError, OperationHost, compact, configure_input, kernel_views, operation_config,
                   resolve_input, restore_kernel, signal_input, start_input, verify_request)
from .model import ScriptedModel, draw, request_fingerprint
from .tools import CATALOG, run_tool, tools_outcome

__all__ = ["Checkpoint", "JournalReader", "JournalStore", "SUPPORTED", "HostError", "OperationHost", "compact",
           "configure_input", "kernel_views", "operation_config", "resolve_input", "restore_kernel", "signal_input",
           "start_input", "verify_request", "ScriptedModel", "draw", "request_fingerprint", "CATALOG", "run_tool",
           "tools_outcome"]
