// The fifty-three kinds of kernel observation: each kind is one record, declared once with
// its members in their written order and, in its field table, each member's reading and
// absent-value rule:
//   req      always written; required when read
//   def      left out when empty (a list) or always written (the "turn" of compressed);
//            takes its default when missing; null refused
//   opt      left out when absent; missing or null reads as absent
//   opt(...).always()  written as null when absent ("summary"); in the array form the
//            element must be present (null allowed)
// Every kind skips members it does not know. The value writer, the compact writer and the
// reader of each kind all follow from this one table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "runtime/kernel/wire/effect/cancel.hpp"
#include "runtime/kernel/wire/effect/terminal.hpp"
#include "runtime/kernel/wire/input/workflow_plan.hpp"
#include "runtime/kernel/wire/observation/payload.hpp"
#include "types/memory.hpp"
#include "types/memory_kind.hpp"

namespace tc::obs {

// The context engine compacted the context (summary: null when nothing was archived;
// invalidates_prefix_at: the lowest message position the compaction changed).
struct Compressed {
  std::uint32_t turn = 0;
  CompactionAction action = CompactionAction::None;
  double rho_after = 0.0;
  std::optional<std::string> summary;
  std::uint32_t archived_count = 0;
  std::optional<std::uint64_t> invalidates_prefix_at;
  friend bool operator==(const Compressed&, const Compressed&) = default;
};
// The context was renewed and a new sprint began (no turn).
struct Renewed {
  std::uint32_t sprint = 0;
  friend bool operator==(const Renewed&, const Renewed&) = default;
};
// The context cannot fit its budget.
struct ContextBudgetExceeded {
  std::uint32_t turn = 0;
  ContextOverflowKind overflow_kind = ContextOverflowKind::FixedContext;
  std::uint32_t required_tokens = 0;
  std::uint32_t max_tokens = 0;
  friend bool operator==(const ContextBudgetExceeded&, const ContextBudgetExceeded&) = default;
};
// Knowledge entries were removed from the context.
struct KnowledgeSwept {
  std::uint32_t turn = 0;
  std::vector<std::string> removed_keys;
  std::uint32_t tokens_freed = 0;
  friend bool operator==(const KnowledgeSwept&, const KnowledgeSwept&) = default;
};
// Knowledge exceeds its token budget.
struct KnowledgeBudgetExceeded {
  std::uint32_t turn = 0;
  std::uint32_t used = 0;
  std::uint32_t budget = 0;
  friend bool operator==(const KnowledgeBudgetExceeded&, const KnowledgeBudgetExceeded&) = default;
};
// The run rolled back to a checkpoint.
struct Rollbacked {
  std::uint32_t turn = 0;
  std::uint32_t checkpoint_history_len = 0;
  std::optional<RollbackReason> reason;
  friend bool operator==(const Rollbacked&, const Rollbacked&) = default;
};
// A control request ("load_workflow", "parent_request", ...) was refused.
struct ControlRequestRejected {
  std::uint32_t turn = 0;
  std::string operation;
  std::optional<std::string> subject;
  std::string reason;
  friend bool operator==(const ControlRequestRejected&, const ControlRequestRejected&) = default;
};
// A skill was admitted into the context (expires_at_turn absent for an unbounded lease).
struct SkillAdmitted {
  std::uint32_t turn = 0;
  std::string name;
  std::optional<std::uint32_t> expires_at_turn;
  friend bool operator==(const SkillAdmitted&, const SkillAdmitted&) = default;
};
// The capability table changed (change_kind "mount" or "unmount").
struct CapabilityChanged {
  std::uint32_t turn = 0;
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::optional<std::string> change_kind;
  std::optional<std::string> capability_id;
  std::optional<std::string> version;
  std::optional<std::string> mounted_by;
  std::optional<std::string> mount_reason;
  friend bool operator==(const CapabilityChanged&, const CapabilityChanged&) = default;
};
// The run entered the next milestone phase.
struct MilestoneAdvanced {
  std::uint32_t turn = 0;
  std::string phase_id;
  std::vector<std::string> capabilities_unlocked;
  friend bool operator==(const MilestoneAdvanced&, const MilestoneAdvanced&) = default;
};
// A milestone evaluation did not let the run advance.
struct MilestoneBlocked {
  std::uint32_t turn = 0;
  std::string phase_id;
  std::string reason;
  friend bool operator==(const MilestoneBlocked&, const MilestoneBlocked&) = default;
};
// The run took a rollback checkpoint.
struct CheckpointTaken {
  std::uint32_t turn = 0;
  std::uint32_t history_len = 0;
  friend bool operator==(const CheckpointTaken&, const CheckpointTaken&) = default;
};
// The same tool calls were re-issued too many times in a row (action "deny" or "terminate").
struct RepeatFuseTripped {
  std::uint32_t turn = 0;
  std::string signature;
  std::uint32_t count = 0;
  std::string action;
  friend bool operator==(const RepeatFuseTripped&, const RepeatFuseTripped&) = default;
};
// The model proposed to stop and was first asked to verify the acceptance criteria.
struct CriteriaGateFired {
  std::uint32_t turn = 0;
  std::vector<std::string> criteria;
  friend bool operator==(const CriteriaGateFired&, const CriteriaGateFired&) = default;
};
// One reading of the entropy monitor.
struct EntropySample {
  std::uint32_t turn = 0;
  double score = 0.0;
  double rho = 0.0;
  double repeat_pressure = 0.0;
  double failure_rate = 0.0;
  std::uint32_t rollbacks_in_window = 0;
  std::uint32_t window_turns = 0;
  friend bool operator==(const EntropySample&, const EntropySample&) = default;
};
// The entropy score reached its alert threshold.
struct EntropyAlert {
  std::uint32_t turn = 0;
  double score = 0.0;
  double threshold = 0.0;
  friend bool operator==(const EntropyAlert&, const EntropyAlert&) = default;
};
// A sub-agent process changed state.
struct AgentProcessChanged {
  std::uint32_t turn = 0;
  std::string agent_id;
  std::string parent_task_id;
  std::string role;
  std::string isolation;
  std::string context_inheritance;
  std::string state;
  std::vector<std::string> permitted_capability_ids;
  std::optional<std::string> result_termination;
  friend bool operator==(const AgentProcessChanged&, const AgentProcessChanged&) = default;
};
// The supervisor handled the end of a child task's attempt.
struct ChildSupervised {
  std::uint32_t turn = 0;
  std::string task_id;
  std::uint32_t attempt = 0;
  std::string strategy;
  std::string reason;
  bool terminal = false;
  bool relaunched = false;
  friend bool operator==(const ChildSupervised&, const ChildSupervised&) = default;
};
// The tasks that can run locally at this point (recorded only when there is one).
struct LocalRunnableTrace {
  std::uint32_t turn = 0;
  std::vector<LocalRunnable> runnable;
  friend bool operator==(const LocalRunnableTrace&, const LocalRunnableTrace&) = default;
};
// A batch of workflow nodes was spawned as sub-agent tasks.
struct WorkflowBatchSpawned {
  std::uint32_t turn = 0;
  std::vector<WorkflowSpawnInfo> nodes;
  std::optional<WorkflowBudgetStatus> budget;
  friend bool operator==(const WorkflowBatchSpawned&, const WorkflowBatchSpawned&) = default;
};
// Spawning a workflow batch failed.
struct WorkflowSpawnFailed {
  std::uint32_t turn = 0;
  std::string error;
  friend bool operator==(const WorkflowSpawnFailed&, const WorkflowSpawnFailed&) = default;
};
// A workflow finished.
struct WorkflowCompleted {
  std::uint32_t turn = 0;
  std::vector<WorkflowNodeOutcome> node_outcomes;
  friend bool operator==(const WorkflowCompleted&, const WorkflowCompleted&) = default;
};
// Sub-agents were preempted (agent_ids left out when empty).
struct AgentPreempted {
  std::uint32_t turn = 0;
  std::vector<std::string> agent_ids;
  std::string reason;
  friend bool operator==(const AgentPreempted&, const AgentPreempted&) = default;
};
// A preemption failed (agent_ids always written).
struct AgentPreemptFailed {
  std::uint32_t turn = 0;
  std::vector<std::string> agent_ids;
  std::string reason;
  std::string error;
  friend bool operator==(const AgentPreemptFailed&, const AgentPreemptFailed&) = default;
};
// The pacing decision of a loop round.
struct RoundPaced {
  std::uint32_t turn = 0;
  std::uint32_t round = 0;
  effect::PaceDecision decision;
  friend bool operator==(const RoundPaced&, const RoundPaced&) = default;
};
// Nodes were submitted to a running workflow.
struct WorkflowNodesSubmitted {
  std::uint32_t turn = 0;
  std::uint32_t base = 0;
  std::uint32_t count = 0;
  std::optional<std::string> submitter;
  friend bool operator==(const WorkflowNodesSubmitted&, const WorkflowNodesSubmitted&) = default;
};
// A dynamic workflow committed a plan; the four lists are parallel, one entry per node in plan order.
struct DynamicWorkflowPlanCommitted {
  std::uint32_t turn = 0;
  std::string run_id;
  std::uint32_t sequence = 0;
  std::vector<std::string> node_ids;
  std::vector<std::vector<std::string>> dependencies;
  std::vector<std::string> prompt_fingerprints;
  std::vector<std::string> replay;
  friend bool operator==(const DynamicWorkflowPlanCommitted&, const DynamicWorkflowPlanCommitted&) = default;
};
// The result of one dynamic workflow node was recorded for replay; on the wire "turn" comes
// first, then the facts' members.
struct DynamicWorkflowReplayRecorded : input::DynamicWorkflowReplay {
  std::uint32_t turn = 0;
  friend bool operator==(const DynamicWorkflowReplayRecorded&, const DynamicWorkflowReplayRecorded&) = default;
};
// A workflow node was refused.
struct NodesRejected {
  std::uint32_t turn = 0;
  std::uint32_t node_index = 0;
  std::string reason;
  friend bool operator==(const NodesRejected&, const NodesRejected&) = default;
};
// A tool call was held back by a gate.
struct ToolGated {
  std::uint32_t turn = 0;
  std::string call_id;
  std::string tool;
  std::string reason;
  friend bool operator==(const ToolGated&, const ToolGated&) = default;
};
// A delivered signal was disposed of by the signal queue.
struct SignalDeliveryDisposed {
  std::uint32_t turn = 0;
  std::string operation_id;
  std::string delivery_id;
  std::uint32_t attempt = 0;
  std::string signal_id;
  std::string disposition;
  std::uint32_t queue_depth = 0;
  friend bool operator==(const SignalDeliveryDisposed&, const SignalDeliveryDisposed&) = default;
};
// Admitting a signal pushed another one out of the full queue.
struct SignalDisplaced {
  std::uint32_t turn = 0;
  std::string admitted_signal_id;
  std::string displaced_signal_id;
  std::uint32_t queue_depth = 0;
  friend bool operator==(const SignalDisplaced&, const SignalDisplaced&) = default;
};
// A queued signal expired.
struct SignalExpired {
  std::uint32_t turn = 0;
  std::string signal_id;
  std::uint32_t queue_depth = 0;
  friend bool operator==(const SignalExpired&, const SignalExpired&) = default;
};
// Signals are waiting in the queue.
struct SignalsPending {
  std::uint32_t turn = 0;
  std::uint32_t depth = 0;
  friend bool operator==(const SignalsPending&, const SignalsPending&) = default;
};
// A budget ran out.
struct BudgetExceeded {
  std::uint32_t turn = 0;
  std::string budget;
  std::string operation_id;
  std::optional<std::string> reservation_id;
  friend bool operator==(const BudgetExceeded&, const BudgetExceeded&) = default;
};
// The usage charged against a budget reservation (no turn).
struct BudgetUsageReported {
  std::string operation_id;
  std::string reservation_id;
  std::uint64_t tokens = 0;
  std::uint32_t subagents = 0;
  std::uint32_t rounds = 0;
  friend bool operator==(const BudgetUsageReported&, const BudgetUsageReported&) = default;
};
// A live policy patch was applied.
struct LivePolicyChanged {
  std::uint32_t turn = 0;
  std::string policy;
  std::uint64_t revision = 0;
  friend bool operator==(const LivePolicyChanged&, const LivePolicyChanged&) = default;
};
// The operation was cancelled.
struct OperationCancelled {
  std::uint32_t turn = 0;
  std::string operation_id;
  effect::CancelReason reason = effect::CancelReason::User;
  std::vector<std::string> pending_call_ids;
  friend bool operator==(const OperationCancelled&, const OperationCancelled&) = default;
};
// The run suspended itself to wait ("ask_user" or "workflow_batch").
struct Suspended {
  std::uint32_t turn = 0;
  std::string reason;
  std::vector<std::string> pending_calls;
  friend bool operator==(const Suspended&, const Suspended&) = default;
};
// A suspended run resumed after approval decisions.
struct Resumed {
  std::uint32_t turn = 0;
  std::vector<std::string> approved;
  std::vector<std::string> denied;
  friend bool operator==(const Resumed&, const Resumed&) = default;
};
// Applying approval decisions failed.
struct ApprovalResolutionFailed {
  std::uint32_t turn = 0;
  std::string error;
  friend bool operator==(const ApprovalResolutionFailed&, const ApprovalResolutionFailed&) = default;
};
// A memory record was written (its kind under "memory_kind").
struct MemoryWritten {
  std::uint32_t turn = 0;
  std::string record_id;
  MemoryScope scope;
  MemoryKind memory_kind = MemoryKind::User;
  std::string name;
  std::uint32_t size_bytes = 0;
  friend bool operator==(const MemoryWritten&, const MemoryWritten&) = default;
};
// A memory write was refused by validation.
struct MemoryValidationFailed {
  std::uint32_t turn = 0;
  std::string record_id;
  std::string error;
  friend bool operator==(const MemoryValidationFailed&, const MemoryValidationFailed&) = default;
};
// A memory write failed.
struct MemoryWriteFailed {
  std::uint32_t turn = 0;
  std::string record_id;
  std::string error;
  friend bool operator==(const MemoryWriteFailed&, const MemoryWriteFailed&) = default;
};
// A memory query was issued.
struct MemoryQueried {
  std::uint32_t turn = 0;
  MemoryScope scope;
  std::string query;
  std::uint64_t requested_k = 0;
  bool requires_async_response = false;
  friend bool operator==(const MemoryQueried&, const MemoryQueried&) = default;
};
// A memory query failed.
struct MemoryQueryFailed {
  std::uint32_t turn = 0;
  MemoryScope scope;
  std::string query;
  std::string error;
  friend bool operator==(const MemoryQueryFailed&, const MemoryQueryFailed&) = default;
};
// Memory records were recalled.
struct MemoryRecalled {
  std::uint32_t turn = 0;
  MemoryScope scope;
  std::vector<MemoryRecallLifecycle> recalls;
  friend bool operator==(const MemoryRecalled&, const MemoryRecalled&) = default;
};
// The kernel suggests promoting a memory record.
struct PromotionSuggested {
  std::uint32_t turn = 0;
  std::string record_id;
  std::uint64_t recall_count = 0;
  friend bool operator==(const PromotionSuggested&, const PromotionSuggested&) = default;
};
// Messages removed by a compaction were archived by the host (tier "durable" or "semantic").
struct PageOutArchived {
  std::uint32_t turn = 0;
  CompactionAction action = CompactionAction::None;
  std::optional<std::string> summary;
  std::string tier;
  std::uint32_t message_count = 0;
  std::optional<std::string> archive_ref;
  friend bool operator==(const PageOutArchived&, const PageOutArchived&) = default;
};
// The host failed to archive paged-out messages.
struct PageOutArchiveFailed {
  std::uint32_t turn = 0;
  CompactionAction action = CompactionAction::None;
  std::string tier;
  std::uint32_t message_count = 0;
  std::string error;
  friend bool operator==(const PageOutArchiveFailed&, const PageOutArchiveFailed&) = default;
};
// A payload handle moved between residencies ("resident", "external", "paged_out", "collapsed").
struct PayloadResidencyChanged {
  std::uint32_t turn = 0;
  std::string handle_id;
  std::optional<std::string> from;
  std::string to;
  std::optional<std::string> payload_ref;
  std::uint64_t original_size = 0;
  friend bool operator==(const PayloadResidencyChanged&, const PayloadResidencyChanged&) = default;
};
// Loading a payload failed.
struct PayloadLoadFailed {
  std::uint32_t turn = 0;
  std::string handle_id;
  std::string error;
  friend bool operator==(const PayloadLoadFailed&, const PayloadLoadFailed&) = default;
};
// The effects this step published (no turn).
struct StepPublishedEffects {
  std::vector<PublishedEffectRef> effects;
  friend bool operator==(const StepPublishedEffects&, const StepPublishedEffects&) = default;
};
// A pending effect the kernel no longer waits on: it leaves the pending effects with this
// step, and an answer to it is refused from then on.
struct EffectWithdrawn {
  std::uint32_t turn = 0;
  std::string effect_id;
  std::string effect_kind;
  std::string reason;
  friend bool operator==(const EffectWithdrawn&, const EffectWithdrawn&) = default;
};

}  // namespace tc::obs

// The record of kind Type: "variant KernelObservation::Type" names it in array-form refusals
// ("invalid length 1, expected struct variant KernelObservation::Type with N elements").
// The field table is a template (`R` is the kind): only the units that read or write a kind
// form its table, not every unit that includes the observations.
#define TC_OBSERVATION_KIND(Type, ...)                                                  \
  template <>                                                                           \
  struct RecordSpec<::tc::obs::Type> {                                                  \
    static constexpr std::string_view name = "variant KernelObservation::" #Type;       \
    template <class R = ::tc::obs::Type>                                                \
    static constexpr auto table = Fields{__VA_ARGS__};                                  \
    static constexpr Unknown unknown = Unknown::Skip;                                   \
  };

namespace tc::json {

TC_OBSERVATION_KIND(Compressed,
                    def("turn", &R::turn).always(),
                    req("action", &R::action),
                    tc::obs::float_field("rho_after", &R::rho_after),
                    opt("summary", &R::summary).always().element_required(),
                    req("archived_count", &R::archived_count),
                    tc::obs::opt_usize_field("invalidates_prefix_at", &R::invalidates_prefix_at))
TC_OBSERVATION_KIND(Renewed,
                    req("sprint", &R::sprint))
TC_OBSERVATION_KIND(ContextBudgetExceeded,
                    req("turn", &R::turn),
                    req("overflow_kind", &R::overflow_kind),
                    req("required_tokens", &R::required_tokens),
                    req("max_tokens", &R::max_tokens))
TC_OBSERVATION_KIND(KnowledgeSwept,
                    req("turn", &R::turn),
                    def("removed_keys", &R::removed_keys),
                    req("tokens_freed", &R::tokens_freed))
TC_OBSERVATION_KIND(KnowledgeBudgetExceeded,
                    req("turn", &R::turn),
                    req("used", &R::used),
                    req("budget", &R::budget))
TC_OBSERVATION_KIND(Rollbacked,
                    req("turn", &R::turn),
                    req("checkpoint_history_len", &R::checkpoint_history_len),
                    opt("reason", &R::reason))
TC_OBSERVATION_KIND(ControlRequestRejected,
                    req("turn", &R::turn),
                    req("operation", &R::operation),
                    opt("subject", &R::subject),
                    req("reason", &R::reason))
TC_OBSERVATION_KIND(SkillAdmitted,
                    req("turn", &R::turn),
                    req("name", &R::name),
                    opt("expires_at_turn", &R::expires_at_turn))
TC_OBSERVATION_KIND(CapabilityChanged,
                    req("turn", &R::turn),
                    def("added", &R::added),
                    def("removed", &R::removed),
                    opt("change_kind", &R::change_kind),
                    opt("capability_id", &R::capability_id),
                    opt("version", &R::version),
                    opt("mounted_by", &R::mounted_by),
                    opt("mount_reason", &R::mount_reason))
TC_OBSERVATION_KIND(MilestoneAdvanced,
                    req("turn", &R::turn),
                    req("phase_id", &R::phase_id),
                    req("capabilities_unlocked", &R::capabilities_unlocked))
TC_OBSERVATION_KIND(MilestoneBlocked,
                    req("turn", &R::turn),
                    req("phase_id", &R::phase_id),
                    req("reason", &R::reason))
TC_OBSERVATION_KIND(CheckpointTaken,
                    req("turn", &R::turn),
                    req("history_len", &R::history_len))
TC_OBSERVATION_KIND(RepeatFuseTripped,
                    req("turn", &R::turn),
                    req("signature", &R::signature),
                    req("count", &R::count),
                    req("action", &R::action))
TC_OBSERVATION_KIND(CriteriaGateFired,
                    req("turn", &R::turn),
                    req("criteria", &R::criteria))
TC_OBSERVATION_KIND(EntropySample,
                    req("turn", &R::turn),
                    tc::obs::float_field("score", &R::score),
                    tc::obs::float_field("rho", &R::rho),
                    tc::obs::float_field("repeat_pressure", &R::repeat_pressure),
                    tc::obs::float_field("failure_rate", &R::failure_rate),
                    req("rollbacks_in_window", &R::rollbacks_in_window),
                    req("window_turns", &R::window_turns))
TC_OBSERVATION_KIND(EntropyAlert,
                    req("turn", &R::turn),
                    tc::obs::float_field("score", &R::score),
                    tc::obs::float_field("threshold", &R::threshold))
TC_OBSERVATION_KIND(AgentProcessChanged,
                    req("turn", &R::turn),
                    req("agent_id", &R::agent_id),
                    req("parent_task_id", &R::parent_task_id),
                    req("role", &R::role),
                    req("isolation", &R::isolation),
                    req("context_inheritance", &R::context_inheritance),
                    req("state", &R::state),
                    def("permitted_capability_ids", &R::permitted_capability_ids),
                    opt("result_termination", &R::result_termination))
TC_OBSERVATION_KIND(ChildSupervised,
                    req("turn", &R::turn),
                    req("task_id", &R::task_id),
                    req("attempt", &R::attempt),
                    req("strategy", &R::strategy),
                    req("reason", &R::reason),
                    req("terminal", &R::terminal),
                    req("relaunched", &R::relaunched))
TC_OBSERVATION_KIND(LocalRunnableTrace,
                    req("turn", &R::turn),
                    req("runnable", &R::runnable))
TC_OBSERVATION_KIND(WorkflowBatchSpawned,
                    req("turn", &R::turn),
                    req("nodes", &R::nodes),
                    opt("budget", &R::budget))
TC_OBSERVATION_KIND(WorkflowSpawnFailed,
                    req("turn", &R::turn),
                    req("error", &R::error))
TC_OBSERVATION_KIND(WorkflowCompleted,
                    req("turn", &R::turn),
                    req("node_outcomes", &R::node_outcomes))
TC_OBSERVATION_KIND(AgentPreempted,
                    req("turn", &R::turn),
                    def("agent_ids", &R::agent_ids),
                    req("reason", &R::reason))
TC_OBSERVATION_KIND(AgentPreemptFailed,
                    req("turn", &R::turn),
                    req("agent_ids", &R::agent_ids),
                    req("reason", &R::reason),
                    req("error", &R::error))
TC_OBSERVATION_KIND(RoundPaced,
                    req("turn", &R::turn),
                    req("round", &R::round),
                    tc::obs::pace_decision_field("decision", &R::decision))
TC_OBSERVATION_KIND(WorkflowNodesSubmitted,
                    req("turn", &R::turn),
                    req("base", &R::base),
                    req("count", &R::count),
                    opt("submitter", &R::submitter))
TC_OBSERVATION_KIND(DynamicWorkflowPlanCommitted,
                    req("turn", &R::turn),
                    req("run_id", &R::run_id),
                    req("sequence", &R::sequence),
                    req("node_ids", &R::node_ids),
                    req("dependencies", &R::dependencies),
                    req("prompt_fingerprints", &R::prompt_fingerprints),
                    req("replay", &R::replay))
TC_OBSERVATION_KIND(DynamicWorkflowReplayRecorded,
                    req("turn", &R::turn),
                    req("run_id", &R::run_id),
                    req("sequence", &R::sequence),
                    req("node_id", &R::node_id),
                    req("prompt_fingerprint", &R::prompt_fingerprint),
                    req("status", &R::status),
                    req("replay", &R::replay),
                    req("result_digest", &R::result_digest),
                    opt("termination", &R::termination))
TC_OBSERVATION_KIND(NodesRejected,
                    req("turn", &R::turn),
                    req("node_index", &R::node_index),
                    req("reason", &R::reason))
TC_OBSERVATION_KIND(ToolGated,
                    req("turn", &R::turn),
                    req("call_id", &R::call_id),
                    req("tool", &R::tool),
                    req("reason", &R::reason))
TC_OBSERVATION_KIND(SignalDeliveryDisposed,
                    req("turn", &R::turn),
                    req("operation_id", &R::operation_id),
                    req("delivery_id", &R::delivery_id),
                    req("attempt", &R::attempt),
                    req("signal_id", &R::signal_id),
                    req("disposition", &R::disposition),
                    req("queue_depth", &R::queue_depth))
TC_OBSERVATION_KIND(SignalDisplaced,
                    req("turn", &R::turn),
                    req("admitted_signal_id", &R::admitted_signal_id),
                    req("displaced_signal_id", &R::displaced_signal_id),
                    req("queue_depth", &R::queue_depth))
TC_OBSERVATION_KIND(SignalExpired,
                    req("turn", &R::turn),
                    req("signal_id", &R::signal_id),
                    req("queue_depth", &R::queue_depth))
TC_OBSERVATION_KIND(SignalsPending,
                    req("turn", &R::turn),
                    req("depth", &R::depth))
TC_OBSERVATION_KIND(BudgetExceeded,
                    req("turn", &R::turn),
                    req("budget", &R::budget),
                    req("operation_id", &R::operation_id),
                    opt("reservation_id", &R::reservation_id))
TC_OBSERVATION_KIND(BudgetUsageReported,
                    req("operation_id", &R::operation_id),
                    req("reservation_id", &R::reservation_id),
                    req("tokens", &R::tokens),
                    req("subagents", &R::subagents),
                    req("rounds", &R::rounds))
TC_OBSERVATION_KIND(LivePolicyChanged,
                    req("turn", &R::turn),
                    req("policy", &R::policy),
                    req("revision", &R::revision))
TC_OBSERVATION_KIND(OperationCancelled,
                    req("turn", &R::turn),
                    req("operation_id", &R::operation_id),
                    req("reason", &R::reason),
                    def("pending_call_ids", &R::pending_call_ids))
TC_OBSERVATION_KIND(Suspended,
                    req("turn", &R::turn),
                    req("reason", &R::reason),
                    def("pending_calls", &R::pending_calls))
TC_OBSERVATION_KIND(Resumed,
                    req("turn", &R::turn),
                    def("approved", &R::approved),
                    def("denied", &R::denied))
TC_OBSERVATION_KIND(ApprovalResolutionFailed,
                    req("turn", &R::turn),
                    req("error", &R::error))
TC_OBSERVATION_KIND(MemoryWritten,
                    req("turn", &R::turn),
                    req("record_id", &R::record_id),
                    req("scope", &R::scope),
                    req("memory_kind", &R::memory_kind),
                    req("name", &R::name),
                    req("size_bytes", &R::size_bytes))
TC_OBSERVATION_KIND(MemoryValidationFailed,
                    req("turn", &R::turn),
                    req("record_id", &R::record_id),
                    req("error", &R::error))
TC_OBSERVATION_KIND(MemoryWriteFailed,
                    req("turn", &R::turn),
                    req("record_id", &R::record_id),
                    req("error", &R::error))
TC_OBSERVATION_KIND(MemoryQueried,
                    req("turn", &R::turn),
                    req("scope", &R::scope),
                    req("query", &R::query),
                    tc::obs::usize_field("requested_k", &R::requested_k),
                    req("requires_async_response", &R::requires_async_response))
TC_OBSERVATION_KIND(MemoryQueryFailed,
                    req("turn", &R::turn),
                    req("scope", &R::scope),
                    req("query", &R::query),
                    req("error", &R::error))
TC_OBSERVATION_KIND(MemoryRecalled,
                    req("turn", &R::turn),
                    req("scope", &R::scope),
                    req("recalls", &R::recalls))
TC_OBSERVATION_KIND(PromotionSuggested,
                    req("turn", &R::turn),
                    req("record_id", &R::record_id),
                    req("recall_count", &R::recall_count))
TC_OBSERVATION_KIND(PageOutArchived,
                    req("turn", &R::turn),
                    req("action", &R::action),
                    opt("summary", &R::summary).always().element_required(),
                    req("tier", &R::tier),
                    req("message_count", &R::message_count),
                    opt("archive_ref", &R::archive_ref))
TC_OBSERVATION_KIND(PageOutArchiveFailed,
                    req("turn", &R::turn),
                    req("action", &R::action),
                    req("tier", &R::tier),
                    req("message_count", &R::message_count),
                    req("error", &R::error))
TC_OBSERVATION_KIND(PayloadResidencyChanged,
                    req("turn", &R::turn),
                    req("handle_id", &R::handle_id),
                    opt("from", &R::from),
                    req("to", &R::to),
                    opt("payload_ref", &R::payload_ref),
                    req("original_size", &R::original_size))
TC_OBSERVATION_KIND(PayloadLoadFailed,
                    req("turn", &R::turn),
                    req("handle_id", &R::handle_id),
                    req("error", &R::error))
TC_OBSERVATION_KIND(StepPublishedEffects,
                    req("effects", &R::effects))
TC_OBSERVATION_KIND(EffectWithdrawn,
                    req("turn", &R::turn),
                    req("effect_id", &R::effect_id),
                    req("effect_kind", &R::effect_kind),
                    req("reason", &R::reason))

}  // namespace tc::json

#undef TC_OBSERVATION_KIND
