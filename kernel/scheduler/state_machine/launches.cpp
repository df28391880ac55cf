/*
 * Builds the spawn_tasks effect body from a spawn request, one launch per spawned node. Each
 * spawn's agent id is parsed into a task id, an attempt id "<agent>:attempt:<n>" and a launch
 * token naming the operation, step and agent. Its role, isolation and inheritance strings become
 * enums, or stay empty when unknown. Its budget hints and the final messages of its input agents
 * go into the launch metadata. Building a launch writes the attempt into kernel.attempts before
 * the later checks run. mark_tasks_launching is applied afterwards to the launched ids.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/state_machine/launches.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "types/message_text.hpp"
#include "runtime/kernel/wire/effect/agent_id.hpp"
#include "runtime/kernel/wire/effect/effect_id.hpp"
#include "runtime/kernel/wire/record/payload_bounds.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

namespace {

// Parses text into the given id type; a parse failure becomes a MalformedEnvelope fault carrying
// the parser's message, so every id built in this file fails the same way.
template <class Id>
Result<Id, KernelFault> branded(std::string text) {
  auto id = Id::parse(std::move(text));
  if (!id) return Err{make_fault(FaultCode::MalformedEnvelope, id.error().message)};
  return std::move(*id);
}

// An unrecognised string gives nullopt rather than a fault, so the spec simply lacks that field;
// isolation_of and inheritance_of below behave the same.
std::optional<AgentRole> role_of(std::string_view s) {
  if (s == "explore") return AgentRole::Explore;
  if (s == "plan") return AgentRole::Plan;
  if (s == "implement") return AgentRole::Implement;
  if (s == "verify") return AgentRole::Verify;
  return std::nullopt;
}

std::optional<IsolationMode> isolation_of(std::string_view s) {
  if (s == "read_only") return IsolationMode::ReadOnly;
  if (s == "worktree") return IsolationMode::Worktree;
  if (s == "remote") return IsolationMode::Remote;
  return std::nullopt;
}

std::optional<ContextInheritance> inheritance_of(std::string_view s) {
  if (s == "none") return ContextInheritance::None;
  if (s == "system_only") return ContextInheritance::SystemOnly;
  if (s == "full") return ContextInheritance::Full;
  return std::nullopt;
}

// Only the hints the spawn sets appear as keys. input_agent_ids lists the inputs in the spawn's
// order, repeats included. dependency_outputs has only ids whose joined final message flattens to
// text. For example, inputs ["b","a"] where only a has finished give ids ["b","a"] and outputs
// {"a": its text}.
json::Json launch_metadata(const SemanticKernel& kernel, const obs::WorkflowSpawnInfo& spawn) {
  json::Json meta = json::Json::object();
  if (spawn.model_hint) meta.set("model_hint", json::Json(*spawn.model_hint));
  if (spawn.output_schema) meta.set("output_schema", *spawn.output_schema);
  if (spawn.token_budget) meta.set("token_budget", json::Json::u64(*spawn.token_budget));
  if (spawn.max_turns) meta.set("max_turns", json::Json::u64(*spawn.max_turns));
  if (spawn.max_wall_ms) meta.set("max_wall_ms", json::Json::u64(*spawn.max_wall_ms));
  if (!spawn.input_agent_ids.empty()) {
    json::Json ids = json::Json::array();
    std::map<std::string, std::string> outputs;  // byte order, one per id
    for (const std::string& id : spawn.input_agent_ids) {
      ids.push(json::Json(id));
      const TaskControlBlock* task = find_task(kernel.tasks.tasks, id);
      // A missing task, or one with no process, no join result or no final message, still appears
      // in input_agent_ids but adds no output.
      if (!task || !task->process || !task->process->join_result || !task->process->join_result->final_message) continue;
      if (std::optional<FlattenedMessage> flat = flatten_message_text(*task->process->join_result->final_message)) {
        // emplace keeps the first text when an id is listed twice.
        outputs.emplace(id, std::move(flat->text));
      }
    }
    meta.set("input_agent_ids", std::move(ids));
    json::Json deps = json::Json::object();
    for (auto& [id, text] : outputs) deps.set(id, json::Json(std::move(text)));
    meta.set("dependency_outputs", std::move(deps));
  }
  return meta;
}

}  // namespace

// The token reads "<operation>:step:<seq>:launch:<agent>", with ":attempt:<n>" appended after a
// first attempt. For example, operation op, step 3, agent n1 and attempt 2 give
// "op:step:3:launch:n1:attempt:2" and attempt id "n1:attempt:2".
Result<effect::TaskLaunch, KernelFault> build_task_launch(SemanticKernel& kernel, const StepContext& step,
                                                  const obs::WorkflowSpawnInfo& spawn, std::uint32_t attempt) {
  auto task_id = branded<wire::TaskId>(spawn.agent_id);
  if (!task_id) return Err{std::move(task_id).error()};
  auto attempt_id = branded<wire::AttemptId>(spawn.agent_id + ":attempt:" + std::to_string(attempt));
  if (!attempt_id) return Err{std::move(attempt_id).error()};
  std::string token = step.operation_id.text() + ":step:" + std::to_string(step.step_seq) + ":launch:" + spawn.agent_id;
  if (attempt != 1) token += ":attempt:" + std::to_string(attempt);
  auto launch_token = branded<wire::LaunchToken>(std::move(token));
  if (!launch_token) return Err{std::move(launch_token).error()};
  // Recorded before the metadata bounds check and the node id derivation, so a fault from either
  // still leaves this attempt as the task's current one; advance_state_machine's preempt branch
  // reads it from here.
  kernel.attempts[spawn.agent_id] = attempt_id->text();

  json::Json metadata = launch_metadata(kernel, spawn);
  // Metadata failing the wire payload bounds makes the launch fail with the bounds message as a
  // MalformedEnvelope fault.
  if (Status<std::string> bounds = wire::check_payload_bounds(metadata, 1); !bounds) {
    return Err{make_fault(FaultCode::MalformedEnvelope, bounds.error())};
  }
  LogicalAgentSpec spec;
  spec.goal = spawn.goal;
  spec.role = role_of(spawn.role);
  spec.isolation = isolation_of(spawn.isolation);
  spec.context_inheritance = inheritance_of(spawn.context_inheritance);
  spec.metadata = std::move(metadata);
  auto node_id = effect::derive_internal_agent_id(step.node_ids(), spawn.agent_id);
  if (!node_id) return Err{std::move(node_id).error()};
  return effect::TaskLaunch{std::move(*task_id), std::move(*attempt_id), std::move(*launch_token), std::move(*node_id),
                    std::move(spec)};
}

// Each spawn gets the attempt first_launch_attempt gives for its agent. Spawns are built in
// request order and the first fault returns at once. Attempts written by earlier spawns are not
// undone.
Result<effect::SpawnTasksEffect, KernelFault> build_spawn_tasks_effect(SemanticKernel& kernel, const StepContext& step,
                                                               const SpawnTasksRequest& request) {
  effect::SpawnTasksEffect effect;
  for (const obs::WorkflowSpawnInfo& spawn : request.spawns) {
    auto launch = build_task_launch(kernel, step, spawn, first_launch_attempt(kernel, spawn.agent_id));
    if (!launch) return Err{std::move(launch).error()};
    effect.tasks.push_back(std::move(*launch));
  }
  if (request.budget) {
    effect::WorkflowBudget budget;
    budget.max_total_tokens = request.budget->tokens_max;
    if (request.budget->max_concurrent_subagents) {
      // saturating_cast clamps a limit above the uint32 range instead of wrapping it.
      budget.max_concurrency = saturating_cast<std::uint32_t>(*request.budget->max_concurrent_subagents);
    }
    effect.budget = budget;
  }
  return effect;
}

// Only tasks that exist and are in pending_launch move to starting. Unknown ids and tasks in any
// other lifecycle are left as they are, so calling it again with the same ids changes nothing.
void mark_tasks_launching(TaskTable& table, const std::vector<std::string>& task_ids) {
  for (const std::string& id : task_ids) {
    TaskControlBlock* task = find_task(table.tasks, id);
    if (task && task->lifecycle == kLifecyclePendingLaunch) task->lifecycle = kLifecycleStarting;
  }
}

}  // namespace tc::sched
