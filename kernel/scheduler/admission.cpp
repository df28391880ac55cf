/*
 * Decides whether the scheduler admits a tool call, a spawn, a memory write or workflow growth,
 * answering admitted, denied with a message and a kind, rate limited, at capacity, or ask user;
 * check_admission dispatches on the request's variant. A spawn first hands back any budget still
 * reserved by the previous spawn, then checks the concurrency quota, the total subagent limit, the
 * spawn depth and capability delegation, and finally reserves the requested budget from the
 * caller's pool as a new pending grant. Memory-write checks keep a window of timestamps in the
 * kernel, so admission changes kernel state and is not a pure query.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/admission.hpp"

#include <algorithm>

#include "scheduler/debug_text.hpp"
#include "scheduler/kernel.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

namespace {

// The first task without a parent in task order; null when every task has one.
const TaskControlBlock* root_task(const SemanticKernel& kernel) {
  for (const TaskControlBlock& t : kernel.tasks.tasks) {
    if (!t.parent_task_id) return &t;
  }
  return nullptr;
}

// A kernel with no observed time counts as time 0.
std::uint64_t kernel_now_ms(const SemanticKernel& kernel) { return kernel.observed_at_ms.value_or(0); }

bool counts_as_running(const TaskControlBlock& t) {
  // A task counts only while it has a process and is pending launch, starting or running.
  return t.process && (t.lifecycle == kLifecyclePendingLaunch || t.lifecycle == kLifecycleStarting ||
                       t.lifecycle == kLifecycleRunning);
}

// Applies `op` to every dimension of two budgets, pairing members of the same name.
template <class Op>
void each_dimension(ResourceBudget& a, const ResourceBudget& b, Op op) {
  op(a.tokens, b.tokens);
  op(a.turns, b.turns);
  op(a.tool_calls, b.tool_calls);
  op(a.wall_ms, b.wall_ms);
  op(a.child_tasks, b.child_tasks);
  op(a.concurrent_children, b.concurrent_children);
  op(a.memory_writes, b.memory_writes);
  op(a.object_bytes, b.object_bytes);
  op(a.cost_microunits, b.cost_microunits);
}

gov::AdmissionResult denied(std::string message, std::string kind) {
  return gov::AdmissionDenial{std::move(message), std::move(kind)};
}

gov::AdmissionResult check_tool_use(SemanticKernel& kernel, const ToolCall& call) {
  if (const TaskControlBlock* root = root_task(kernel)) {
    for (const Capability& cap : root->plain.capabilities) {
      if (cap.kind != CapabilityKind::Tool || !gov::resource_pattern_matches(cap.resource, call.name)) continue;
      // Only tool capabilities whose pattern matches gate the call, and only when their lease has
      // an expiry turn that has been reached: expiry at turn 5 denies from turn 5 on. The first
      // such capability denies.
      if (!cap.lease || !cap.lease->expires_at_turn || kernel.plain.turn < *cap.lease->expires_at_turn) continue;
      return denied("tool " + call.name + " is gated by capability CapabilityId(" + debug_quoted(cap.id) +
                        ") whose lease expired at turn Some(" + std::to_string(*cap.lease->expires_at_turn) + ")",
                    "capability_lease");
    }
  }
  // Without governance, a tool that passed the lease check is admitted.
  if (!kernel.governance) return gov::AdmissionAdmitted{};
  gov::GovernanceVerdict verdict = gov::evaluate(*kernel.governance, call.name, call.arguments);
  if (const auto* deny = std::get_if<gov::VerdictDeny>(&verdict)) {
    // The deny stage's name becomes the denial's kind.
    return denied(deny->reason, std::string(gov::deny_stage_name(deny->stage)));
  }
  if (const auto* limited = std::get_if<gov::VerdictRateLimited>(&verdict)) {
    return gov::AdmissionRateLimited{limited->retry_after_ms};
  }
  if (const auto* ask = std::get_if<gov::VerdictAskUser>(&verdict)) return gov::AdmissionAskUser{ask->reason};
  // Any other verdict admits.
  return gov::AdmissionAdmitted{};
}

gov::AdmissionResult check_workflow_growth(const SemanticKernel& kernel, std::uint64_t nodes) {
  // Without a node limit, growth is unrestricted.
  if (!kernel.resource_quota.max_workflow_nodes) return gov::AdmissionAdmitted{};
  const std::uint64_t present = kernel.workflow ? kernel.workflow->graph.nodes.size() : 0;
  // Saturating, so a huge request cannot wrap below the limit; 3 present plus 2 new is 5, denied
  // against max 4 but admitted against max 5.
  const std::uint64_t total = saturating_add(nodes, present);
  const std::uint32_t max = *kernel.resource_quota.max_workflow_nodes;
  if (total > max) {
    return denied("submit_nodes would grow workflow to " + std::to_string(total) + " nodes (max " + std::to_string(max) + ")",
                  "workflow_growth");
  }
  return gov::AdmissionAdmitted{};
}

}  // namespace

void release_pending_budget_grant(SemanticKernel& kernel) {
  // Moved out and reset first, so a grant is handed back at most once.
  std::optional<BudgetGrant> grant = std::move(kernel.pending_budget_grant);
  kernel.pending_budget_grant.reset();
  if (!grant) return;
  TaskControlBlock* parent = find_task(kernel.tasks.tasks, grant->parent);
  // If the parent is gone or has no pool, the reservation is dropped.
  if (!parent || !parent->plain.child_budget_remaining) return;
  each_dimension(*parent->plain.child_budget_remaining, grant->reserved, [](auto& remaining, const auto& reserved) {
    // A dimension is handed back only where both the pool and the reservation set it.
    if (!remaining || !reserved) return;
    *remaining = saturating_add(*remaining, *reserved);
  });
}

gov::AdmissionResult check_memory_write_window(SemanticKernel& kernel) {
  const std::optional<config::RateWindow>& window = kernel.resource_quota.memory_writes_per_window;
  if (!window) return gov::AdmissionAdmitted{};
  const std::uint64_t now = kernel_now_ms(kernel);
  // A timestamp ahead of now counts as age 0, so it is kept.
  auto age = [now](std::uint64_t t) { return t > now ? 0 : now - t; };
  // Entries whose age has reached the window drop out, which keeps the vector to the writes still
  // inside the window.
  std::erase_if(kernel.memory_write_times, [&](std::uint64_t t) { return age(t) >= window->window_ms; });
  if (kernel.memory_write_times.size() >= window->max_events) {
    // With max_events 0 the vector is empty and the wait is the whole window.
    if (kernel.memory_write_times.empty()) return gov::AdmissionRateLimited{window->window_ms};
    const std::uint64_t oldest_age = age(kernel.memory_write_times.front());
    // The wait runs until the front entry leaves the window: window 1000 with its age 300 gives
    // 700.
    return gov::AdmissionRateLimited{saturating_sub(window->window_ms, oldest_age)};
  }
  // Only admitted writes are recorded.
  kernel.memory_write_times.push_back(now);
  return gov::AdmissionAdmitted{};
}

gov::AdmissionResult check_spawn_admission(SemanticKernel& kernel, bool soft,
                                           const std::optional<std::string>& caller_task_id,
                                           const gov::SpawnRequest& request) {
  // A reservation from an earlier spawn is returned before this request is judged.
  release_pending_budget_grant(kernel);
  const config::ResourceQuota& quota = kernel.resource_quota;
  const std::vector<TaskControlBlock>& tasks = kernel.tasks.tasks;

  if (quota.max_concurrent_subagents) {
    const std::uint32_t m = *quota.max_concurrent_subagents;
    // A zero limit is refused even for a soft check.
    if (m == 0) return denied("max_concurrent_subagents=0 permits no spawn (misconfigured quota)", "quota");
    const auto running = static_cast<std::uint32_t>(std::count_if(tasks.begin(), tasks.end(), counts_as_running));
    if (running >= m) {
      // A soft check reports the running count instead of refusing.
      if (soft) return gov::AdmissionAtCapacity{running};
      return denied("max_concurrent_subagents=" + std::to_string(m) + " reached (" + std::to_string(running) + " running)",
                    "quota");
    }
  }

  std::optional<std::uint32_t> limit = quota.max_total_subagents;
  const std::optional<std::uint32_t> grant_subagents = kernel.budget_grant ? kernel.budget_grant->subagents : std::nullopt;
  // The tighter of the quota and the grant applies: quota 10 and grant 4 gives 4.
  if (grant_subagents) limit = limit ? std::min(*limit, *grant_subagents) : *grant_subagents;
  if (limit) {
    // Spawned counts children already released plus every task that has a process, whatever its
    // lifecycle.
    const auto spawned =
        kernel.released_children +
        static_cast<std::uint64_t>(std::count_if(tasks.begin(), tasks.end(),
                                                 [](const TaskControlBlock& t) { return t.process.has_value(); }));
    if (spawned >= *limit) {
      // The budget-exceeded observation is pushed whenever a grant sets a subagent count, even
      // when the quota is the tighter limit.
      if (grant_subagents) {
        push_kernel_observation(kernel.outbox,
                                obs::KernelObservation{obs::BudgetExceeded{kernel.plain.turn, "subagents", "",
                                                                      kernel.budget_grant->reservation_id}});
      }
      return denied("subagent grant " + std::to_string(*limit) + " reached (" + std::to_string(spawned) + " spawned locally)",
                    "budget_grant");
    }
  }

  // Only a zero depth is checked here, and it refuses any spawn.
  if (quota.max_spawn_depth && *quota.max_spawn_depth == 0) {
    return denied("max_spawn_depth=0 exceeded (depth 1)", "quota");
  }

  // Without a caller id, the root is the caller; an unknown id leaves no caller, so nothing is
  // offered.
  const TaskControlBlock* caller = caller_task_id ? find_task(tasks, *caller_task_id) : root_task(kernel);
  if (!request.capabilities.empty()) {
    std::vector<Capability> offered;
    if (caller) {
      for (const Capability& c : caller->plain.capabilities) {
        // Live uses the same boundary as the tool check: a lease expiring at the current turn is
        // no longer live.
        const bool live = !c.lease || !c.lease->expires_at_turn || *c.lease->expires_at_turn > kernel.plain.turn;
        if (c.delegatable && live) offered.push_back(c);
      }
    }
    // Any requested capability beyond what the caller can delegate refuses the spawn, listing the
    // extra ids separated by commas.
    if (std::optional<std::vector<Capability>> widening = gov::capabilities_beyond_caller(request.capabilities, offered)) {
      std::string ids;
      for (const Capability& c : *widening) {
        if (!ids.empty()) ids += ", ";
        ids += c.id;
      }
      const std::string caller_name = caller ? caller->task_id : (caller_task_id ? *caller_task_id : "<unknown>");
      return denied("capability delegation would widen authority beyond caller " + caller_name + ": " + ids,
                    "capability_delegation");
    }
  }

  // A budget is reserved only when the caller keeps a child pool; otherwise the spawn is admitted
  // without a reservation.
  if (request.budget && caller && caller->plain.child_budget_remaining) {
    // Looked up again to get a mutable parent, since `caller` points to a const task.
    TaskControlBlock* parent = find_task(kernel.tasks.tasks, caller->task_id);
    bool fits = true;
    ResourceBudget remaining = *parent->plain.child_budget_remaining;
    each_dimension(remaining, *request.budget, [&](auto& left, const auto& asked) {
      // A dimension that either side leaves unset never blocks the fit.
      if (left && asked && *asked > *left) fits = false;
    });
    if (!fits) {
      return denied("requested budget exceeds parent " + parent->task_id + "'s remaining pool", "budget_grant");
    }
    each_dimension(*parent->plain.child_budget_remaining, *request.budget, [](auto& left, const auto& asked) {
      // Subtracts the request from the pool, clamping at 0: 1000 tokens left and 300 asked leaves
      // 700.
      if (left && asked) *left = *asked > *left ? 0 : *left - *asked;
    });
    BudgetGrant grant;
    grant.parent = parent->task_id;
    grant.child = request.task_id;
    grant.reserved = *request.budget;
    // The reservation stays pending until the next spawn check or another caller of
    // release_pending_budget_grant hands it back.
    kernel.pending_budget_grant = std::move(grant);
  }
  return gov::AdmissionAdmitted{};
}

gov::AdmissionResult check_admission(SemanticKernel& kernel, const gov::AdmissionRequest& request) {
  return std::visit(
      [&](const auto& r) -> gov::AdmissionResult {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, gov::ToolUseAdmission>) {
          return check_tool_use(kernel, *r.call);
        } else if constexpr (std::is_same_v<R, gov::SpawnAdmission>) {
          // Requests made through here are never soft and use the root as caller.
          return check_spawn_admission(kernel, false, std::nullopt, r.request);
        } else if constexpr (std::is_same_v<R, gov::MemoryWriteAdmission>) {
          return check_memory_write_window(kernel);
        } else {
          // Any remaining request variant is treated as workflow growth.
          return check_workflow_growth(kernel, r.nodes);
        }
      },
      request);
}
}  // namespace tc::sched
