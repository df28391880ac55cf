// The scheduler member of the logical state: run spec and advertised tools, counters, the
// task control blocks with their current attempts, the workflow graph, the signal queue and
// its de-duplication keys, the milestone, the entropy watch, and the local channels and
// objects, the transition's counters, flags and hand-offs between steps (held answers and a
// pace decision among them), and a compaction's
// page-out with the request it holds back, and the workflow hand-offs a restore cannot
// derive. Channels, objects, the transition members, the page-out and the hand-offs are
// left out at their defaults; every other key is always written.
//
// The entropy watch, the mailbox, channels and objects are the scheduler's own records,
// declared once for both the kernel's state and this form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/member_readers.hpp"
#include "json/record.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/state/context_vm.hpp"
#include "runtime/kernel/wire/state/page_out.hpp"
#include "scheduler/capabilities/table.hpp"
#include "scheduler/entropy_state.hpp"
#include "scheduler/kernel_plain.hpp"
#include "scheduler/ipc/types.hpp"
#include "scheduler/member_records.hpp"
#include "scheduler/tcb.hpp"
#include "scheduler/tcb_records.hpp"
#include "types/agent.hpp"
#include "types/capability.hpp"
#include "types/core_message.hpp"
#include "types/message.hpp"
#include "util/special_members.hpp"

namespace tc::state {

using sched::EntropyState;
using sched::EntropyTurnState;
using sched::LocalChannelState;
using sched::Mailbox;
using sched::ObjectDescriptor;

// One task control block: the members that change form, and those kept as the block holds
// them (flattened).
struct TaskControlState {
  wire::TaskId task_id;
  std::optional<wire::TaskId> parent_task_id;  // null for the root
  std::string lifecycle;                       // pending_launch ... done
  std::optional<std::string> termination;      // a LoopTermination word when done
  std::optional<sched::TaskWaitSetState> wait_set;    // left out when none
  std::vector<std::string> capability_ids;     // sorted
  std::optional<sched::ChildProcessState> process;
  sched::TaskPlainState plain;
  TC_RECORD_MEMBERS(TaskControlState);
};

// The state at the start of the last provider call, which an overflow recovery rolls back to.
struct RollbackCheckpointState {
  std::uint64_t history_len = 0;
  std::uint64_t prompt_len = 0;
  context::TaskState task_state;
  friend bool operator==(const RollbackCheckpointState&, const RollbackCheckpointState&) = default;
};

// The calls parked for the user's approval, as the kernel holds them.
using GatedCallState = sched::GatedCall;
using PendingApprovalState = sched::PendingApproval;

// The last workflow launch batch handed out, until its launch outcome arrives, as the kernel
// holds it: the spawns in launch order and the budget status they went out with. No spawns:
// no batch.
using WorkflowBatchState = sched::SpawnTasksRequest;

// A preemption the kernel waits for, where it is not the one the pending preempt_tasks
// effect names: the agents and the reason, or none.
using InterruptState = sched::PendingInterrupt;
struct HeldInterruptState {
  std::optional<InterruptState> interrupt;
  friend bool operator==(const HeldInterruptState&, const HeldInterruptState&) = default;
};

// The kernel's own answer to a call of the current batch (denied, or not in the toolset),
// held until the host's results for the rest of the batch arrive.
struct HeldToolResultState {
  wire::CallId call_id;
  std::string text;
  bool is_error = false;
  std::optional<std::string> failure_class;  // left out when absent
  friend bool operator==(const HeldToolResultState&, const HeldToolResultState&) = default;
};

// The members the kernel holds as they are (the run spec, counters, the entropy watch, the
// transition's flags and hand-offs between steps) are its KernelPlainState, flattened; the
// transition's are left out at their genesis values, so a state that never moved them keeps
// its bytes.
struct SchedulerState {
  sched::KernelPlainState plain;
  std::optional<std::vector<std::string>> advertised_tool_ids;
  std::uint32_t subagents_spawned = 0;
  std::vector<TaskControlState> tasks;
  std::vector<sched::TaskAttemptState> attempts;
  std::optional<sched::WorkflowGraphState> workflow;
  std::vector<sched::QueuedSignalState> queued_signals;
  std::vector<std::string> signal_dedupe_keys;
  std::optional<sched::MilestoneState> milestone;
  std::vector<LocalChannelState> channels;  // left out when empty
  std::vector<ObjectDescriptor> objects;    // left out when empty
  std::optional<RollbackCheckpointState> rollback_checkpoint;
  std::vector<HeldToolResultState> held_tool_results;
  // A compaction's page-out in flight, those queued behind it, and the request held back
  // until they are done.
  std::optional<PageOutState> active_host_effect;
  std::vector<PageOutState> deferred_host_effects;
  std::optional<HeldRequestState> host_effect_continuation;
  // The workflow hand-offs, each written only where it differs from what a restore derives
  // from the members above (the node states, the task table and the pending effects): the
  // pending launch batch, the root's suspension, the driver's record of the last workflow,
  // and the preemption the kernel waits for. Released task names with their launch attempts
  // are left out when there are none.
  std::optional<state::WorkflowBatchState> workflow_batch;
  std::optional<sched::RootSuspensionState> root_suspension;
  std::optional<sched::AuthoredWorkflowState> authored_workflow;
  std::optional<state::HeldInterruptState> pending_interrupt;
  std::vector<sched::RetiredTaskState> retired_tasks;
  // The kernel's capability table, written only where it differs from the one genesis
  // mounts (a host patch or a milestone mounted or unmounted entries since).
  std::optional<std::vector<sched::MountedCapability>> mounted_capabilities;
  TC_RECORD_MEMBERS(SchedulerState);
};

json::Json write_scheduler_state(const SchedulerState& state);
json::Read<SchedulerState> read_scheduler_state(const json::Json& value);
json::Read<std::vector<TaskControlState>> read_task_control_state(const json::Json& value);
json::Read<EntropyState> read_entropy_state(const json::Json& value);
json::Read<std::vector<EntropyTurnState>> read_entropy_window(const json::Json& value);
json::Read<std::vector<LocalChannelState>> read_local_channels(const json::Json& value);
json::Read<std::vector<ObjectDescriptor>> read_object_descriptors(const json::Json& value);

// Member writers, each inserting its key into the scheduler object under construction.
void write_workflow_graph(json::Json& obj, const std::optional<sched::WorkflowGraphState>& workflow);
void write_queued_signals(json::Json& obj, const std::vector<sched::QueuedSignalState>& signals);
void write_milestone(json::Json& obj, const std::optional<sched::MilestoneState>& milestone);
void write_entropy(json::Json& obj, const EntropyState& entropy);
void write_local_channels(json::Json& obj, const std::vector<LocalChannelState>& channels);
void write_local_objects(json::Json& obj, const std::vector<ObjectDescriptor>& objects);

// Emission rules.
bool is_zero_u64(const std::uint64_t& n);
using sched::is_zero_u32;
using sched::is_zero_u8;
bool is_null_json(const json::Json& value);

}  // namespace tc::state

namespace tc::json {

template <>
struct RecordSpec<tc::sched::EntropyTurnState> {
  using R = tc::sched::EntropyTurnState;
  static constexpr std::string_view name = "EntropyTurnState";
  static constexpr auto fields =
      Fields{req("errored_results", &R::errored_results), req("total_results", &R::total_results), req("rollbacks", &R::rollbacks)};
};
template <>
struct RecordSpec<tc::sched::EntropyState> {
  using R = tc::sched::EntropyState;
  static constexpr std::string_view name = "EntropyState";
  static constexpr auto fields =
      Fields{def("window", &R::window)
                 .read_with(&tc::json::read_deque<tc::sched::EntropyTurnState>)
                 .write_with(&tc::json::deque_value<tc::sched::EntropyTurnState>,
                             &tc::json::write_deque<tc::sched::EntropyTurnState>)
                 .always(),
             req("rollbacks_pending", &R::rollbacks_pending), req("disarmed", &R::disarmed),
             opt("last_alert_turn", &R::last_alert_turn).always()};
};
template <>
struct RecordSpec<tc::sched::KernelSkillEntry> {
  using R = tc::sched::KernelSkillEntry;
  static constexpr std::string_view name = "KernelSkillEntry";
  static constexpr auto fields = Fields{req("name", &R::name),
                                        def("description", &R::description),
                                        opt("when_to_use", &R::when_to_use),
                                        def("allowed_tools", &R::allowed_tools),
                                        def("capability_grants", &R::capability_grants),
                                        opt("effort", &R::effort),
                                        def("estimated_tokens", &R::estimated_tokens).omit_when(&tc::state::is_zero_u32)};
};
template <>
struct RecordSpec<tc::sched::MountedCapability> {
  using R = tc::sched::MountedCapability;
  static constexpr std::string_view name = "MountedCapability";
  static constexpr auto fields = Fields{req("kind", &R::kind),
                                        req("id", &R::id),
                                        def("description", &R::description),
                                        opt("tool", &R::tool),
                                        opt("skill", &R::skill),
                                        opt("version", &R::version),
                                        opt("mounted_by", &R::mounted_by),
                                        opt("mount_reason", &R::mount_reason),
                                        opt("lease", &R::lease),
                                        def("data", &R::data).omit_when(&tc::state::is_null_json),
                                        def("flag", &R::flag)};
};
template <>
struct RecordSpec<tc::state::TaskControlState> {
  using R = tc::state::TaskControlState;
  static constexpr std::string_view name = "TaskControlState";
  static constexpr auto fields = Fields{req("task_id", &R::task_id),
                                        opt("parent_task_id", &R::parent_task_id).always(),
                                        req("lifecycle", &R::lifecycle),
                                        flat(&R::plain).only("runnable_cause"),
                                        opt("termination", &R::termination).always(),
                                        opt("wait_set", &R::wait_set),
                                        def("capability_ids", &R::capability_ids).always(),
                                        flat(&R::plain).only("capabilities"),
                                        opt("process", &R::process).always(),
                                        flat(&R::plain).part("supervision", "mailbox")};
};
template <>
struct RecordSpec<tc::state::RollbackCheckpointState> {
  using R = tc::state::RollbackCheckpointState;
  static constexpr std::string_view name = "RollbackCheckpointState";
  static constexpr auto fields =
      Fields{req("history_len", &R::history_len), req("prompt_len", &R::prompt_len), req("task_state", &R::task_state)};
};
template <>
struct RecordSpec<tc::state::WorkflowBatchState> {
  using R = tc::state::WorkflowBatchState;
  static constexpr std::string_view name = "WorkflowBatchState";
  static constexpr auto fields = Fields{def("spawns", &R::spawns).always(), opt("budget", &R::budget)};
};
template <>
struct RecordSpec<tc::state::InterruptState> {
  using R = tc::state::InterruptState;
  static constexpr std::string_view name = "InterruptState";
  static constexpr auto fields = Fields{def("agent_ids", &R::agent_ids).always(), req("text", &R::text)};
};
template <>
struct RecordSpec<tc::state::HeldInterruptState> {
  using R = tc::state::HeldInterruptState;
  static constexpr std::string_view name = "HeldInterruptState";
  static constexpr auto fields = Fields{opt("interrupt", &R::interrupt).always()};
};
template <>
struct RecordSpec<tc::state::GatedCallState> {
  using R = tc::state::GatedCallState;
  static constexpr std::string_view name = "GatedCallState";
  static constexpr auto fields = Fields{req("call_id", &R::call_id), req("reason", &R::reason)};
};
template <>
struct RecordSpec<tc::state::PendingApprovalState> {
  using R = tc::state::PendingApprovalState;
  static constexpr std::string_view name = "PendingApprovalState";
  static constexpr auto fields = Fields{def("calls", &R::calls).always(), def("gated", &R::gated).always()};
};
template <>
struct RecordSpec<tc::state::HeldToolResultState> {
  using R = tc::state::HeldToolResultState;
  static constexpr std::string_view name = "HeldToolResultState";
  static constexpr auto fields = Fields{req("call_id", &R::call_id), req("text", &R::text), req("is_error", &R::is_error),
                                        opt("failure_class", &R::failure_class)};
};
template <>
struct RecordSpec<tc::state::SchedulerState> {
  using R = tc::state::SchedulerState;
  static constexpr std::string_view name = "SchedulerState";
  static constexpr auto fields = Fields{
      flat(&R::plain).only("run_spec"),
      opt("advertised_tool_ids", &R::advertised_tool_ids).always(),
      flat(&R::plain).part("turn", "rounds_completed"),
      req("subagents_spawned", &R::subagents_spawned),
      flat(&R::plain).part("started_at_ms", "wall_budget_ms"),
      def("tasks", &R::tasks).always(),
      def("attempts", &R::attempts).always(),
      opt("workflow", &R::workflow).always(),
      def("queued_signals", &R::queued_signals).always(),
      def("signal_dedupe_keys", &R::signal_dedupe_keys).always(),
      opt("milestone", &R::milestone).always(),
      flat(&R::plain).only("entropy"),
      def("channels", &R::channels),
      def("objects", &R::objects),
      flat(&R::plain).part("prompts_rendered", "pending_approval"),
      opt("rollback_checkpoint", &R::rollback_checkpoint),
      def("held_tool_results", &R::held_tool_results),
      flat(&R::plain).only("pending_pace_decision"),
      opt("active_host_effect", &R::active_host_effect),
      def("deferred_host_effects", &R::deferred_host_effects),
      opt("host_effect_continuation", &R::host_effect_continuation)
          .read_with(&tc::json::as_content<std::optional<tc::state::HeldRequestState>>),
      opt("workflow_batch", &R::workflow_batch),
      opt("root_suspension", &R::root_suspension),
      opt("authored_workflow", &R::authored_workflow),
      opt("pending_interrupt", &R::pending_interrupt),
      def("retired_tasks", &R::retired_tasks),
      opt("mounted_capabilities", &R::mounted_capabilities),
      flat(&R::plain).part("workflow_launch_deferred", "held_turn_messages")};
};

}  // namespace tc::json
