/*
 * Projects the scheduler's live state into its logical SchedulerState record and supplies the
 * derivations that decide which values need keeping. project_scheduler_state converts tasks,
 * attempts, signals, the workflow graph, milestones, page-outs and held tool results. It sorts
 * unordered collections and checks with invariants that internal ids parse and that embedded
 * documents stay within payload bounds. Node results, the root suspension, the workflow batch and
 * the authored workflow are kept only when they differ from what a restore would derive. The
 * exported held_interrupt and held_capabilities apply the same rule to the interrupt and
 * capability table.
 */
#include "runtime/kernel/wire/driver/projection/scheduler_state.hpp"

#include <algorithm>
#include <limits>

#include "runtime/kernel/wire/driver/projection/stored_message.hpp"
#include "runtime/kernel/wire/record/payload_bounds.hpp"
#include "scheduler/workflow_restore.hpp"
#include "scheduler/graph/workflow_run.hpp"
#include "util/invariant.hpp"
#include "util/member_table.hpp"

namespace tc::driver {
namespace {

// Whether a member table's kept(key) names a member of the scheduler section.
constexpr bool names_scheduler_member(MemberHome home) {
  // Persisted members must sit under "scheduler." and name a SchedulerState field, so
  // "scheduler.turn" passes only if SchedulerState has a turn field.
  if (!home.persisted) return true;
  const std::string_view prefix = "scheduler.";
  return home.where.starts_with(prefix) &&
         json::record_has_field<state::SchedulerState>(home.where.substr(prefix.size()));
}

// Whether a block's kept(key) names a member of its task record; "(flattened)" is the plain
// struct, whose every field the record carries.
constexpr bool names_task_member(MemberHome home) {
  if (!home.persisted) return true;
  // For "(flattened)", every field of TaskPlainState must also be a TaskControlState field; one
  // missing name fails the whole check.
  if (home.where != "(flattened)") return json::record_has_field<state::TaskControlState>(home.where);
  for (std::string_view name : json::record_field_names<sched::TaskPlainState>()) {
    if (!json::record_has_field<state::TaskControlState>(name)) return false;
  }
  return true;
}

template <class T>
std::string_view enum_name(const auto& names, T value) {
  // The enum's underlying value indexes the name table directly, so the table must list names in
  // enum order.
  return names[static_cast<std::size_t>(value)];
}

// A task id the scheduler produced must parse; a failure stops with an invariant rather than
// returning an error.
wire::TaskId own_task_id(const std::string& text) {
  auto id = wire::parse_task_id(text);
  TC_INVARIANT(id.ok(), "an internal task id is always a legal branded ref");
  return std::move(id).value();
}

void check_waited_task_id(const std::string& text) {
  TC_INVARIANT(wire::parse_task_id(text).ok(), "an internal task id is a legal branded ref");
}

bool within_payload_bounds(const json::Json& value) { return wire::check_payload_bounds(value, 1).ok(); }

sched::TaskWaitSetState project_wait_set(const sched::TaskWaitSet& wait) {
  // Waited-on ids are only checked, not converted. The conditions are kept as they stand in plain,
  // and the satisfied indices are copied in the set's iteration order.
  for (const sched::TaskWaitCondition& condition : wait.plain.conditions) {
    if (const auto* child = std::get_if<sched::WaitOnChild>(&condition)) check_waited_task_id(child->task_id);
    if (const auto* children = std::get_if<sched::WaitOnChildren>(&condition)) {
      for (const std::string& id : children->task_ids) check_waited_task_id(id);
    }
  }
  return sched::TaskWaitSetState{std::string(wait_mode_name(wait.mode)), wait.plain,
                                 std::vector<std::uint32_t>(wait.satisfied.begin(), wait.satisfied.end())};
}

sched::ChildProcessState project_process(const std::string& task_id, const sched::ChildProcess& process) {
  sched::ChildProcessState out{std::string(enum_name(kAgentRoleNames, process.role)),
                               std::string(enum_name(kIsolationModeNames, process.isolation)),
                               std::string(enum_name(kContextInheritanceNames, process.context_inheritance)),
                               std::nullopt};
  // The join result is written as a sub-agent result document tagged with the child's task id, and
  // it must fit the payload bounds.
  if (process.join_result) {
    json::Json result = sched::write_sub_agent_result(sched::SubAgentResult{task_id, *process.join_result});
    TC_INVARIANT(within_payload_bounds(result), "a child join result is bounded");
    out.join_result = std::move(result);
  }
  return out;
}

state::TaskControlState project_task(const sched::TaskControlBlock& block) {
  state::TaskControlState out;
  out.task_id = own_task_id(block.task_id);
  if (block.parent_task_id) {
    // An unparsable parent id is simply left out, unlike the task's own id, which must parse.
    if (auto parent = wire::parse_task_id(*block.parent_task_id)) out.parent_task_id = std::move(parent).value();
  }
  out.lifecycle = std::string(sched::lifecycle_word(block.lifecycle));
  // Only finished lifecycles get a termination name; the lifecycle value is cast straight to
  // LoopTermination, so the done lifecycles and LoopTermination share their numbering.
  if (sched::lifecycle_is_done(block.lifecycle)) {
    out.termination = std::string(loop_termination_name(static_cast<LoopTermination>(block.lifecycle)));
  }
  if (block.wait_set) out.wait_set = project_wait_set(*block.wait_set);
  out.capability_ids = block.capability_ids;
  // Capability ids are sorted, so blocks that differ only in mount order project equally.
  std::sort(out.capability_ids.begin(), out.capability_ids.end());
  if (block.process) out.process = project_process(block.task_id, *block.process);
  out.plain = block.plain;
  return out;
}

sched::QueuedSignalState project_signal(const sched::QueuedSignal& held) {
  const RuntimeSignal& s = held.signal;
  auto id = wire::SignalId::parse(s.id);
  TC_INVARIANT(id.ok(), "a canonical runtime signal keeps its branded id");
  TC_INVARIANT(within_payload_bounds(s.plain.payload), "a canonical signal payload remains bounded");
  sched::QueuedSignalState out;
  out.signal_id = std::move(id).value();
  out.source = std::string(enum_name(kSignalSourceNames, s.source));
  out.signal_type = std::string(enum_name(kSignalTypeNames, s.signal_type));
  out.urgency = std::string(enum_name(kSignalUrgencyNames, s.urgency));
  out.signal_plain = s.plain;
  out.plain = held.plain;
  return out;
}

// A node's result is kept when it is not what a restore takes from the task table.
std::optional<sched::KeptNodeResultState> kept_node_result(const sched::SemanticKernel& kernel, std::size_t node,
                                                           const std::optional<sched::LoopResult>& result) {
  // If the live result equals what derived_node_result gives for this node, nothing is kept.
  // Otherwise a kept record is returned; when the live node has no result but the derived one
  // does, that record has no result inside.
  if (result == sched::derived_node_result(kernel, node)) return std::nullopt;
  sched::KeptNodeResultState kept;
  if (result) {
    // The document is tagged "wf-node" plus the node index, for example "wf-node3" for node 3.
    json::Json document = sched::write_sub_agent_result(sched::SubAgentResult{"wf-node" + std::to_string(node), *result});
    TC_INVARIANT(within_payload_bounds(document), "a workflow node's result is bounded");
    kept.result = std::move(document);
  }
  return kept;
}

sched::WorkflowGraphState project_workflow(const sched::SemanticKernel& kernel, const sched::WorkflowRun& run,
                                           const syscall::AuthoredWorkflow& source) {
  std::vector<sched::WorkflowNodeView> views = sched::collect_workflow_node_states(run);
  TC_INVARIANT(source.plain.workflow_id.has_value(), "an active canonical workflow has a logical identity");
  // Node i of the run and node i of the authored source describe the same node, so the loop below
  // pairs them by index.
  TC_INVARIANT(views.size() == source.plain.nodes.size(),
               "the semantic workflow and its canonical source DAG stay index-aligned");
  sched::WorkflowGraphState out{*source.plain.workflow_id, {}};
  out.nodes.reserve(views.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    const WorkflowNode& node = source.plain.nodes[i];
    const sched::WorkflowNodeView& view = views[i];
    out.nodes.push_back(sched::WorkflowNodeState{node, std::string(node_kind_name(view.spec.kind)),
                                                 std::string(sched::node_state_name(view.state)),
                                                 kept_node_result(kernel, i, view.result), view.plain});
  }
  return out;
}

sched::MilestoneState project_milestone(const sched::MilestoneTracker& tracker) {
  sched::MilestoneState out;
  out.plain = tracker.plain;
  // A position at or past the phase count means every phase is passed, so phase_id stays empty and
  // complete is true. With three phases and position 3, complete is set.
  if (tracker.position < tracker.phases.size()) out.phase_id = tracker.phases[tracker.position].phase_id;
  out.complete = !out.phase_id.has_value();
  // blocked_count is clamped to the 32-bit maximum rather than wrapping.
  out.blocked_count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(tracker.blocked_count, std::numeric_limits<std::uint32_t>::max()));
  return out;
}

// Archived messages have left the context: no payload handle turns their bodies into
// references, so each keeps its whole text.
state::PageOutState project_page_out(const sched::PageOutRecord& record) {
  state::PageOutState out{{}, record.tier, record.summary, record.turn, record.action};
  out.messages.reserve(record.messages.size());
  for (const CoreMessage& message : record.messages) {
    out.messages.push_back(state::ArchivedMessageState{std::string(message_role_name(message.role)),
                                                       project_message_body(MessageProjectionScope{}, message),
                                                       project_tool_calls(message.tool_calls)});
  }
  return out;
}

// Only a compaction queues a page-out, and every compaction is followed by the next
// provider call, the terminal that replaces it, or (forced by the host) by nothing.
state::HeldRequestState project_held_request(const sched::EffectRequest& request) {
  // A held provider call keeps no data; a terminal keeps its result.
  if (std::holds_alternative<sched::CallProviderRequest>(request)) return state::HeldProviderCallState{};
  if (const auto* terminal = std::get_if<sched::TerminalRequest>(&request)) {
    return state::HeldTerminalState{terminal->result};
  }
  // Any other request kind stops here with an invariant failure.
  TC_INVARIANT(std::holds_alternative<sched::AwaitingResumeRequest>(request),
               "a page-out holds back only a provider call, a terminal or nothing");
  return state::HeldAwaitingResumeState{};
}

sched::RootSuspensionState project_root_suspension(const std::optional<sched::RootSuspension>& suspension) {
  if (!suspension) return {"none", {}};
  // Any suspension that does not await children is recorded as awaiting approval.
  if (suspension->awaits_children()) return {"awaiting_children", suspension->awaiting};
  return {"awaiting_approval", {}};
}

// The workflow hand-offs, each only where a restore would derive another.
void project_workflow_handoffs(const sched::SemanticKernel& k, const syscall::AuthoredWorkflow& workflow,
                               state::SchedulerState& out) {
  const sched::DerivedWorkflowHandoffs derived = sched::derive_workflow_handoffs(k);
  sched::RootSuspensionState suspension = project_root_suspension(k.root_suspension);
  // Suspensions are compared by their projected forms, so live and derived suspensions that
  // project alike keep nothing.
  if (suspension != project_root_suspension(derived.root_suspension)) out.root_suspension = std::move(suspension);
  if (k.pending_workflow_batch != derived.batch) {
    // A differing batch is kept even when the live one is absent; it is then written as a default
    // WorkflowBatchState.
    out.workflow_batch = k.pending_workflow_batch.value_or(state::WorkflowBatchState{});
  }
  // This compares against what derived_authored_workflow rebuilds from the already projected
  // graph, so out.workflow must be set before this call; project_scheduler_state does that first.
  if (workflow != derived_authored_workflow(out.workflow, k.root_is_workflow)) {
    out.authored_workflow = workflow.plain;
  }
  // Retired attempts are always written, one entry per task, and each task id must parse.
  for (const auto& [task, attempts] : k.retired_attempts) {
    out.retired_tasks.push_back(sched::RetiredTaskState{own_task_id(task), attempts});
  }
}

}  // namespace

// The member tables of the scheduler's structs name only keys the checkpoint writes.
TC_CHECK_MEMBER_HOMES(TC_TASK_CONTROL_BLOCK_MEMBERS, &names_task_member)
TC_CHECK_MEMBER_HOMES(TC_WORKFLOW_RUN_MEMBERS, &names_scheduler_member)
TC_CHECK_MEMBER_HOMES(TC_SIGNAL_QUEUE_MEMBERS, &names_scheduler_member)

syscall::AuthoredWorkflow derived_authored_workflow(const std::optional<sched::WorkflowGraphState>& graph,
                                                    bool root_workflow) {
  syscall::AuthoredWorkflow out;
  // Without a graph the result is a default AuthoredWorkflow. Otherwise node ids are collected in
  // graph order, and the node specs are rebuilt from the graph nodes.
  if (!graph) return out;
  out.plain.workflow_id = graph->workflow_id;
  out.plain.root_workflow = root_workflow;
  for (const sched::WorkflowNodeState& node : graph->nodes) {
    out.declared_node_ids.push_back(node.authored.node_id.text());
  }
  out.plain.nodes = sched::rebuild_workflow_spec(graph->nodes).nodes;
  return out;
}

std::optional<sched::PendingInterrupt> derived_pending_interrupt(const std::vector<effect::KernelEffect>& pending) {
  // Only the first PreemptTasksEffect in pending counts: its attempts' task ids become the agent
  // ids and its reason becomes the text. With no such effect there is no derived interrupt.
  for (const effect::KernelEffect& effect : pending) {
    const auto* preempt = std::get_if<effect::PreemptTasksEffect>(&effect.effect);
    if (preempt == nullptr) continue;
    sched::PendingInterrupt out;
    for (const effect::TaskAttemptRef& attempt : preempt->attempts) out.agent_ids.push_back(attempt.task_id.text());
    out.text = preempt->reason;
    return out;
  }
  return std::nullopt;
}

std::optional<state::HeldInterruptState> held_interrupt(const std::optional<state::InterruptState>& live,
                                                         const std::vector<effect::KernelEffect>& pending) {
  // Equal live and derived interrupts need no keeping. An absent live interrupt against a derived
  // one is kept as a HeldInterruptState holding nullopt.
  if (live == derived_pending_interrupt(pending)) return std::nullopt;
  return state::HeldInterruptState{live};
}

std::optional<std::vector<sched::MountedCapability>> held_capabilities(
    const std::optional<sched::CapabilityTable>& live, const config::ResolvedOperationConfig& genesis_config) {
  if (!live) return std::nullopt;
  // A table equal to the one genesis mounts from the feature policy and skill catalog is left out,
  // since genesis would mount the same one.
  if (*live == sched::genesis_capability_table(genesis_config.feature_policy, genesis_config.skill_catalog)) {
    return std::nullopt;
  }
  return *live;
}

// Any mode other than All is named "any".
std::string_view wait_mode_name(sched::WaitMode mode) { return mode == sched::WaitMode::All ? "all" : "any"; }

std::string_view node_kind_name(sched::NodeKind kind) {
  // Only one node kind has a name, and the kind's value indexes this table.
  static constexpr std::array<std::string_view, 1> names = {"spawn"};
  return names[static_cast<std::size_t>(kind)];
}

state::SchedulerState project_scheduler_state(const sched::SemanticKernel* kernel,
                                              const syscall::AuthoredWorkflow& workflow) {
  state::SchedulerState out;
  // With no kernel, a default record comes back.
  if (kernel == nullptr) return out;
  const sched::SemanticKernel& k = *kernel;
  const std::vector<sched::TaskControlBlock>& blocks = k.tasks.tasks;

  // The children in the table and the finished ones a later workflow released.
  const auto in_table = static_cast<std::uint64_t>(
      std::count_if(blocks.begin(), blocks.end(), [](const sched::TaskControlBlock& b) { return b.process.has_value(); }));
  // The count is the table's children (blocks with a process) plus the released ones, clamped to
  // 32 bits; for example, 3 in the table plus 2 released gives 5.
  out.subagents_spawned = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(in_table + k.released_children, std::numeric_limits<std::uint32_t>::max()));
  // Delivery order; converted after the attempts, as the checks' order is fixed.
  std::vector<sched::QueuedSignal> held = k.signals.held_in_pop_order();
  // Dedupe keys keep the queue's own dedupe order.
  out.signal_dedupe_keys.assign(k.signals.dedupe_order().begin(), k.signals.dedupe_order().end());
  // The graph must be projected here, because project_workflow_handoffs reads out.workflow at the
  // end.
  if (k.workflow) out.workflow = project_workflow(k, *k.workflow, workflow);
  out.plain = k.plain;
  if (k.plain.run_spec) {
    // Run metadata is only checked for bounds here; plain already carries it.
    TC_INVARIANT(within_payload_bounds(k.plain.run_spec->metadata), "canonical run metadata remains bounded");
  }
  std::vector<std::string> advertised = k.advertised_tool_names;
  // Advertised tool names are sorted before they become the record's tool ids.
  std::sort(advertised.begin(), advertised.end());
  out.advertised_tool_ids = std::move(advertised);
  if (k.rollback_checkpoint) {
    out.rollback_checkpoint = state::RollbackCheckpointState{k.rollback_checkpoint->history_len,
                                                             k.rollback_checkpoint->prompt_len,
                                                             *k.rollback_checkpoint->task_state};
  }

  out.held_tool_results.reserve(k.held_tool_results.size());
  for (const sched::KernelToolResult& held : k.held_tool_results) {
    const std::string* text = std::get_if<std::string>(&held.content);
    // Every held result must be plain text with no durable content; anything else stops with an
    // invariant failure.
    TC_INVARIANT(text != nullptr && !held.durable_content, "the kernel's own answers to held calls are plain text");
    out.held_tool_results.push_back(state::HeldToolResultState{held.call_id, *text, held.is_error, held.failure_class});
  }
  if (k.active_host_effect) out.active_host_effect = project_page_out(*k.active_host_effect);
  out.deferred_host_effects.reserve(k.deferred_host_effects.size());
  for (const sched::PageOutRecord& record : k.deferred_host_effects) out.deferred_host_effects.push_back(project_page_out(record));
  // The continuation is the request that a queued page-out holds back.
  if (k.host_effect_continuation) out.host_effect_continuation = project_held_request(*k.host_effect_continuation);

  out.tasks.reserve(blocks.size());
  for (const sched::TaskControlBlock& block : blocks) out.tasks.push_back(project_task(block));

  out.attempts.reserve(k.attempts.size());
  for (const auto& [task, attempt] : k.attempts) {
    auto task_id = wire::parse_task_id(task);
    // Attempts whose task key does not parse as a task id are dropped, while the attempt id must
    // parse.
    if (!task_id) continue;
    auto attempt_id = wire::AttemptId::parse(attempt);
    TC_INVARIANT(attempt_id.ok(), "an internal attempt id is a legal branded ref");
    out.attempts.push_back(sched::TaskAttemptState{std::move(task_id).value(), std::move(attempt_id).value()});
  }

  out.queued_signals.reserve(held.size());
  // Each signal's id must parse and its payload must fit the bounds, or the projection stops.
  for (const sched::QueuedSignal& signal : held) out.queued_signals.push_back(project_signal(signal));

  if (k.milestones) out.milestone = project_milestone(*k.milestones);
  out.channels.reserve(k.tasks.channels.size());
  // Channels and objects come out in their tables' iteration order; objects drop their keys.
  for (const auto& [id, channel] : k.tasks.channels) out.channels.push_back(state::LocalChannelState{id, channel});
  out.objects.reserve(k.tasks.objects.size());
  for (const auto& [id, object] : k.tasks.objects) out.objects.push_back(object);
  project_workflow_handoffs(k, workflow, out);
  return out;
}

}  // namespace tc::driver
