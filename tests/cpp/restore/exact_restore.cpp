// The member walk behind the exact-restore checks, compiled once for every test and fuzz
// target that uses them.
#include "exact_restore.hpp"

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
#include "runtime/kernel/wire/state/context_vm.hpp"
#include "runtime/kernel/wire/state/transition.hpp"
#include "runtime/kernel/wire/transaction/projection_view.hpp"
#include "runtime/kernel/wire/transaction/replay.hpp"
#include "runtime/kernel/wire/transaction/runtime.hpp"

namespace tc::exact_restore {

namespace {

// Primary template of a variable template that is false for any type; the specialization below
// turns it true only for std::optional of an arithmetic type, so member() can print optional
// counts.
template <class T>
inline constexpr bool kOptionalNumber = false;
template <class T>
inline constexpr bool kOptionalNumber<std::optional<T>> = std::is_arithmetic_v<T>;

// The differing members found by the walk, each as its path ("kernel.context.sprint"),
// with both values when they are numbers.
class MemberDiff {
 public:
  // Adds one line only when the two values differ by their ==. Numbers and optional numbers get
  // both values in the line, for example "kernel.context.sprint: live 0, restored 1". Any other
  // type gets its bare path, so "live_config" or "kernel.signals" says which member differs but
  // not how.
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
  // Takes a line already built by a walk, for differences that are not one member's pair of
  // values, such as "restored only Tool:fetch" or "first differs at 2".
  void note(std::string line) { lines_.push_back(std::move(line)); }
  // Lines stay in the order the walks added them, so the first line is the outermost member that
  // the member tables list first.
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// Walks one member of a member table: through the walk of its type when it has one, else by
// its ==. The walks below go through the structs' own member tables, so a member added to
// the driver, the kernel or the context manager is walked as soon as its table lists it.
template <class T>
void walk_member(MemberDiff& diff, const std::string& path, const T& live, const T& restored) {
  // Fallback for any type without its own overload below. Overload resolution picks the more
  // specific walk_member when one is declared before the macro's expansion point.
  diff.member(path, live, restored);
}

// Needs `diff`, `prefix`, `live` and `restored` in scope where a member table expands it. It calls
// walk_member with the member's name appended to the prefix. The table's `home` column is not used
// here.
#define TC_EXACT_WALK_MEMBER(name, home) walk_member(diff, prefix + #name, live.name, restored.name);

// A partition's total, measurements and messages; for the messages, the first that differs
// (a tool result's as `.tool_message`).
void walk_member(MemberDiff& diff, const std::string& path, const context::MeasuredPartition& live,
                 const context::MeasuredPartition& restored) {
  diff.member(path + ".total_tokens", live.total_tokens, restored.total_tokens);
  diff.member(path + ".measurements", live.measurements, restored.measurements);
  // Equal message lists stop here, so the index search below runs only when a difference exists.
  if (live.messages == restored.messages) return;
  const std::size_t n = std::min(live.messages.size(), restored.messages.size());
  std::size_t i = 0;
  while (i < n && live.messages[i] == restored.messages[i]) ++i;
  // The role is read from the live side only. When i == n there is no message at i, and the line
  // says ".messages".
  const bool tool = i < n && live.messages[i].role == MessageRole::Tool;
  diff.note(path + (tool ? ".tool_message" : ".messages") + ": first differs at " + std::to_string(i));
}

// The members a struct holds for its checkpoint record to flatten, each under its own name
// beside the holder's (the walk goes by the struct's field table).
template <class Plain>
void walk_plain_members(MemberDiff& diff, const std::string& path, const Plain& live, const Plain& restored) {
  // Drops the holder's own last name segment, so that its fields read as siblings. For
  // "kernel.context.plain" the prefix is "kernel.context.", and the sprint field reads
  // "kernel.context.sprint". A path with no dot gives npos + 1 == 0 and an empty prefix.
  const std::string prefix = path.substr(0, path.rfind('.') + 1);
  // Expands the record's field table into one walk_member call per field. Each field's `of` picks
  // that member from the live and the restored value.
  json::apply_fields(
      [&](const auto&... field) {
        (walk_member(diff, prefix + std::string(field.name), field.of(live), field.of(restored)), ...);
      },
      json::record_fields<Plain>());
}
void walk_member(MemberDiff& diff, const std::string& path, const context::ContextPlainState& live,
                 const context::ContextPlainState& restored) {
  walk_plain_members(diff, path, live, restored);
}
void walk_member(MemberDiff& diff, const std::string& path, const effect::CommittedPlan& live,
                 const effect::CommittedPlan& restored) {
  walk_plain_members(diff, path, live, restored);
}

// Walks the context manager by its member table. The path gains a dot, so its members read
// "kernel.context.<name>", and its plain part is flattened by the overload above.
void walk_member(MemberDiff& diff, const std::string& path, const context::ContextManager& live,
                 const context::ContextManager& restored) {
  const std::string prefix = path + ".";
  TC_CONTEXT_MANAGER_MEMBERS(TC_EXACT_WALK_MEMBER)
}

// The capability table entry by entry: a missing or extra entry by its label, else the first
// differing member of an entry at the same place.
void walk_member(MemberDiff& diff, const std::string& path, const sched::CapabilityTable& live,
                 const sched::CapabilityTable& restored) {
  // Returns at once when the tables are equal. Otherwise entries are paired by position, not by
  // label.
  if (live == restored) return;
  const std::size_t n = std::min(live.size(), restored.size());
  for (std::size_t i = 0; i < n; ++i) {
    const sched::MountedCapability& a = live[i];
    const sched::MountedCapability& b = restored[i];
    if (a == b) continue;
    // Labels the entry with its index and the live side's kind and id, so a differing member reads
    // like "kernel.capabilities[2 Tool:search].lease".
    const std::string entry = path + "[" + std::to_string(i) + " " + sched::capability_entry_label(a.kind, a.id) + "].";
    // Only these eleven members are compared. If two entries differ elsewhere no line is added
    // here, and driver_differences falls back to its generic line.
    diff.member(entry + "id", a.id, b.id);
    diff.member(entry + "kind", a.kind, b.kind);
    diff.member(entry + "description", a.description, b.description);
    diff.member(entry + "tool", a.tool, b.tool);
    diff.member(entry + "skill", a.skill, b.skill);
    diff.member(entry + "version", a.version, b.version);
    diff.member(entry + "mounted_by", a.mounted_by, b.mounted_by);
    diff.member(entry + "mount_reason", a.mount_reason, b.mount_reason);
    diff.member(entry + "lease", a.lease, b.lease);
    diff.member(entry + "data", a.data, b.data);
    diff.member(entry + "flag", a.flag, b.flag);
  }
  // Entries past the shorter table's length exist on one side only, and each is reported by its
  // label. At most one of these two loops runs.
  for (std::size_t i = n; i < live.size(); ++i) {
    diff.note(path + ": live only " + sched::capability_entry_label(live[i].kind, live[i].id));
  }
  for (std::size_t i = n; i < restored.size(); ++i) {
    diff.note(path + ": restored only " + sched::capability_entry_label(restored[i].kind, restored[i].id));
  }
}

// The task table: a task only one side holds by its id, else each differing member of a task
// by the task's id; then the table's indexes, channels and objects.
void walk_member(MemberDiff& diff, const std::string& path, const sched::TaskTable& live,
                 const sched::TaskTable& restored) {
  // Tasks are matched by task_id, not by position, so a reordered table still compares each task
  // with its namesake. The order is checked separately below.
  if (live == restored) return;
  for (const sched::TaskControlBlock& a : live.tasks) {
    const sched::TaskControlBlock* b = sched::find_task(restored.tasks, a.task_id);
    // A live task whose id is missing from the restored table is noted once, and its members are
    // not compared.
    if (!b) {
      diff.note(path + ": live only " + a.task_id);
      continue;
    }
    if (a == *b) continue;
    const std::string task = path + "[" + a.task_id + "].";
    diff.member(task + "parent_task_id", a.parent_task_id, b->parent_task_id);
    diff.member(task + "children", a.children, b->children);
    diff.member(task + "lifecycle", a.lifecycle, b->lifecycle);
    // Some members sit in the task's `plain` part but are named here without "plain", so every
    // task line reads "<path>[<id>].<member>".
    diff.member(task + "runnable_cause", a.plain.runnable_cause, b->plain.runnable_cause);
    diff.member(task + "wait_set", a.wait_set, b->wait_set);
    diff.member(task + "capability_ids", a.capability_ids, b->capability_ids);
    diff.member(task + "capabilities", a.plain.capabilities, b->plain.capabilities);
    // When both tasks hold a process, its four members are compared one by one. Otherwise the
    // process member is compared as a whole and reported by its bare path.
    if (a.process && b->process) {
      diff.member(task + "process.context_inheritance", a.process->context_inheritance,
                  b->process->context_inheritance);
      diff.member(task + "process.isolation", a.process->isolation, b->process->isolation);
      diff.member(task + "process.role", a.process->role, b->process->role);
      diff.member(task + "process.join_result", a.process->join_result, b->process->join_result);
    } else {
      diff.member(task + "process", a.process, b->process);
    }
    diff.member(task + "supervision", a.plain.supervision, b->plain.supervision);
    diff.member(task + "supervision_events", a.plain.supervision_events, b->plain.supervision_events);
    diff.member(task + "loop_policy", a.loop_policy, b->loop_policy);
    diff.member(task + "tokens_used", a.plain.tokens_used, b->plain.tokens_used);
    diff.member(task + "turns_used", a.plain.turns_used, b->plain.turns_used);
    diff.member(task + "child_budget_remaining", a.plain.child_budget_remaining, b->plain.child_budget_remaining);
    diff.member(task + "budget_grant", a.plain.budget_grant, b->plain.budget_grant);
    diff.member(task + "mailbox", a.plain.mailbox, b->plain.mailbox);
  }
  // The second pass only finds ids that are absent from the live table; tasks present on both
  // sides were already compared.
  for (const sched::TaskControlBlock& b : restored.tasks) {
    if (!sched::find_task(live.tasks, b.task_id)) diff.note(path + ": restored only " + b.task_id);
  }
  // The id-based matching above ignores positions, so the two id sequences are compared here to
  // catch tasks held in a different order.
  std::vector<std::string> live_order, restored_order;
  for (const sched::TaskControlBlock& t : live.tasks) live_order.push_back(t.task_id);
  for (const sched::TaskControlBlock& t : restored.tasks) restored_order.push_back(t.task_id);
  diff.member(path + ".order", live_order, restored_order);
  diff.member(path + ".waiters_by_key", live.waiters_by_key, restored.waiters_by_key);
  diff.member(path + ".waiters_by_deadline", live.waiters_by_deadline, restored.waiters_by_deadline);
  diff.member(path + ".channels", live.channels, restored.channels);
  diff.member(path + ".objects", live.objects, restored.objects);
}

void walk_member(MemberDiff& diff, const std::string& path, const std::optional<sched::WorkflowRun>& live,
                 const std::optional<sched::WorkflowRun>& restored) {
  // When either side is empty the optionals compare whole, which gives a bare path line. Both
  // present falls through to the member walk.
  if (!live || !restored) return diff.member(path, live, restored);
  const sched::WorkflowRun& a = *live;
  const sched::WorkflowRun& b = *restored;
  // The graph's == leaves out where its clocks stand and its heap's bookkeeping, so the
  // walk names what it compares: the members, else the ready queue as a whole.
  if (!(a.graph == b.graph)) {
    // Computed before listing the members. If the graphs differ although all five listed members
    // are equal, the difference can only lie in what the comparison covers beyond them, and the
    // note below says so.
    const bool members_equal = a.graph.nodes == b.graph.nodes &&
                               a.graph.remaining_dependencies == b.graph.remaining_dependencies &&
                               a.graph.dependents == b.graph.dependents && a.graph.factors == b.graph.factors &&
                               a.graph.weights == b.graph.weights;
    diff.member(path + ".graph.nodes", a.graph.nodes, b.graph.nodes);
    diff.member(path + ".graph.remaining_dependencies", a.graph.remaining_dependencies,
                b.graph.remaining_dependencies);
    diff.member(path + ".graph.dependents", a.graph.dependents, b.graph.dependents);
    diff.member(path + ".graph.factors", a.graph.factors, b.graph.factors);
    diff.member(path + ".graph.weights", a.graph.weights, b.graph.weights);
    if (members_equal) diff.note(path + ".graph: the ready queue (ages, push places or scores)");
  }
  diff.member(path + ".node_specs", a.node_specs, b.node_specs);
  diff.member(path + ".configured_weights", a.configured_weights, b.configured_weights);
  diff.member(path + ".agent_index", a.agent_index, b.agent_index);
}

void walk_member(MemberDiff& diff, const std::string& path,
                 const std::optional<gov::GovernancePipeline>& live,
                 const std::optional<gov::GovernancePipeline>& restored) {
  // Only these eight members of the pipeline are compared. A difference elsewhere that the
  // optional's == sees leaves no line here.
  if (!live || !restored) return diff.member(path, live, restored);
  const gov::GovernancePipeline& a = *live;
  const gov::GovernancePipeline& b = *restored;
  diff.member(path + ".rules", a.rules, b.rules);
  diff.member(path + ".default_action", a.default_action, b.default_action);
  diff.member(path + ".constraints", a.constraints, b.constraints);
  diff.member(path + ".vetoed_tools", a.vetoed_tools, b.vetoed_tools);
  diff.member(path + ".windows", a.windows, b.windows);
  diff.member(path + ".rate_limits", a.rate_limits, b.rate_limits);
  diff.member(path + ".default_rate_limit", a.default_rate_limit, b.default_rate_limit);
  diff.member(path + ".hide_denied_tools", a.hide_denied_tools, b.hide_denied_tools);
}

void walk_member(MemberDiff& diff, const std::string& path, const sched::SemanticKernel& live,
                 const sched::SemanticKernel& restored) {
  const std::string prefix = path + ".";
  // Expands the kernel's member table, so every member it lists is walked under "kernel.<name>". A
  // member of a type with an overload above is walked more deeply.
  TC_SEMANTIC_KERNEL_MEMBERS(TC_EXACT_WALK_MEMBER)
}

void walk_member(MemberDiff& diff, const std::string& path, const std::optional<sched::SemanticKernel>& live,
                 const std::optional<sched::SemanticKernel>& restored) {
  // Same pattern as the other optionals: a missing side compares whole, and a present pair goes
  // through the kernel walk.
  if (!live || !restored) return diff.member(path, live, restored);
  walk_member(diff, path, *live, *restored);
}

void walk_member(MemberDiff& diff, const std::string& path, const syscall::AuthoredWorkflow& live,
                 const syscall::AuthoredWorkflow& restored) {
  // Members of `plain` are named without it, and the authored nodes are named "authored_nodes"
  // rather than "nodes".
  diff.member(path + ".workflow_id", live.plain.workflow_id, restored.plain.workflow_id);
  diff.member(path + ".root_workflow", live.plain.root_workflow, restored.plain.root_workflow);
  diff.member(path + ".authored_nodes", live.plain.nodes, restored.plain.nodes);
  diff.member(path + ".declared_node_ids", live.declared_node_ids, restored.declared_node_ids);
}

}  // namespace

std::vector<std::string> driver_differences(const driver::CanonicalDriver& live, const driver::CanonicalDriver& restored) {
  // Equal drivers need no walk, so the common case returns an empty list without building any
  // strings.
  if (live == restored) return {};
  MemberDiff diff;
  // The empty prefix makes top-level names bare, such as "live_config" and "consumed_call_ids".
  // Nested walks then add dots, as in "kernel" → "kernel." → "kernel.context.sprint".
  const std::string prefix;
  TC_CANONICAL_DRIVER_MEMBERS(TC_EXACT_WALK_MEMBER)
  if (diff.lines().empty()) return {"the drivers differ in a member the walk does not name"};
  return diff.lines();
}

#undef TC_EXACT_WALK_MEMBER

HostViews host_views(const transaction::CanonicalRuntime& runtime) {
  HostViews v;
  v.projection = transaction::write_kernel_projection_json(runtime.view);
  // The pending effects are gathered from the runtime and written as JSON, so two views compare as
  // text.
  v.pending_effects = effect::write_pending_effects_json(transaction::collect_pending_effects(runtime, std::nullopt));
  v.lifecycle = std::string(transaction::lifecycle_display_name(runtime.view.lifecycle));
  // A runtime without a terminal leaves `terminal` empty, so two runtimes that both lack one
  // compare equal on it.
  if (runtime.view.terminal) {
    json::CompactWriter w;
    effect::write_kernel_terminal_json(w, *runtime.view.terminal);
    v.terminal = w.take();
  }
  return v;
}

std::optional<std::string> restore_alone(const transaction::CanonicalRuntime& live, transaction::CanonicalRuntime& restored) {
  // Writes the checkpoint the live runtime would emit. If that fails, the fault's "code: message"
  // is returned instead of restoring.
  auto written = checkpoint::checkpoint_candidate(live);
  if (!written) return "no candidate: " + fault_line(written.error());
  // Restores from the checkpoint bytes alone. The empty argument passes no later records, which is
  // what makes the result comparable to the live head.
  auto cost = checkpoint::restore_operation(restored, written->checkpoint_bytes, {});
  if (!cost) return "restore refused: " + fault_line(cost.error());
  return std::nullopt;
}

std::vector<std::string> view_differences(const transaction::CanonicalRuntime& live,
                                          const transaction::CanonicalRuntime& restored) {
  std::vector<std::string> out;
  // The pending effects are only named, not printed, while the other three views show both sides
  // separated by " / ".
  const HostViews a = host_views(live), b = host_views(restored);
  if (a.projection != b.projection) out.push_back("view.projection: " + a.projection + " / " + b.projection);
  if (a.pending_effects != b.pending_effects) out.push_back("view.pending_effects");
  if (a.lifecycle != b.lifecycle) out.push_back("view.lifecycle: " + a.lifecycle + " / " + b.lifecycle);
  if (a.terminal != b.terminal) out.push_back("view.terminal: " + a.terminal + " / " + b.terminal);
  return out;
}

std::vector<std::string> restore_differences(const transaction::CanonicalRuntime& live) {
  // A default-constructed runtime is the restore target, so anything the restore does not set
  // stays at its default and shows up as a difference.
  transaction::CanonicalRuntime restored;
  // A refusal is the whole result, because with no restored runtime there is nothing to compare.
  if (auto refused = restore_alone(live, restored)) return {*refused};
  std::vector<std::string> out = driver_differences(live.driver, restored.driver);
  for (std::string& line : view_differences(live, restored)) out.push_back(std::move(line));
  return out;
}

std::string driver_difference_text(const driver::CanonicalDriver& live, const driver::CanonicalDriver& restored) {
  std::string text;
  // Joins the lines with "; ", putting no separator before the first.
  for (const std::string& line : driver_differences(live, restored)) text += (text.empty() ? "" : "; ") + line;
  // An empty text with equal drivers means an exact match. The fallback line covers unequal
  // drivers whose walk named nothing.
  if (!text.empty() || live == restored) return text;
  return "the drivers differ in a member the walk does not name";
}

std::string restore_difference_text(const transaction::CanonicalRuntime& live) {
  transaction::CanonicalRuntime restored;
  if (auto refused = restore_alone(live, restored)) return *refused;
  std::string text = driver_difference_text(live.driver, restored.driver);
  // View differences follow the driver's, in the same "; "-joined text.
  for (const std::string& line : view_differences(live, restored)) text += (text.empty() ? "" : "; ") + line;
  return text;
}

}  // namespace tc::exact_restore
