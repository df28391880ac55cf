# Type stubs of the native module taloncrest._kernel.
#
# Declarations follow the module's registry order: ABI, the classes, then the functions,
# as in __all__. A name the module registers goes here at its registry place, with the
# parameters of its text signature (names and defaults as the runtime shows them).
# No class can be subclassed; a class without a constructor declares no __new__.
# Attributes without a setter are properties; every other attribute is read and assigned.

from collections.abc import Sequence
from typing import Any, Literal, final

__all__ = [
    "ABI",
    "ContentPartObj",
    "ModelMessage",
    "ToolCall",
    "ToolExecutionResult",
    "ToolSchema",
    "RuntimeTask",
    "LoopPolicy",
    "LoopResult",
    "TaskUpdate",
    "SkillMetadata",
    "_CanonicalPreparation",
    "_CanonicalCommit",
    "_CanonicalCheckpoint",
    "_CanonicalRestoreCost",
    "_CanonicalKernel",
    "RuntimeSignal",
    "SignalRouter",
    "GovernanceVerdict",
    "Governance",
    "SessionData",
    "MemoryScope",
    "MemoryProvenance",
    "MemoryRecord",
    "PyCriterionResult",
    "SkillCandidate",
    "Verdict",
    "build_eval_messages",
    "parse_verdict",
    "verdict_output_schema",
    "verifiable_operation_json",
    "evolution_validate_json",
    "memory_authority_json",
    "context_prepare_json",
    "context_verify_json",
]

ABI: int

# --- Message and content classes

@final
class ContentPartObj:
    type: str
    text: str | None
    url: str | None
    source_kind: str | None
    """Durable source discriminator for non-URL media (`base64`, `fileId`, or `object`)."""
    source_data: str | None
    """Durable base64 payload when `source_kind == "base64"`."""
    media_type: str | None
    detail: str | None
    call_id: str | None
    output: str | None
    is_error: bool | None
    file_id: str | None
    provider_id: str | None
    endpoint_id: str | None
    def __new__(
        cls,
        type: str,
        text: str | None = None,
        url: str | None = None,
        source_kind: str | None = None,
        source_data: str | None = None,
        media_type: str | None = None,
        detail: str | None = None,
        call_id: str | None = None,
        output: str | None = None,
        is_error: bool | None = None,
        file_id: str | None = None,
        provider_id: str | None = None,
        endpoint_id: str | None = None,
    ) -> ContentPartObj: ...
    @staticmethod
    def text_part(text: str) -> ContentPartObj: ...
    @staticmethod
    def image_url(url: str, detail: str | None = None) -> ContentPartObj: ...

@final
class ModelMessage:
    role: str
    content: str
    content_parts: list[ContentPartObj] | None
    @property
    def tool_calls(self) -> list[ToolCall]: ...
    def __new__(
        cls,
        role: str,
        content: str,
        tool_calls: Sequence[ToolCall] | None = None,
        content_parts: Sequence[ContentPartObj] | None = None,
    ) -> ModelMessage: ...

@final
class ToolCall:
    id: str
    name: str
    arguments: str
    """Arguments encoded as a JSON string. Python: `json.dumps(args)`."""
    def __new__(cls, id: str, name: str, arguments: str) -> ToolCall: ...

# --- Agent-loop value classes

@final
class ToolExecutionResult:
    call_id: str
    output: str
    is_error: bool
    is_fatal: bool
    error_kind: str | None
    def __new__(
        cls,
        call_id: str,
        output: str,
        is_error: bool = False,
        is_fatal: bool = False,
        error_kind: str | None = None,
    ) -> ToolExecutionResult: ...

@final
class ToolSchema:
    name: str
    description: str
    parameters: str
    """JSON-encoded JSON Schema. Python: `json.dumps(schema)`."""
    def __new__(cls, name: str, description: str, parameters: str) -> ToolSchema: ...

@final
class RuntimeTask:
    goal: str
    criteria: list[str]
    lane: str | None
    """`"orchestrate"` | `"implement"` (default) | `"retrieve"` | `"verify"`"""
    def __new__(
        cls, goal: str, criteria: Sequence[str] | None = None, lane: str | None = None
    ) -> RuntimeTask: ...

@final
class LoopPolicy:
    max_tokens: int
    max_turns: int
    max_total_tokens: int
    timeout_ms: int | None
    def __new__(
        cls,
        max_tokens: int = 128000,
        max_turns: int = 25,
        max_total_tokens: int = 1000000,
        timeout_ms: int | None = None,
    ) -> LoopPolicy: ...

@final
class LoopResult:
    @property
    def termination(self) -> str: ...
    @property
    def final_message(self) -> ModelMessage | None: ...
    @property
    def turns_used(self) -> int: ...
    @property
    def total_tokens_used(self) -> int: ...

@final
class TaskUpdate:
    plan: list[str] | None
    current_step: int | None
    progress: str | None
    scratchpad: str | None
    blocked_on: list[str] | None
    preserved_refs: list[str] | None
    def __new__(
        cls,
        plan: Sequence[str] | None = None,
        current_step: int | None = None,
        progress: str | None = None,
        scratchpad: str | None = None,
        blocked_on: Sequence[str] | None = None,
        preserved_refs: Sequence[str] | None = None,
    ) -> TaskUpdate: ...

@final
class SkillMetadata:
    name: str
    description: str
    when_to_use: str | None
    allowed_tools: list[str]
    capability_grants: list[Any]
    effort: int | None
    estimated_tokens: int
    def __new__(
        cls,
        name: str,
        description: str = ...,
        when_to_use: str | None = None,
        allowed_tools: Sequence[str] | None = None,
        capability_grants: Sequence[Any] | None = None,
        effort: int | None = None,
        estimated_tokens: int = 0,
    ) -> SkillMetadata: ...

# --- The operation handle and its results

@final
class _CanonicalPreparation:
    @property
    def status(self) -> Literal["prepared", "replayed", "rejected"]: ...
    @property
    def prepare_token(self) -> str | None: ...
    @property
    def step_seq(self) -> int | None:
        """Python's arbitrary-precision `int` projection of `WireU64`."""
    @property
    def expected_head(self) -> str | None: ...
    @property
    def record_digest(self) -> str | None: ...
    @property
    def record_bytes(self) -> bytes | None:
        """Exact `KernelRecord::record_bytes()` from core."""
    @property
    def planned_step_json(self) -> str | None: ...
    @property
    def fault_json(self) -> str | None: ...

@final
class _CanonicalCommit:
    @property
    def step_seq(self) -> int: ...
    @property
    def record_digest(self) -> str: ...
    @property
    def planned_step_json(self) -> str: ...
    @property
    def checkpoint_advice_json(self) -> str | None: ...

@final
class _CanonicalCheckpoint:
    @property
    def checkpoint_bytes(self) -> bytes: ...
    @property
    def through_step_seq(self) -> int: ...
    @property
    def covered_head(self) -> str: ...
    @property
    def state_digest(self) -> str: ...
    @property
    def ack_token(self) -> str: ...

@final
class _CanonicalRestoreCost:
    @property
    def records_before_checkpoint(self) -> int: ...
    @property
    def tail_inputs_replayed(self) -> int: ...
    @property
    def records_after_checkpoint(self) -> int: ...
    @property
    def bytes_read(self) -> int: ...

@final
class _CanonicalKernel:
    """Durable canonical operation handle. It exposes no direct `step` method."""

    def __new__(cls) -> _CanonicalKernel: ...
    def prepare(self, input_json: str) -> _CanonicalPreparation: ...
    def commit(self, prepare_token: str, appended_head: str) -> _CanonicalCommit: ...
    def abort(self, prepare_token: str) -> None: ...
    def checkpoint_candidate(self) -> _CanonicalCheckpoint: ...
    def checkpoint_rebase(self, checkpoint_bytes: bytes) -> _CanonicalCheckpoint: ...
    def ack_checkpoint(self, through_step_seq: int, covered_head: str) -> None: ...
    def restore(self, checkpoint_bytes: bytes | None, record_bytes: Sequence[bytes]) -> _CanonicalRestoreCost:
        """Replace this native object in place from a checkpoint plus post-checkpoint records."""
    def lifecycle(
        self,
    ) -> Literal["created", "configured", "running", "suspended", "completed", "cancelled", "failed"]: ...
    def pending_effects_json(self) -> str: ...
    def projection_json(self) -> str: ...
    def project_planned_step_json(self, planned_step_json: str) -> str: ...
    def published_effects_manifest_json(self, planned_step_json: str) -> str: ...
    def terminal_json(self) -> str | None: ...

# --- Signals

@final
class RuntimeSignal:
    id: str
    source: str
    signal_type: str
    urgency: str
    summary: str
    payload: str
    dedupe_key: str | None
    recipient: str | None
    deadline_ms: float | None
    coalesce_key: str | None
    coalesced_count: int
    timestamp_ms: float
    def __new__(
        cls,
        source: str,
        urgency: str,
        summary: str,
        signal_type: str = "event",
        payload: str = "null",
        dedupe_key: str | None = None,
        timestamp_ms: float = 0.0,
        recipient: str | None = None,
        deadline_ms: float | None = None,
        coalesce_key: str | None = None,
        coalesced_count: int = 1,
    ) -> RuntimeSignal: ...

_Disposition = Literal["ignore", "observe", "queue", "run", "interrupt", "interrupt_now", "dropped"]

@final
class SignalRouter:
    def __new__(cls, max_queue_size: int) -> SignalRouter: ...
    def ingest(self, signal: RuntimeSignal, lifecycle: str) -> _Disposition:
        '''Ingest a signal. Returns disposition string:
"ignore" | "observe" | "queue" | "run" | "interrupt" | "interrupt_now" | "dropped"'''
    def next(self) -> RuntimeSignal | None:
        """Pull the next queued signal (highest priority first)."""
    def depth(self) -> int: ...
    def clear_dedup(self) -> None: ...

# --- Governance

@final
class GovernanceVerdict:
    @property
    def kind(self) -> Literal["allow", "deny", "rate_limited", "ask_user"]: ...
    @property
    def reason(self) -> str | None: ...
    @property
    def retry_after_ms(self) -> float | None: ...

@final
class Governance:
    def __new__(cls, default_action: str = "allow") -> Governance: ...
    def set_identity(self, agent_id: str, session_id: str) -> None: ...
    def add_permission_rule(self, pattern: str, action: str) -> None: ...
    def block_tool(self, name: str) -> None: ...
    def set_rate_limit(self, tool_name: str, max_calls: int, window_ms: int) -> None: ...
    def require_param(self, tool_name: str, param_path: str) -> None: ...
    def allow_param_values(self, tool_name: str, param_path: str, allowed_values: Sequence[str]) -> None: ...
    def limit_param_range(
        self, tool_name: str, param_path: str, min: float | None = None, max: float | None = None
    ) -> None: ...
    def set_time(self, now_ms: int) -> None: ...
    def evaluate(self, tool_name: str, args_json: str) -> GovernanceVerdict: ...

# --- Sessions and memory

@final
class SessionData:
    """A completed session transcript for durable-memory extraction."""

    session_id: str
    agent_id: str
    messages: list[ModelMessage]
    metadata: str
    """JSON-encoded metadata blob."""
    created_at_ms: float
    updated_at_ms: float
    def __new__(
        cls,
        session_id: str,
        agent_id: str,
        messages: Sequence[ModelMessage],
        metadata: str = ...,
        created_at_ms: float = 0.0,
        updated_at_ms: float = 0.0,
    ) -> SessionData: ...

@final
class MemoryScope:
    tenant_id: str
    namespace: str
    def __new__(cls, tenant_id: str, namespace: str) -> MemoryScope: ...

@final
class MemoryProvenance:
    session_id: str | None
    author: str
    trust: str
    evidence_refs: list[str]
    def __new__(
        cls, author: str, trust: str, session_id: str | None = None, evidence_refs: Sequence[str] = ...
    ) -> MemoryProvenance: ...

@final
class MemoryRecord:
    record_id: str
    scope: MemoryScope
    name: str
    kind: str
    content: str
    description: str
    provenance: MemoryProvenance
    created_at: int
    updated_at: int
    last_recalled_at: int | None
    recall_count: int
    confidence: float
    links: list[str]
    pinned: bool
    ttl_days: int | None
    def __new__(
        cls,
        record_id: str,
        scope: MemoryScope,
        name: str,
        kind: str,
        content: str,
        description: str,
        provenance: MemoryProvenance,
        created_at: int,
        updated_at: int,
        confidence: float,
        last_recalled_at: int | None = None,
        recall_count: int = 0,
        links: Sequence[str] = ...,
        pinned: bool = False,
        ttl_days: int | None = None,
    ) -> MemoryRecord: ...

# --- Evaluation verdicts

@final
class PyCriterionResult:
    @property
    def criterion(self) -> str: ...
    @property
    def passed(self) -> bool: ...
    @property
    def score(self) -> float: ...
    @property
    def feedback(self) -> str: ...

@final
class SkillCandidate:
    @property
    def name(self) -> str: ...
    @property
    def description(self) -> str: ...
    @property
    def when_to_use(self) -> str | None: ...
    @property
    def content(self) -> str: ...

@final
class Verdict:
    """The structured verdict from [`parse_verdict`]: `passed`, `overall_score`, `feedback`, per-criterion
`details`, and an optional `skill_candidate` distilled from a passing run."""

    @property
    def passed(self) -> bool: ...
    @property
    def overall_score(self) -> float: ...
    @property
    def feedback(self) -> str: ...
    @property
    def details(self) -> list[PyCriterionResult]: ...
    @property
    def skill_candidate(self) -> SkillCandidate | None: ...

# --- Functions

def build_eval_messages(
    goal: str, criteria: Sequence[Any], result: str, attempt: int, extract_skill_on_pass: bool = True
) -> list[ModelMessage]:
    """Build the impartial-evaluator messages for one attempt. Call the evaluator LLM with these, then
feed the text to `parse_verdict`. (0.5.0 fold of the former `EvalPipeline` class, OS-axis #6.)"""

def parse_verdict(content: str) -> Verdict:
    """Parse the evaluator LLM's JSON response into a structured `Verdict`."""

def verdict_output_schema(extract_skill_on_pass: bool = True) -> str:
    """JSON Schema (as a JSON string) for the verdict an eval node must produce — used as the
`output_schema` of the eval node in the `gen_eval` workflow template."""

def verifiable_operation_json(request: str) -> str:
    (
        "Framework verifiable-runtime bridge: verify, replay, fork or inspect a recorded operation from its "
        "evidence and return the result as JSON. The native kernel remains the single semantic implementation."
    )

def evolution_validate_json(request: str) -> str:
    (
        "Framework evolution-runtime bridge: validate an evolution bundle and return its evolution "
        "report as JSON. The native kernel remains the single authority for the E1–E8 validation."
    )

def memory_authority_json(request: str) -> str:
    """§22.13 memory authority for a host with no live operation: write admission and the recall
lifecycle, answered by the same kernel functions the in-operation paths use."""

def context_prepare_json(request: str) -> str:
    """Freeze host route and measurement against the kernel's committed Context candidate."""

def context_verify_json(request: str) -> str:
    """Verify recorded execution evidence against a replayed Context candidate."""
