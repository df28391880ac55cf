// Member records of the scheduler state: the provider calls awaiting their results, which
// the kernel holds as they are, and those it holds in other forms: a task's child process
// and wait set, the current attempt of each task, the workflow graph with its node states,
// the queued signals and the verification milestone. Word sets kept as text (lifecycle,
// mode, node kind and status, signal source, type and urgency, agent role, isolation,
// context inheritance) are checked when a kernel is rebuilt, not here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/member_readers.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/input/spec.hpp"
#include "runtime/kernel/wire/observation/payload.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "scheduler/graph/workflow_run.hpp"
#include "scheduler/signals/queue.hpp"
#include "scheduler/tcb_records.hpp"
#include "types/agent.hpp"
#include "types/message.hpp"
#include "util/special_members.hpp"

namespace tc::sched {

// The kernel's members that are also their own checkpoint records.

// A workflow launch batch: the spawns in launch order and the running workflow's budget
// status they go out with (the request the state machine publishes, and the batch the kernel
// keeps until its launch outcome arrives).
struct SpawnTasksRequest {
  std::optional<obs::WorkflowBudgetStatus> budget;  // the running workflow's budget status
  std::vector<obs::WorkflowSpawnInfo> spawns;
  friend bool operator==(const SpawnTasksRequest&, const SpawnTasksRequest&) = default;
};

// A call parked for the user's approval, with the reason it was gated.
struct GatedCall {
  std::string call_id;
  std::string reason;
  friend bool operator==(const GatedCall&, const GatedCall&) = default;
};
// The calls of a batch parked for the user's approval. Also the checkpoint's record of them.
struct PendingApproval {
  std::vector<ToolCall> calls;
  std::vector<GatedCall> gated;
  friend bool operator==(const PendingApproval&, const PendingApproval&) = default;
};

// A preemption the kernel waits for: the agents and the reason. Also the checkpoint's record
// of one (where it is not the one the pending preempt_tasks effect names).
struct PendingInterrupt {
  std::vector<std::string> agent_ids;
  std::string text;
  friend bool operator==(const PendingInterrupt&, const PendingInterrupt&) = default;
};

// A published provider call awaiting its result, with the tools it exposed.
struct PendingProviderCallState {
  wire::EffectId effect_id;
  wire::TaskId task_id;
  std::vector<std::string> exposed_tools;
  friend bool operator==(const PendingProviderCallState&, const PendingProviderCallState&) = default;
};

// A task that runs as a child agent process; `join_result` holds the child's
// `SubAgentResult` document once joined (read within the payload bounds, interpreted only
// by the scheduler restore).
struct ChildProcessState {
  std::string role;
  std::string isolation;
  std::string context_inheritance;
  std::optional<json::Json> join_result;  // written as null when absent
  friend bool operator==(const ChildProcessState&, const ChildProcessState&) = default;
};

struct TaskWaitSetState {
  std::string mode;  // "any" or "all"
  TaskWaitSetPlainState plain;
  std::vector<std::uint32_t> satisfied;  // left out when empty
  friend bool operator==(const TaskWaitSetState&, const TaskWaitSetState&) = default;
};

struct TaskAttemptState {
  wire::TaskId task_id;
  wire::AttemptId attempt_id;
  friend bool operator==(const TaskAttemptState&, const TaskAttemptState&) = default;
};

// A node's result where it is not the join result of its task "wf-node{i}" (a task of an
// earlier workflow of the same name, or a node that ended without one).
struct KeptNodeResultState {
  std::optional<json::Json> result;  // the SubAgentResult document; null for none
  friend bool operator==(const KeptNodeResultState&, const KeptNodeResultState&) = default;
};

struct WorkflowNodeState {
  WorkflowNode authored;  // the node as submitted, flattened (its list and spec always written)
  std::string kind;    // spawn, loop, classify, tournament, reduce
  std::string status;  // pending ... skipped_upstream_failed
  std::optional<KeptNodeResultState> kept_result;  // left out when the task's join result is the node's
  NodePlainState plain;
  friend bool operator==(const WorkflowNodeState&, const WorkflowNodeState&) = default;
};

struct WorkflowGraphState {
  wire::WorkflowId workflow_id;
  std::vector<WorkflowNodeState> nodes;
  friend bool operator==(const WorkflowGraphState&, const WorkflowGraphState&) = default;
};

// Why the root is suspended: "none", "awaiting_children" (the named tasks, in launch order)
// or "awaiting_approval".
struct RootSuspensionState {
  std::string kind;
  std::vector<std::string> awaiting;
  friend bool operator==(const RootSuspensionState&, const RootSuspensionState&) = default;
};

// The driver's record of the workflow it started last: its id, whether it was the root,
// and its declared nodes in submission order.
struct AuthoredWorkflowState {
  std::optional<wire::WorkflowId> workflow_id;
  bool root_workflow = false;
  std::vector<WorkflowNode> nodes;
  TC_COPY_RECORD_MEMBERS(AuthoredWorkflowState);
};

// A task name whose control block was released, with how many launch attempts its blocks
// have used; a new block of that name launches after them.
struct RetiredTaskState {
  wire::TaskId task_id;
  std::uint32_t attempts = 0;
  friend bool operator==(const RetiredTaskState&, const RetiredTaskState&) = default;
};


struct QueuedSignalState {
  wire::SignalId signal_id;
  std::string source;       // cron, gateway, heartbeat, custom
  std::string signal_type;  // event, job, alert
  std::string urgency;      // low, normal, high, critical
  SignalPlainState signal_plain;  // flattened; every member written, the count required
  QueuedSignalPlainState plain;
  friend bool operator==(const QueuedSignalState&, const QueuedSignalState&) = default;
};

// The milestone tracker's members that its checkpoint record keeps as they are, flattened
// into it.
struct MilestonePlainState {
  std::string contract_id;
  friend bool operator==(const MilestonePlainState&, const MilestonePlainState&) = default;
};

struct MilestoneState {
  MilestonePlainState plain;
  std::optional<std::string> phase_id;
  bool complete = false;
  std::uint32_t blocked_count = 0;
  friend bool operator==(const MilestoneState&, const MilestoneState&) = default;
};

// Readers over a parsed JSON value.
json::Read<std::optional<ChildProcessState>> read_child_process_state(const json::Json& value);
json::Read<std::optional<TaskWaitSetState>> read_task_wait_set(const json::Json& value);
json::Read<std::vector<TaskAttemptState>> read_task_attempt_list(const json::Json& value);
json::Read<std::optional<WorkflowGraphState>> read_workflow_graph_state(const json::Json& value);
json::Read<std::vector<QueuedSignalState>> read_queued_signal_list(const json::Json& value);
json::Read<std::optional<MilestoneState>> read_milestone_state(const json::Json& value);

// Element steps of the array forms.
json::Read<std::optional<std::uint32_t>> next_u32_element(json::Source& s);
json::Read<std::optional<std::optional<std::string>>> next_optional_string_element(json::Source& s);
json::Read<std::optional<std::optional<std::uint64_t>>> next_u64_decimal_element(json::Source& s);
json::Read<std::optional<std::vector<std::string>>> next_string_list_element(json::Source& s);

// Member functions of the forms above.
bool is_zero_count(const std::uint64_t& n);
bool is_zero_u32(const std::uint32_t& n);
bool is_zero_u8(const std::uint8_t& n);
Status<json::Error> read_bounded_join_result(json::Source& s, std::optional<json::Json>& out);
Status<json::Error> read_bounded_payload(json::Source& s, json::Json& out);

}  // namespace tc::sched

namespace tc::json {

template <>
struct RecordSpec<tc::sched::PendingProviderCallState> {
  using R = tc::sched::PendingProviderCallState;
  static constexpr std::string_view name = "PendingProviderCallState";
  static constexpr auto fields =
      Fields{req("effect_id", &R::effect_id), req("task_id", &R::task_id), req("exposed_tools", &R::exposed_tools)};
};
template <>
struct RecordSpec<tc::sched::ChildProcessState> {
  using R = tc::sched::ChildProcessState;
  static constexpr std::string_view name = "ChildProcessState";
  static constexpr auto fields =
      Fields{req("role", &R::role), req("isolation", &R::isolation), req("context_inheritance", &R::context_inheritance),
             opt("join_result", &R::join_result).read_with(&tc::sched::read_bounded_join_result).always()};
};
// Flattened into the wait set record (no codec of its own).
template <>
struct RecordSpec<tc::sched::TaskWaitSetPlainState> {
  using R = tc::sched::TaskWaitSetPlainState;
  static constexpr std::string_view name = "TaskWaitSetPlainState";
  static constexpr auto fields = Fields{
      req("conditions", &R::conditions).read_with(&tc::json::as_content<std::vector<tc::sched::TaskWaitCondition>>)};
};
template <>
struct RecordSpec<tc::sched::TaskWaitSetState> {
  using R = tc::sched::TaskWaitSetState;
  static constexpr std::string_view name = "TaskWaitSetState";
  static constexpr auto fields = Fields{req("mode", &R::mode), flat(&R::plain), def("satisfied", &R::satisfied)};
};
template <>
struct RecordSpec<tc::sched::TaskAttemptState> {
  using R = tc::sched::TaskAttemptState;
  static constexpr std::string_view name = "TaskAttemptState";
  static constexpr auto fields = Fields{req("task_id", &R::task_id), req("attempt_id", &R::attempt_id)};
};
template <>
struct RecordSpec<tc::sched::KeptNodeResultState> {
  using R = tc::sched::KeptNodeResultState;
  static constexpr std::string_view name = "KeptNodeResultState";
  static constexpr auto fields =
      Fields{opt("result", &R::result).read_with(&tc::sched::read_bounded_join_result).always()};
};
// Flattened into the node record (no codec of its own).
template <>
struct RecordSpec<tc::sched::NodePlainState> {
  using R = tc::sched::NodePlainState;
  static constexpr std::string_view name = "NodePlainState";
  static constexpr auto fields =
      Fields{opt("active_agent_id", &R::active_agent_id).always(),
             def("iterations_completed", &R::iterations_completed).always(),
             def("ready_age", &R::ready_age)
                 .read_with(&tc::wire::read_u64_decimal_member)
                 .write_with(&tc::wire::u64_decimal_value, &tc::wire::write_u64_decimal)
                 .omit_when(&tc::sched::is_zero_count),
             def("ready_pushes", &R::ready_pushes)
                 .read_with(&tc::wire::read_u64_decimal_member)
                 .write_with(&tc::wire::u64_decimal_value, &tc::wire::write_u64_decimal)
                 .omit_when(&tc::sched::is_zero_count)};
};
// A node as submitted, as its checkpoint record keeps it: the dependencies and the run spec
// written even when empty.
struct WorkflowNodeAsKept {
  using R = tc::WorkflowNode;
  static constexpr auto fields = Fields{req("node_id", &R::node_id), req("task", &R::task),
                                        def("depends_on", &R::depends_on).always(),
                                        opt("run_spec", &R::run_spec).always()};
};
template <>
struct RecordSpec<tc::sched::WorkflowNodeState> {
  using R = tc::sched::WorkflowNodeState;
  static constexpr std::string_view name = "WorkflowNodeState";
  static constexpr auto fields =
      Fields{flat<WorkflowNodeAsKept>(&R::authored),
             req("kind", &R::kind),
             req("status", &R::status),
             flat(&R::plain).part("active_agent_id", "iterations_completed"),
             opt("kept_result", &R::kept_result),
             flat(&R::plain).part("ready_age", "ready_pushes")};
};
template <>
struct RecordSpec<tc::sched::WorkflowGraphState> {
  using R = tc::sched::WorkflowGraphState;
  static constexpr std::string_view name = "WorkflowGraphState";
  static constexpr auto fields = Fields{req("workflow_id", &R::workflow_id), def("nodes", &R::nodes).always()};
};
template <>
struct RecordSpec<tc::sched::RootSuspensionState> {
  using R = tc::sched::RootSuspensionState;
  static constexpr std::string_view name = "RootSuspensionState";
  static constexpr auto fields = Fields{req("kind", &R::kind), def("awaiting", &R::awaiting).always()};
};
template <>
struct RecordSpec<tc::sched::AuthoredWorkflowState> {
  using R = tc::sched::AuthoredWorkflowState;
  static constexpr std::string_view name = "AuthoredWorkflowState";
  static constexpr auto fields = Fields{opt("workflow_id", &R::workflow_id).always(),
                                        def("root_workflow", &R::root_workflow), def("nodes", &R::nodes).always()};
};
template <>
struct RecordSpec<tc::sched::RetiredTaskState> {
  using R = tc::sched::RetiredTaskState;
  static constexpr std::string_view name = "RetiredTaskState";
  static constexpr auto fields = Fields{req("task_id", &R::task_id), req("attempts", &R::attempts)};
};
// A held signal's members as its checkpoint record keeps them: the payload, the keys, the
// deadline and the recipient always written (null for none), the count required, the
// deadline and timestamp as decimal strings.
struct SignalPlainAsQueued {
  using R = tc::SignalPlainState;
  static constexpr auto fields =
      Fields{req("summary", &R::summary),
             def("payload", &R::payload).read_with(&tc::sched::read_bounded_payload).always(),
             opt("dedupe_key", &R::dedupe_key).always(),
             tc::config::fields::opt_u64("deadline_ms", &R::deadline_ms).always(),
             opt("coalesce_key", &R::coalesce_key).always(),
             req("coalesced_count", &R::coalesced_count),
             opt("recipient", &R::recipient).always(),
             tc::config::fields::u64("timestamp_ms", &R::timestamp_ms)};
};
template <>
struct RecordSpec<tc::sched::QueuedSignalPlainState> {
  using R = tc::sched::QueuedSignalPlainState;
  static constexpr std::string_view name = "QueuedSignalPlainState";
  static constexpr auto fields =
      Fields{req("deadline_escalated", &R::deadline_escalated), def("dedupe_keys", &R::dedupe_keys).always()};
};
template <>
struct RecordSpec<tc::sched::QueuedSignalState> {
  using R = tc::sched::QueuedSignalState;
  static constexpr std::string_view name = "QueuedSignalState";
  static constexpr auto fields = Fields{req("signal_id", &R::signal_id), req("source", &R::source),
                                        req("signal_type", &R::signal_type), req("urgency", &R::urgency),
                                        flat<SignalPlainAsQueued>(&R::signal_plain), flat(&R::plain)};
};
// Flattened into the milestone record (no codec of its own).
template <>
struct RecordSpec<tc::sched::MilestonePlainState> {
  using R = tc::sched::MilestonePlainState;
  static constexpr std::string_view name = "MilestonePlainState";
  static constexpr auto fields = Fields{req("contract_id", &R::contract_id)};
};
template <>
struct RecordSpec<tc::sched::MilestoneState> {
  using R = tc::sched::MilestoneState;
  static constexpr std::string_view name = "MilestoneState";
  static constexpr auto fields = Fields{flat(&R::plain), opt("phase_id", &R::phase_id).always(),
                                        req("complete", &R::complete), def("blocked_count", &R::blocked_count).always()};
};

}  // namespace tc::json
