// Restore as an exact inverse: a runtime restored from the checkpoint of a live runtime
// (with no later records) holds a driver equal to the live one, and shows the host the same
// views. The drivers' == decides; when they differ, a member-by-member walk names the
// members of the driver, the kernel and the context manager that differ, for the message.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/writer.hpp"
#include "runtime/kernel/wire/checkpoint/candidate.hpp"
#include "runtime/kernel/wire/checkpoint/restore.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/effect/terminal.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "runtime/kernel/wire/state/projection_view.hpp"
#include "runtime/kernel/wire/transaction/replay.hpp"

namespace tc::exact_restore {

// A fault as "code: message". (This header serves the fuzz targets too, which have no gtest
// and so no test host.)
inline std::string fault_line(const wire::KernelFault& f) { return std::string(wire::fault_code_name(f.code)) + ": " + f.message; }

template <class T>
inline constexpr bool kOptionalNumber = false;
template <class T>
inline constexpr bool kOptionalNumber<std::optional<T>> = std::is_arithmetic_v<T>;

// The differing members found by the walk, each as its path ("kernel.context.sprint"),
// with both values when they are numbers.
class MemberDiff {
 public:
  template <class T>
  void member(std::string_view path, const T& live, const T& restored) {
    if (live == restored) return;
    std::string line(path);
    if constexpr (std::is_arithmetic_v<T>) {
      line += ": live " + std::to_string(live) + ", restored " + std::to_string(restored);
    } else if constexpr (kOptionalNumber<T>) {
      line += ": live " + (live ? std::to_string(*live) : std::string("none")) + ", restored " +
              (restored ? std::to_string(*restored) : std::string("none"));
    }
    lines_.push_back(std::move(line));
  }
  void note(std::string line) { lines_.push_back(std::move(line)); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

#define TC_EXACT_MEMBER(prefix, name) diff.member(prefix #name, live.name, restored.name)

// A partition's total, measurements and messages; for the messages, the first that differs
// (a tool result's as `.tool_message`).
inline void walk_partition(MemberDiff& diff, const std::string& path, const context::MeasuredPartition& live,
                           const context::MeasuredPartition& restored) {
  diff.member(path + ".total_tokens", live.total_tokens, restored.total_tokens);
  diff.member(path + ".measurements", live.measurements, restored.measurements);
  if (live.messages == restored.messages) return;
  const std::size_t n = std::min(live.messages.size(), restored.messages.size());
  std::size_t i = 0;
  while (i < n && live.messages[i] == restored.messages[i]) ++i;
  const bool tool = i < n && live.messages[i].role == MessageRole::Tool;
  diff.note(path + (tool ? ".tool_message" : ".messages") + ": first differs at " + std::to_string(i));
}

inline void walk_context(MemberDiff& diff, const context::ContextManager& live, const context::ContextManager& restored) {
  TC_EXACT_MEMBER("kernel.context.", task_state);
  walk_partition(diff, "kernel.context.system", live.system, restored.system);
  TC_EXACT_MEMBER("kernel.context.", knowledge);
  TC_EXACT_MEMBER("kernel.context.", knowledge_tokens);
  walk_partition(diff, "kernel.context.history", live.history, restored.history);
  TC_EXACT_MEMBER("kernel.context.", signals);
  TC_EXACT_MEMBER("kernel.context.", handles);
  TC_EXACT_MEMBER("kernel.context.", next_handle_id);
  TC_EXACT_MEMBER("kernel.context.", active_skills);
  TC_EXACT_MEMBER("kernel.context.", state_generation);
  TC_EXACT_MEMBER("kernel.context.", knowledge_reference_step);
  TC_EXACT_MEMBER("kernel.context.", knowledge_budget_warned);
  TC_EXACT_MEMBER("kernel.context.", frozen_history_len);
  TC_EXACT_MEMBER("kernel.context.", last_compact_ms);
  TC_EXACT_MEMBER("kernel.context.", last_observed_input_tokens);
  TC_EXACT_MEMBER("kernel.context.", max_context_tokens);
  TC_EXACT_MEMBER("kernel.context.", window_tokens);
  TC_EXACT_MEMBER("kernel.context.", prompt_overhead_tokens);
  TC_EXACT_MEMBER("kernel.context.", output_reserve_tokens);
  TC_EXACT_MEMBER("kernel.context.", safety_margin_tokens);
  TC_EXACT_MEMBER("kernel.context.", recent_turns_kept);
  TC_EXACT_MEMBER("kernel.context.", collapse_old_assistant_narration);
  TC_EXACT_MEMBER("kernel.context.", knowledge_budget);
  TC_EXACT_MEMBER("kernel.context.", compaction);
  TC_EXACT_MEMBER("kernel.context.", compaction_strategies);
  TC_EXACT_MEMBER("kernel.context.", last_activity_ms);
  TC_EXACT_MEMBER("kernel.context.", sprint);
  TC_EXACT_MEMBER("kernel.context.", knowledge_sweeps);
  TC_EXACT_MEMBER("kernel.context.", pending_payload_loads);
  TC_EXACT_MEMBER("kernel.context.", skill_catalog);
  TC_EXACT_MEMBER("kernel.context.", features);
}

// The capability table entry by entry: a missing or extra entry by its label, else the first
// differing member of an entry at the same place.
inline void walk_capabilities(MemberDiff& diff, const sched::CapabilityTable& live,
                              const sched::CapabilityTable& restored) {
  if (live == restored) return;
  const std::size_t n = std::min(live.size(), restored.size());
  for (std::size_t i = 0; i < n; ++i) {
    const sched::MountedCapability& a = live[i];
    const sched::MountedCapability& b = restored[i];
    if (a == b) continue;
    const std::string path = "kernel.capabilities[" + std::to_string(i) + " " +
                             sched::capability_entry_label(a.kind, a.id) + "].";
    diff.member(path + "id", a.id, b.id);
    diff.member(path + "kind", a.kind, b.kind);
    diff.member(path + "description", a.description, b.description);
    diff.member(path + "tool", a.tool, b.tool);
    diff.member(path + "skill", a.skill, b.skill);
    diff.member(path + "version", a.version, b.version);
    diff.member(path + "mounted_by", a.mounted_by, b.mounted_by);
    diff.member(path + "mount_reason", a.mount_reason, b.mount_reason);
    diff.member(path + "lease", a.lease, b.lease);
    diff.member(path + "data", a.data, b.data);
    diff.member(path + "flag", a.flag, b.flag);
  }
  for (std::size_t i = n; i < live.size(); ++i) {
    diff.note("kernel.capabilities: live only " + sched::capability_entry_label(live[i].kind, live[i].id));
  }
  for (std::size_t i = n; i < restored.size(); ++i) {
    diff.note("kernel.capabilities: restored only " +
              sched::capability_entry_label(restored[i].kind, restored[i].id));
  }
}

// The task table: a task only one side holds by its id, else each differing member of a task
// by the task's id; then the table's indexes, channels and objects.
inline void walk_tasks(MemberDiff& diff, const sched::TaskTable& live, const sched::TaskTable& restored) {
  if (live == restored) return;
  for (const sched::TaskControlBlock& a : live.tasks) {
    const sched::TaskControlBlock* b = sched::find_task(restored.tasks, a.task_id);
    if (!b) {
      diff.note("kernel.tasks: live only " + a.task_id);
      continue;
    }
    if (a == *b) continue;
    const std::string path = "kernel.tasks[" + a.task_id + "].";
    diff.member(path + "parent_task_id", a.parent_task_id, b->parent_task_id);
    diff.member(path + "children", a.children, b->children);
    diff.member(path + "lifecycle", a.lifecycle, b->lifecycle);
    diff.member(path + "runnable_cause", a.runnable_cause, b->runnable_cause);
    diff.member(path + "wait_set", a.wait_set, b->wait_set);
    diff.member(path + "capability_ids", a.capability_ids, b->capability_ids);
    diff.member(path + "capabilities", a.capabilities, b->capabilities);
    if (a.process && b->process) {
      diff.member(path + "process.context_inheritance", a.process->context_inheritance,
                  b->process->context_inheritance);
      diff.member(path + "process.isolation", a.process->isolation, b->process->isolation);
      diff.member(path + "process.role", a.process->role, b->process->role);
      diff.member(path + "process.join_result", a.process->join_result, b->process->join_result);
    } else {
      diff.member(path + "process", a.process, b->process);
    }
    diff.member(path + "supervision", a.supervision, b->supervision);
    diff.member(path + "supervision_events", a.supervision_events, b->supervision_events);
    diff.member(path + "loop_policy", a.loop_policy, b->loop_policy);
    diff.member(path + "started_at_ms", a.started_at_ms, b->started_at_ms);
    diff.member(path + "tokens_used", a.tokens_used, b->tokens_used);
    diff.member(path + "turns_used", a.turns_used, b->turns_used);
    diff.member(path + "child_budget_remaining", a.child_budget_remaining, b->child_budget_remaining);
    diff.member(path + "budget_grant", a.budget_grant, b->budget_grant);
    diff.member(path + "mailbox", a.mailbox, b->mailbox);
  }
  for (const sched::TaskControlBlock& b : restored.tasks) {
    if (!sched::find_task(live.tasks, b.task_id)) diff.note("kernel.tasks: restored only " + b.task_id);
  }
  std::vector<std::string> live_order, restored_order;
  for (const sched::TaskControlBlock& t : live.tasks) live_order.push_back(t.task_id);
  for (const sched::TaskControlBlock& t : restored.tasks) restored_order.push_back(t.task_id);
  diff.member("kernel.tasks.order", live_order, restored_order);
  diff.member("kernel.tasks.waiters_by_key", live.waiters_by_key, restored.waiters_by_key);
  diff.member("kernel.tasks.waiters_by_deadline", live.waiters_by_deadline, restored.waiters_by_deadline);
  diff.member("kernel.tasks.channels", live.channels, restored.channels);
  diff.member("kernel.tasks.objects", live.objects, restored.objects);
}

inline void walk_kernel(MemberDiff& diff, const sched::SemanticKernel& live, const sched::SemanticKernel& restored) {
  walk_context(diff, live.context, restored.context);
  TC_EXACT_MEMBER("kernel.", loop_policy);
  TC_EXACT_MEMBER("kernel.", run_spec);
  walk_tasks(diff, live.tasks, restored.tasks);
  TC_EXACT_MEMBER("kernel.", signals);
  if (live.workflow && restored.workflow) {
    const sched::WorkflowRun& a = *live.workflow;
    const sched::WorkflowRun& b = *restored.workflow;
    // The graph's == leaves out where its clocks stand and its heap's bookkeeping, so the
    // walk names what it compares: the members, else the ready queue as a whole.
    if (!(a.graph == b.graph)) {
      const bool members_equal = a.graph.nodes == b.graph.nodes &&
                                 a.graph.remaining_dependencies == b.graph.remaining_dependencies &&
                                 a.graph.dependents == b.graph.dependents && a.graph.factors == b.graph.factors &&
                                 a.graph.weights == b.graph.weights;
      diff.member("kernel.workflow.graph.nodes", a.graph.nodes, b.graph.nodes);
      diff.member("kernel.workflow.graph.remaining_dependencies", a.graph.remaining_dependencies,
                  b.graph.remaining_dependencies);
      diff.member("kernel.workflow.graph.dependents", a.graph.dependents, b.graph.dependents);
      diff.member("kernel.workflow.graph.factors", a.graph.factors, b.graph.factors);
      diff.member("kernel.workflow.graph.weights", a.graph.weights, b.graph.weights);
      if (members_equal) diff.note("kernel.workflow.graph: the ready queue (ages, push places or scores)");
    }
    diff.member("kernel.workflow.node_specs", a.node_specs, b.node_specs);
    diff.member("kernel.workflow.configured_weights", a.configured_weights, b.configured_weights);
    diff.member("kernel.workflow.agent_index", a.agent_index, b.agent_index);
  } else {
    TC_EXACT_MEMBER("kernel.", workflow);
  }
  TC_EXACT_MEMBER("kernel.", root_suspension);
  TC_EXACT_MEMBER("kernel.", pending_workflow_batch);
  TC_EXACT_MEMBER("kernel.", root_is_workflow);
  TC_EXACT_MEMBER("kernel.", dynamic_workflow_open);
  TC_EXACT_MEMBER("kernel.", scheduler_weights);
  if (live.governance && restored.governance) {
    const gov::GovernancePipeline& a = *live.governance;
    const gov::GovernancePipeline& b = *restored.governance;
    diff.member("kernel.governance.rules", a.rules, b.rules);
    diff.member("kernel.governance.default_action", a.default_action, b.default_action);
    diff.member("kernel.governance.constraints", a.constraints, b.constraints);
    diff.member("kernel.governance.vetoed_tools", a.vetoed_tools, b.vetoed_tools);
    diff.member("kernel.governance.windows", a.windows, b.windows);
    diff.member("kernel.governance.rate_limits", a.rate_limits, b.rate_limits);
    diff.member("kernel.governance.default_rate_limit", a.default_rate_limit, b.default_rate_limit);
    diff.member("kernel.governance.hide_denied_tools", a.hide_denied_tools, b.hide_denied_tools);
  } else {
    TC_EXACT_MEMBER("kernel.", governance);
  }
  walk_capabilities(diff, live.capabilities, restored.capabilities);
  TC_EXACT_MEMBER("kernel.", tool_catalog);
  TC_EXACT_MEMBER("kernel.", stable_core_tool_ids);
  TC_EXACT_MEMBER("kernel.", resource_quota);
  TC_EXACT_MEMBER("kernel.", budget_grant);
  TC_EXACT_MEMBER("kernel.", memory_write_times);
  TC_EXACT_MEMBER("kernel.", pending_budget_grant);
  TC_EXACT_MEMBER("kernel.", outbox);
  TC_EXACT_MEMBER("kernel.", observed_at_ms);
  TC_EXACT_MEMBER("kernel.", pending_tool_calls);
  TC_EXACT_MEMBER("kernel.", pending_approval);
  TC_EXACT_MEMBER("kernel.", held_tool_results);
  TC_EXACT_MEMBER("kernel.", syscall_acknowledgements);
  TC_EXACT_MEMBER("kernel.", syscall_wait);
  TC_EXACT_MEMBER("kernel.", measured_result_tokens);
  TC_EXACT_MEMBER("kernel.", pending_pace_decision);
  TC_EXACT_MEMBER("kernel.", rollback_checkpoint);
  TC_EXACT_MEMBER("kernel.", deferred_host_effects);
  TC_EXACT_MEMBER("kernel.", active_host_effect);
  TC_EXACT_MEMBER("kernel.", host_effect_continuation);
  TC_EXACT_MEMBER("kernel.", milestones);
  TC_EXACT_MEMBER("kernel.", advertised_tool_names);
  TC_EXACT_MEMBER("kernel.", pending_interrupt);
  TC_EXACT_MEMBER("kernel.", provider_calls);
  TC_EXACT_MEMBER("kernel.", attempts);
  TC_EXACT_MEMBER("kernel.", turn);
  TC_EXACT_MEMBER("kernel.", total_tokens);
  TC_EXACT_MEMBER("kernel.", rounds_completed);
  TC_EXACT_MEMBER("kernel.", started_at_ms);
  TC_EXACT_MEMBER("kernel.", wall_budget_ms);
  TC_EXACT_MEMBER("kernel.", prompts_rendered);
  TC_EXACT_MEMBER("kernel.", output_limit_hit);
  TC_EXACT_MEMBER("kernel.", output_resumes);
  TC_EXACT_MEMBER("kernel.", max_output_resumes);
  TC_EXACT_MEMBER("kernel.", pending_termination);
  TC_EXACT_MEMBER("kernel.", overflow_recoveries);
  TC_EXACT_MEMBER("kernel.", max_overflow_recoveries);
  TC_EXACT_MEMBER("kernel.", criteria_gate_enabled);
  TC_EXACT_MEMBER("kernel.", criteria_gate_spent);
  TC_EXACT_MEMBER("kernel.", repeat_fuse);
  TC_EXACT_MEMBER("kernel.", repeat_signature);
  TC_EXACT_MEMBER("kernel.", repeat_count);
  TC_EXACT_MEMBER("kernel.", entropy_watch);
  TC_EXACT_MEMBER("kernel.", entropy);
}

// The differing members of two drivers, outermost first. Drivers that differ only in a
// member the walk does not name yet get one line saying so.
inline std::vector<std::string> driver_differences(const driver::CanonicalDriver& live,
                                                   const driver::CanonicalDriver& restored) {
  if (live == restored) return {};
  MemberDiff diff;
  if (live.kernel && restored.kernel) {
    walk_kernel(diff, *live.kernel, *restored.kernel);
  } else {
    TC_EXACT_MEMBER("", kernel);
  }
  TC_EXACT_MEMBER("", live_config);
  TC_EXACT_MEMBER("", policy_revision);
  TC_EXACT_MEMBER("", poison);
  TC_EXACT_MEMBER("", committed_focus);
  TC_EXACT_MEMBER("", root_kind);
  TC_EXACT_MEMBER("", held_plan);
  TC_EXACT_MEMBER("", workflow.workflow_id);
  TC_EXACT_MEMBER("", workflow.authored_nodes);
  TC_EXACT_MEMBER("", workflow.declared_node_ids);
  TC_EXACT_MEMBER("", workflow.root_workflow);
  TC_EXACT_MEMBER("", memory_writes);
  TC_EXACT_MEMBER("", memory_queries);
  TC_EXACT_MEMBER("", consumed_call_ids);
  if (diff.lines().empty()) return {"the drivers differ in a member the walk does not name"};
  return diff.lines();
}

#undef TC_EXACT_MEMBER

// What the host reads of a runtime: the projection, the pending effects, the lifecycle and
// the terminal, as text.
struct HostViews {
  std::string projection;
  std::string pending_effects;
  std::string lifecycle;
  std::string terminal;
  friend bool operator==(const HostViews&, const HostViews&) = default;
};

inline HostViews host_views(const transaction::CanonicalRuntime& runtime) {
  HostViews v;
  v.projection = state::write_kernel_projection_json(runtime.view);
  v.pending_effects = effect::write_pending_effects_json(transaction::collect_pending_effects(runtime, std::nullopt));
  v.lifecycle = std::string(transaction::lifecycle_display_name(runtime.view.lifecycle));
  if (runtime.view.terminal) {
    json::CompactWriter w;
    effect::write_kernel_terminal_json(w, *runtime.view.terminal);
    v.terminal = w.take();
  }
  return v;
}

// Restores `restored` from the checkpoint of the live runtime at its head, with no later
// records; the refusal's text when there is none.
inline std::optional<std::string> restore_alone(const transaction::CanonicalRuntime& live,
                                                transaction::CanonicalRuntime& restored) {
  auto written = checkpoint::checkpoint_candidate(live);
  if (!written) return "no candidate: " + fault_line(written.error());
  auto cost = checkpoint::restore_operation(restored, written->checkpoint_bytes, {});
  if (!cost) return "restore refused: " + fault_line(cost.error());
  return std::nullopt;
}

// The views that differ, one per line.
inline std::vector<std::string> view_differences(const transaction::CanonicalRuntime& live,
                                                 const transaction::CanonicalRuntime& restored) {
  std::vector<std::string> out;
  const HostViews a = host_views(live), b = host_views(restored);
  if (a.projection != b.projection) out.push_back("view.projection: " + a.projection + " / " + b.projection);
  if (a.pending_effects != b.pending_effects) out.push_back("view.pending_effects");
  if (a.lifecycle != b.lifecycle) out.push_back("view.lifecycle: " + a.lifecycle + " / " + b.lifecycle);
  if (a.terminal != b.terminal) out.push_back("view.terminal: " + a.terminal + " / " + b.terminal);
  return out;
}

// The differences between the live runtime and one restored from its checkpoint alone, one
// per line: the driver's differing members, then the views. Empty when the restore is exact.
inline std::vector<std::string> restore_differences(const transaction::CanonicalRuntime& live) {
  transaction::CanonicalRuntime restored;
  if (auto refused = restore_alone(live, restored)) return {*refused};
  std::vector<std::string> out = driver_differences(live.driver, restored.driver);
  for (std::string& line : view_differences(live, restored)) out.push_back(std::move(line));
  return out;
}

// The driver's differences as one text ("" when the drivers are equal). A difference the
// member walk does not name is still reported, from the drivers' ==.
inline std::string driver_difference_text(const driver::CanonicalDriver& live, const driver::CanonicalDriver& restored) {
  std::string text;
  for (const std::string& line : driver_differences(live, restored)) text += (text.empty() ? "" : "; ") + line;
  if (!text.empty() || live == restored) return text;
  return "the drivers differ in a member the walk does not name";
}

// restore_differences as one text ("" when the restore is exact).
inline std::string restore_difference_text(const transaction::CanonicalRuntime& live) {
  transaction::CanonicalRuntime restored;
  if (auto refused = restore_alone(live, restored)) return *refused;
  std::string text = driver_difference_text(live.driver, restored.driver);
  for (const std::string& line : view_differences(live, restored)) text += (text.empty() ? "" : "; ") + line;
  return text;
}

}  // namespace tc::exact_restore
