// Kernel observations: the events a kernel step reports about itself, in the order the step
// recorded them. Each observation has two written forms from one definition per kind
// (kinds.hpp): the canonical value (`write_kernel_observation`, hashed with the planned
// step) and the compact text (`write_kernel_observation_json`, inside the planned-step
// text), both tagged by "kind". The reader takes the compact text back, tolerating the tag
// anywhere, unknown members, missing defaulted members and the array form.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/effect/planned_step.hpp"
#include "runtime/kernel/wire/observation/kinds.hpp"
#include "util/variant_members.hpp"

namespace tc::obs {

// The kinds in their declared order (the order of the tag and of both writers).
struct KernelObservation : std::variant<
    Compressed,
    Renewed,
    ContextBudgetExceeded,
    KnowledgeSwept,
    KnowledgeBudgetExceeded,
    Rollbacked,
    ControlRequestRejected,
    SkillAdmitted,
    CapabilityChanged,
    MilestoneAdvanced,
    MilestoneBlocked,
    CheckpointTaken,
    RepeatFuseTripped,
    CriteriaGateFired,
    EntropySample,
    EntropyAlert,
    AgentProcessChanged,
    ChildSupervised,
    LocalRunnableTrace,
    WorkflowBatchSpawned,
    WorkflowSpawnFailed,
    WorkflowCompleted,
    AgentPreempted,
    AgentPreemptFailed,
    RoundPaced,
    WorkflowNodesSubmitted,
    DynamicWorkflowPlanCommitted,
    DynamicWorkflowReplayRecorded,
    NodesRejected,
    ToolGated,
    SignalDeliveryDisposed,
    SignalDisplaced,
    SignalExpired,
    SignalsPending,
    BudgetExceeded,
    BudgetUsageReported,
    LivePolicyChanged,
    OperationCancelled,
    Suspended,
    Resumed,
    ApprovalResolutionFailed,
    MemoryWritten,
    MemoryValidationFailed,
    MemoryWriteFailed,
    MemoryQueried,
    MemoryQueryFailed,
    MemoryRecalled,
    PromotionSuggested,
    PageOutArchived,
    PageOutArchiveFailed,
    PayloadResidencyChanged,
    PayloadLoadFailed,
    StepPublishedEffects,
    EffectWithdrawn
    > {
  using variant::variant;
  TC_VARIANT_MEMBERS(KernelObservation);
};

inline constexpr std::array<std::string_view, 54> kKernelObservationKindNames = {
    "compressed",
    "renewed",
    "context_budget_exceeded",
    "knowledge_swept",
    "knowledge_budget_exceeded",
    "rollbacked",
    "control_request_rejected",
    "skill_admitted",
    "capability_changed",
    "milestone_advanced",
    "milestone_blocked",
    "checkpoint_taken",
    "repeat_fuse_tripped",
    "criteria_gate_fired",
    "entropy_sample",
    "entropy_alert",
    "agent_process_changed",
    "child_supervised",
    "local_runnable_trace",
    "workflow_batch_spawned",
    "workflow_spawn_failed",
    "workflow_completed",
    "agent_preempted",
    "agent_preempt_failed",
    "round_paced",
    "workflow_nodes_submitted",
    "dynamic_workflow_plan_committed",
    "dynamic_workflow_replay_recorded",
    "nodes_rejected",
    "tool_gated",
    "signal_delivery_disposed",
    "signal_displaced",
    "signal_expired",
    "signals_pending",
    "budget_exceeded",
    "budget_usage_reported",
    "live_policy_changed",
    "operation_cancelled",
    "suspended",
    "resumed",
    "approval_resolution_failed",
    "memory_written",
    "memory_validation_failed",
    "memory_write_failed",
    "memory_queried",
    "memory_query_failed",
    "memory_recalled",
    "promotion_suggested",
    "page_out_archived",
    "page_out_archive_failed",
    "payload_residency_changed",
    "payload_load_failed",
    "step_published_effects",
    "effect_withdrawn"
};

using PlannedStep = effect::BasicPlannedStep<KernelObservation>;

// The name of an observation's kind.
std::string_view kernel_observation_kind_name(const KernelObservation& o);

// The canonical value of one observation: "kind" and the kind's members, non-finite floats
// as null. Plain JSON integers are kept whole; the canonical writer refuses one beyond
// ±9007199254740991 when the step is encoded.
json::Json write_kernel_observation(const KernelObservation& o);
// Appends the compact text of one observation ("kind" first, members in declared order).
void write_kernel_observation_json(const KernelObservation& o, std::string& out);

// Reads one observation at the reader's position (object or array form); the refusal
// carries the reader's position.
json::Read<KernelObservation> read_kernel_observation(json::TextReader& r);
// Reads the value of "kind" (or the first element of the array form) at the reader's
// position: a string naming one of the kinds gives its index.
json::Read<std::size_t> identify_kernel_observation_kind(json::TextReader& r);

}  // namespace tc::obs

namespace tc::json {

template <>
struct UnionSpec<tc::obs::KernelObservation> {
  static constexpr std::string_view name = "KernelObservation";
  static constexpr std::string_view tag = "kind";
  static constexpr auto names = tc::obs::kKernelObservationKindNames;
  static constexpr TagIndex index = TagIndex::Never;
};

}  // namespace tc::json
