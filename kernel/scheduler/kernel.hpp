// The semantic kernel: the in-memory decision state of one operation, built at genesis from
// the resolved configuration and handed to every scheduler operation. Holds the context
// manager, the root's loop limits and run spec, the task table, the signal queue, the
// workflow run, the governance pipeline, the step outbox, the pending hand-offs between a
// provider turn and its tool results, and the transition counters and flags. Also the
// records that pass between the scheduler's operations: KernelEvent, KernelToolResult,
// SyscallAcknowledgement and EffectRequest.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "context/manager.hpp"
#include "context/renderer.hpp"
#include "runtime/kernel/wire/config/types.hpp"
#include "scheduler/capabilities/table.hpp"
#include "scheduler/entropy_state.hpp"
#include "runtime/kernel/wire/effect/spawn.hpp"
#include "runtime/kernel/wire/effect/terminal.hpp"
#include "runtime/kernel/wire/input/syscall_request.hpp"
#include "runtime/kernel/wire/observation/payload.hpp"
#include "scheduler/governance/pipeline.hpp"
#include "scheduler/member_records.hpp"
#include "scheduler/graph/task_graph.hpp"
#include "scheduler/kernel_plain.hpp"
#include "scheduler/signals/queue.hpp"
#include "scheduler/tcb.hpp"
#include "types/agent.hpp"
#include "types/core_message.hpp"
#include "types/durable_content.hpp"
#include "types/message.hpp"
#include "util/compared_members.hpp"
#include "util/member_table.hpp"
#include "util/variant_members.hpp"

namespace tc::obs {
// Defined in observation.hpp; the kernel only keeps a list of them (an outbox), and a unit
// that fills or reads it includes that header.
struct KernelObservation;
}  // namespace tc::obs

namespace tc::sched {

// ---- records passed between the scheduler's operations ----

// The in-memory result of one tool call.
struct KernelToolResult {
  Content content;
  std::optional<DurableContent> durable_content;
  wire::CallId call_id;
  bool is_error = false;
  std::optional<std::string> failure_class;
  friend bool operator==(const KernelToolResult&, const KernelToolResult&) = default;
};
// Every member of KernelToolResult in declaration order, with where a held tool result
// keeps it (util/member_table.hpp; kernel.cpp checks it). The kernel holds only its own
// plain-text answers.
#define TC_KERNEL_TOOL_RESULT_MEMBERS(X)                                                      \
  X(content, kept("scheduler.held_tool_results.text"))                                        \
  X(durable_content, not_persisted("always empty in a held result: the kernel's answers are plain text")) \
  X(call_id, kept("scheduler.held_tool_results.call_id"))                                     \
  X(is_error, kept("scheduler.held_tool_results.is_error"))                                   \
  X(failure_class, kept("scheduler.held_tool_results.failure_class"))

// What a syscall answered to one tool call of the current provider turn.
struct SyscallAcknowledgement {
  wire::CallId call_id;
  std::string text;
  bool is_error = false;
  friend bool operator==(const SyscallAcknowledgement&, const SyscallAcknowledgement&) = default;
};

struct ProviderTurnEvent {
  ProviderMessage message;
  friend bool operator==(const ProviderTurnEvent&, const ProviderTurnEvent&) = default;
};
struct ToolResultsEvent {
  std::vector<KernelToolResult> results;
  friend bool operator==(const ToolResultsEvent&, const ToolResultsEvent&) = default;
};
struct MilestoneVerdictEvent {
  std::string phase_id;
  bool passed = false;
  std::string reason;
  friend bool operator==(const MilestoneVerdictEvent&, const MilestoneVerdictEvent&) = default;
};
struct ChildCompletedEvent {
  std::string task_id;
  std::string attempt_id;
  LoopResult result;
  std::vector<input::SyscallRequest> parent_requests;
  std::optional<std::string> error;  // the end's error text, told to the model with a failure
  friend bool operator==(const ChildCompletedEvent&, const ChildCompletedEvent&) = default;
};

// The transition's input. Tagged: provider_turn, tool_results, milestone_verdict,
// child_completed.
struct KernelEvent : std::variant<ProviderTurnEvent, ToolResultsEvent, MilestoneVerdictEvent, ChildCompletedEvent> {
  using variant::variant;
  TC_VARIANT_MEMBERS(KernelEvent);
};

// ---- effect requests ----

struct OfferedTool {
  std::string name;
  std::string description;
  json::Json parameters;
  friend bool operator==(const OfferedTool&, const OfferedTool&) = default;
};
struct ApprovalItem {
  std::string call_id;
  std::string tool_name;
  std::string reason;
  json::Json arguments;
  friend bool operator==(const ApprovalItem&, const ApprovalItem&) = default;
};

struct CallProviderRequest {
  context::RenderedPrompt context;
  std::vector<OfferedTool> tools;
  friend bool operator==(const CallProviderRequest&, const CallProviderRequest&) = default;
};
struct ExecuteToolsRequest {
  std::vector<ToolCall> calls;
  friend bool operator==(const ExecuteToolsRequest&, const ExecuteToolsRequest&) = default;
};
struct RequestApprovalRequest {
  std::vector<ApprovalItem> requests;
  friend bool operator==(const RequestApprovalRequest&, const RequestApprovalRequest&) = default;
};
struct PreemptTasksRequest {
  std::vector<std::string> task_ids;
  std::string reason;
  friend bool operator==(const PreemptTasksRequest&, const PreemptTasksRequest&) = default;
};
// Memory requests are never read by the state machine: it refuses them.
struct PersistMemoryRequest {
  json::Json request;
  friend bool operator==(const PersistMemoryRequest&, const PersistMemoryRequest&) = default;
};
struct QueryMemoryRequest {
  json::Json request;
  friend bool operator==(const QueryMemoryRequest&, const QueryMemoryRequest&) = default;
};
// History archived by a compaction, waiting to reach the host's durable storage.
struct PageOutRecord {
  std::vector<CoreMessage> messages;
  std::string tier;  // "semantic" or "durable"
  std::optional<std::string> summary;
  std::uint32_t turn = 0;
  context::CompactionAction action = context::CompactionAction::None;
  friend bool operator==(const PageOutRecord&, const PageOutRecord&) = default;
};
// Every member of PageOutRecord in declaration order, with the key of the page-out record
// (scheduler.active_host_effect, or one of scheduler.deferred_host_effects) that keeps it
// (util/member_table.hpp; kernel.cpp checks it).
#define TC_PAGE_OUT_RECORD_MEMBERS(X)                                                         \
  X(messages, kept("scheduler.active_host_effect.messages")) /* as archived messages */       \
  X(tier, kept("scheduler.active_host_effect.tier"))                                          \
  X(summary, kept("scheduler.active_host_effect.summary"))                                    \
  X(turn, kept("scheduler.active_host_effect.turn"))                                          \
  X(action, kept("scheduler.active_host_effect.action"))

// A copy of the active page-out record of the deferred host effects.
struct ArchivePageOutRequest {
  PageOutRecord page_out;
  friend bool operator==(const ArchivePageOutRequest&, const ArchivePageOutRequest&) = default;
};
struct TerminalRequest {
  LoopResult result;
  friend bool operator==(const TerminalRequest&, const TerminalRequest&) = default;
};
struct EvaluateMilestoneRequest {
  std::string phase_id;
  friend bool operator==(const EvaluateMilestoneRequest&, const EvaluateMilestoneRequest&) = default;
};
struct AwaitingResumeRequest {
  friend bool operator==(const AwaitingResumeRequest&, const AwaitingResumeRequest&) = default;
};

// One host effect (or the end of the operation) asked of the scheduler state machine.
struct EffectRequest
    : std::variant<CallProviderRequest, ExecuteToolsRequest, RequestApprovalRequest, SpawnTasksRequest,
                   PreemptTasksRequest, PersistMemoryRequest, QueryMemoryRequest, ArchivePageOutRequest,
                   TerminalRequest, EvaluateMilestoneRequest, AwaitingResumeRequest> {
  using variant::variant;
  TC_VARIANT_MEMBERS(EffectRequest);
};
inline constexpr std::array<std::string_view, 11> kEffectRequestNames = {
    "call_provider", "execute_tools",    "request_approval", "spawn_tasks",        "preempt_tasks",  "persist_memory",
    "query_memory",  "archive_page_out", "terminal",         "evaluate_milestone", "awaiting_resume"};
// The wire name of a request's variant, used in messages.
std::string_view effect_request_name(const EffectRequest& request);

// An effect the journal holds pending while a step runs, as the step sees it, and why the
// step withdraws it, once it does.
struct PendingEffectRef {
  std::string effect_id;
  HostEffectKind kind = HostEffectKind::CallProvider;
  std::optional<std::string> withdrawn;  // the reason
  bool published_by_step = false;        // the step itself published it: it cannot withdraw it
  friend bool operator==(const PendingEffectRef&, const PendingEffectRef&) = default;
};

// ---- the kernel ----


struct RepeatFuse {
  bool enabled = true;
  std::uint32_t deny_after = 5;
  std::uint32_t terminate_after = 8;
  friend bool operator==(const RepeatFuse&, const RepeatFuse&) = default;
};

struct EntropyWatchSettings {
  bool enabled = false;
  double threshold = 0;
  double hysteresis = 0;
  std::uint32_t cooldown_turns = 0;
  bool notify_model = false;
  friend bool operator==(const EntropyWatchSettings&, const EntropyWatchSettings&) = default;
};

// Why the root is suspended: awaiting the named children of a workflow batch. (A root
// awaiting the user's approval of parked calls holds no suspension: readers treat that
// kind as none, so the kernel no longer sets it.)
enum class RootSuspensionKind : std::uint8_t { AwaitingChildren, AwaitingApproval };
struct RootSuspension {
  RootSuspensionKind kind = RootSuspensionKind::AwaitingChildren;
  std::vector<std::string> awaiting;  // task names, for awaiting children
  bool awaits_children() const { return kind == RootSuspensionKind::AwaitingChildren; }
  friend bool operator==(const RootSuspension&, const RootSuspension&) = default;
};
// Every member of RootSuspension in declaration order, with where the root suspension
// record keeps it (util/member_table.hpp; kernel.cpp checks it).
#define TC_ROOT_SUSPENSION_MEMBERS(X)                                                         \
  X(kind, kept("scheduler.root_suspension.kind"))                                             \
  X(awaiting, kept("scheduler.root_suspension.awaiting"))

// The state at the start of the last provider call. The task state is never changed once
// taken, so copies of the kernel (the restore point's) share it.
struct RollbackCheckpoint {
  std::size_t history_len = 0;
  std::size_t prompt_len = 0;
  SharedValue<context::TaskState> task_state;  // never null
  friend bool operator==(const RollbackCheckpoint&, const RollbackCheckpoint&) = default;
};
// Every member of RollbackCheckpoint in declaration order, with where the rollback record
// keeps it (util/member_table.hpp; kernel.cpp checks it).
#define TC_ROLLBACK_CHECKPOINT_MEMBERS(X)                                                     \
  X(history_len, kept("scheduler.rollback_checkpoint.history_len"))                           \
  X(prompt_len, kept("scheduler.rollback_checkpoint.prompt_len"))                             \
  X(task_state, kept("scheduler.rollback_checkpoint.task_state"))

// The verification contract the root works through, phase by phase.
struct MilestoneTracker {
  MilestonePlainState plain;  // the contract's id
  std::vector<RuntimePhase> phases;
  std::size_t position = 0;       // the current phase; past the end once all passed
  std::uint64_t blocked_count = 0;  // blocked verdicts since the last advance
  friend bool operator==(const MilestoneTracker&, const MilestoneTracker&) = default;
};
// Every member of MilestoneTracker in declaration order, with where the milestone record
// keeps it (util/member_table.hpp; kernel.cpp checks it).
#define TC_MILESTONE_TRACKER_MEMBERS(X)                                                       \
  X(plain, kept("scheduler.milestone")) /* MilestonePlainState's members under their own keys */ \
  X(phases, not_persisted("rebuilt from the live configuration's contract of that id"))       \
  X(position, kept("scheduler.milestone.phase_id")) /* the phase's id; none when complete */  \
  X(blocked_count, kept("scheduler.milestone.blocked_count"))

inline constexpr std::uint8_t kMaxOutputResumes = 3;
inline constexpr std::uint8_t kMaxOverflowRecoveries = 2;
inline constexpr std::uint32_t kRootMailboxCapacity = 64;

struct SemanticKernel {
  // Special members and the memberwise == are compiled once, in kernel.cpp: every unit that
  // holds a kernel would otherwise instantiate the destructors, copies and comparisons of all
  // its containers.
  TC_RECORD_MEMBERS(SemanticKernel);

  context::ContextManager context;
  LoopPolicy loop_policy;
  TaskTable tasks;
  SignalQueue signals = new_signal_queue(0, std::nullopt, false);
  std::optional<WorkflowRun> workflow;
  std::optional<RootSuspension> root_suspension;
  // The last workflow batch handed out as spawn_tasks, until its launch outcome arrives.
  std::optional<SpawnTasksRequest> pending_workflow_batch;
  bool root_is_workflow = false;       // the workflow is the operation's root entry
  SchedulingWeights scheduler_weights = kDefaultWeights;  // from the scheduler policy
  std::optional<gov::GovernancePipeline> governance;
  CapabilityTable capabilities;  // the runtime capabilities, in mount order
  std::vector<ToolSchema> tool_catalog;          // the configuration's, catalogue order
  std::set<std::string> stable_core_tool_ids;    // always exposed to the model

  // What admission reads and keeps.
  config::ResourceQuota resource_quota;
  std::optional<config::BudgetGrant> budget_grant;
  std::vector<std::uint64_t> memory_write_times;  // admitted memory writes, oldest first
  std::optional<BudgetGrant> pending_budget_grant;  // of the spawn admitted last, until its launch
  std::vector<obs::KernelObservation> outbox;
  // The time of the input being applied: every step sets it before anything reads it, so it
  // is not part of the state between steps.
  NotCompared<std::optional<std::uint64_t>> observed_at_ms;
  // The operation's other pending effects (the one the step answers left out), set by every
  // step before anything reads it, like the time; a withdrawal marks its effect, and the
  // planned step reports it (effect_withdrawn, after the outbox's observations).
  NotCompared<std::vector<PendingEffectRef>> pending_effects;
  // The syscalls of a model turn are running: a workflow that ends now hands control back to
  // that turn, which goes on by itself once they are done. False between steps.
  NotCompared<bool> turn_syscalls_running;

  std::vector<KernelToolResult> held_tool_results;
  std::optional<std::vector<SyscallAcknowledgement>> syscall_acknowledgements;
  bool syscall_wait = false;
  std::map<std::string, std::uint32_t> measured_result_tokens;
  std::optional<RollbackCheckpoint> rollback_checkpoint;

  // Deferred host effects: page-outs waiting for publication, the one in flight and the
  // request held back meanwhile (present only while a page-out is active).
  std::deque<PageOutRecord> deferred_host_effects;
  std::optional<PageOutRecord> active_host_effect;
  std::optional<EffectRequest> host_effect_continuation;
  std::optional<MilestoneTracker> milestones;
  std::vector<std::string> advertised_tool_names;
  std::optional<PendingInterrupt> pending_interrupt;
  std::map<std::string, PendingProviderCallState> provider_calls;  // by effect id
  std::map<std::string, std::string> attempts;                     // task id -> attempt id
  // Task names whose blocks were released, with the launch attempts those blocks used: a
  // later block of the same name launches with the attempts after them.
  std::map<std::string, std::uint32_t> retired_attempts;
  // Finished children released when a later workflow took their names; they still count
  // toward the operation's total of spawned sub-agents.
  std::uint32_t released_children = 0;

  // Transition counters and flags, at their genesis values.
  std::uint8_t max_output_resumes = kMaxOutputResumes;
  std::uint8_t max_overflow_recoveries = kMaxOverflowRecoveries;
  bool criteria_gate_enabled = true;
  RepeatFuse repeat_fuse;
  EntropyWatchSettings entropy_watch;
  KernelPlainState plain;
};

// Every member of SemanticKernel in declaration order, with the logical-state member that
// keeps it or why a restore needs none (util/member_table.hpp; kernel.cpp checks it against
// the struct). A member added to the kernel is added here too, or kernel.cpp fails to compile.
#define TC_SEMANTIC_KERNEL_MEMBERS(X)                                                                      \
  X(context, kept("context_vm"))                                                                           \
  X(loop_policy, not_persisted("rebuilt from transition.resolved_config's execution policy"))              \
  X(tasks, kept("scheduler.tasks")) /* with its channels and objects */                                    \
  X(signals, kept("scheduler.queued_signals")) /* with signal_dedupe_keys */                               \
  X(workflow, kept("scheduler.workflow"))                                                                  \
  X(root_suspension, kept("scheduler.root_suspension")) /* when not the derived one */                     \
  X(pending_workflow_batch, kept("scheduler.workflow_batch")) /* when not the derived one */               \
  X(root_is_workflow, not_persisted("recomputed from transition.root_kind"))                               \
  X(scheduler_weights, not_persisted("rebuilt from transition.resolved_config's scheduler policy"))        \
  X(governance, kept("syscall.governance")) /* clock and windows; policies from the live one */            \
  X(capabilities, kept("scheduler.mounted_capabilities")) /* when not the genesis table */                 \
  X(tool_catalog, not_persisted("rebuilt from transition.resolved_config"))                                \
  X(stable_core_tool_ids, not_persisted("rebuilt from transition.resolved_config's feature policy"))       \
  X(resource_quota, not_persisted("rebuilt from the configuration in force, syscall.live_config"))         \
  X(budget_grant, not_persisted("rebuilt from transition.resolved_config"))                                \
  X(memory_write_times, kept("syscall.memory_write_window_ms"))                                            \
  X(pending_budget_grant, not_persisted("empty between steps: the step that admits a spawn attaches it"))  \
  X(outbox, not_persisted("empty between steps: every planned step takes it whole"))                       \
  X(observed_at_ms, not_persisted("set by every step before anything reads it; never compared"))           \
  X(pending_effects, not_persisted("set by every step from the journal's pending effects; never compared")) \
  X(turn_syscalls_running, not_persisted("false between steps: set around one turn's syscalls"))            \
  X(held_tool_results, kept("scheduler.held_tool_results"))                                                \
  X(syscall_acknowledgements, not_persisted("empty between steps: set and taken by one provider turn"))    \
  X(syscall_wait, not_persisted("false between steps: set and taken by one provider turn"))                \
  X(measured_result_tokens, not_persisted("empty between steps: filled and cleared around one event"))     \
  X(rollback_checkpoint, kept("scheduler.rollback_checkpoint"))                                            \
  X(deferred_host_effects, kept("scheduler.deferred_host_effects"))                                        \
  X(active_host_effect, kept("scheduler.active_host_effect"))                                              \
  X(host_effect_continuation, kept("scheduler.host_effect_continuation"))                                  \
  X(milestones, kept("scheduler.milestone")) /* phases from the live contract */                           \
  X(advertised_tool_names, kept("scheduler.advertised_tool_ids"))                                          \
  X(pending_interrupt, kept("scheduler.pending_interrupt")) /* when not the derived one */                 \
  X(provider_calls, kept("syscall.provider_calls"))                                                        \
  X(attempts, kept("scheduler.attempts"))                                                                  \
  X(retired_attempts, kept("scheduler.retired_tasks"))                                                     \
  X(released_children, kept("scheduler.subagents_spawned")) /* less the children in the table */           \
  X(max_output_resumes, not_persisted("the fixed bound kMaxOutputResumes"))                                \
  X(max_overflow_recoveries, not_persisted("the fixed bound kMaxOverflowRecoveries"))                      \
  X(criteria_gate_enabled, not_persisted("rebuilt from transition.resolved_config's execution policy"))    \
  X(repeat_fuse, not_persisted("rebuilt from transition.resolved_config's execution policy"))              \
  X(entropy_watch, not_persisted("rebuilt from transition.resolved_config's execution policy"))            \
  X(plain, kept("scheduler")) /* each member of KernelPlainState under its own key */

// The kernel of a new operation: counters at genesis, the root "root" ready under the
// execution policy's limits (its wall-clock limit is wall_budget_ms), the live policies
// installed by build_governance_pipeline, and a fresh context manager over the given token
// counter. With the root's run spec, also the run spec and the milestone tracker of its
// contract. An operation's own genesis gives every kernel its own counter (the driver's
// build_genesis_kernel); tests may share the process-wide one.
SemanticKernel build_genesis_kernel(const config::ResolvedOperationConfig& config,
                                    std::shared_ptr<const context::TokenCounting> counter,
                                    const std::optional<LogicalAgentSpec>& root_spec = std::nullopt);
// Whether installing the live policies replaces the signal queue (pending signals and the
// de-duplication window are then dropped) or keeps the one the kernel holds.
enum class SignalQueueInstall : std::uint8_t { Rebuild, Keep };

// Installs the policies the kernel holds in its own form from the whole configuration in
// force: the resource quota (only when the configuration sets one of its members), the
// governance pipeline (a new one with empty call windows and clock 0, or none when the
// policy says nothing, which removes an installed one) and, with Rebuild, a new empty
// signal queue from the signal policy. The recovery bounds are the kernel's fixed ones.
void build_governance_pipeline(SemanticKernel& kernel, const config::ResolvedOperationConfig& config,
                               SignalQueueInstall queue = SignalQueueInstall::Rebuild);

// The run spec of an agent spec, member by member. Role, isolation and context inheritance
// stay as given (absent stays absent, so the logical state projects back unchanged); whoever
// needs a role or an isolation reads an absent one as custom or shared. Checks nothing.
RunSpec build_agent_run_spec(const LogicalAgentSpec& spec);
// Sets the root's run spec and installs the tracker of the contract it names (none when it
// names none or the configuration does not declare it).
void install_root_run_spec(SemanticKernel& kernel, const config::ResolvedOperationConfig& config,
                           const LogicalAgentSpec& spec);
// The root's loop limits from the execution policy.
LoopPolicy loop_policy_from(const config::ResolvedExecutionPolicy& policy);

void push_kernel_observation(std::vector<obs::KernelObservation>& outbox, obs::KernelObservation observation);
// Records a tool-role message answering the call (a tool_result part carrying the text, the
// call id and the error flag) in the history with its estimated tokens.
void append_tool_result_message(SemanticKernel& kernel, const std::string& call_id, std::string text, bool is_error);
// Records a user message the kernel writes itself (an injected body or recall, a start
// prompt): its token count is the counter's count of the text, at least 1; returns it.
std::uint32_t append_user_message(SemanticKernel& kernel, std::string text);
// The notice a refused control request leaves for the model: "Action `{operation}` was not
// allowed ({reason}). Please choose a different approach."
std::string control_rejection_notice(std::string_view operation, std::string_view reason);
// A refused control request told to the model: queues "Action `{operation}` was not allowed
// ({reason}). Please choose a different approach." (one generation step) and records
// control_request_rejected. Does nothing without a kernel (before genesis).
void record_control_rejection(SemanticKernel* kernel, std::string reason, std::optional<std::string> subject,
                              std::string operation);
// Tells the model that a memory search whose records it was promised brings none: queues
// "[MEMORY] The memory search {what}: no records were added." for its next call.
void tell_memory_search_lost(SemanticKernel& kernel, std::string_view what);
// Pushes local_runnable_trace {turn, the ready tasks' runnables by task id}; nothing when
// no task is runnable.
void record_local_runnable_trace(SemanticKernel& kernel);
// The attempt a new block of the task launches with: 1, or the one after the attempts that
// released blocks of the same name used.
std::uint32_t first_launch_attempt(const SemanticKernel& kernel, const std::string& task_id);
// Records the attempts a block about to be released used (its first launch and each
// relaunch), so that a later block of the same name launches after them.
void retire_task_attempts(SemanticKernel& kernel, const TaskControlBlock& block);
// Empties the context manager's knowledge sweeps into knowledge_swept observations, in order.
void report_knowledge_sweeps(SemanticKernel& kernel);

// Whether the root is suspended on children of a workflow batch that have not all ended.
bool root_awaits_children(const SemanticKernel& kernel);
// Whether the root's workflow has not ended: tasks running or being launched, a launch
// answer outstanding (nodes may wait for the next batch), or, for an agent, its run still in
// the kernel (a preemption answer outstanding included). A dynamic root's idle run, open for
// appends, has nothing in flight.
bool workflow_in_flight(const SemanticKernel& kernel);
// An effect the step itself published before the rest of it runs (a syscall's): the rest
// of the step sees it pending.
void note_published_effect(SemanticKernel& kernel, std::string effect_id, HostEffectKind kind);
// The kinds of effect the agent loop itself waits on: a model call, tools, an approval,
// memory, a payload, a milestone verdict. (An archive is the kernel's own: the loop holds
// back only the request that met a new page-out, and goes on beside one in flight.)
bool is_agent_loop_effect(HostEffectKind kind);
// Whether the agent loop waits: on an effect of its own kinds that the host has not
// answered, on a workflow it started that has not ended (workflow_in_flight), or on an
// archive that holds back its next request. The one rule of waiting: while it holds, no
// model call and no tool execution is published, a signal finds the root busy, and an
// approval's answer only records the decisions; the answer that ends the last wait goes on.
bool agent_loop_waits(const SemanticKernel& kernel);
// Whether a preempt_tasks effect is pending (not withdrawn) as the step sees it.
bool preemption_pending(const SemanticKernel& kernel);
// Withdraws the pending effect of that kind, if one is pending: the step reports it
// (effect_withdrawn with its id, kind and the reason), and the journal no longer holds it
// once the step commits. False when none was pending.
bool withdraw_pending_effect(SemanticKernel& kernel, HostEffectKind kind, std::string reason);

}  // namespace tc::sched
