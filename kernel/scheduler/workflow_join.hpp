// The join of a finished child task: its result is recorded on its control block and
// budget grant and told to the model; a workflow node's child then completes its node and
// advances the workflow, any other child wakes the root once the last awaited one is in.
// Also the agent process report that publishes the state of a child agent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scheduler/kernel.hpp"

namespace tc::sched {

enum class AgentProcessState : std::uint8_t { Running, Joined, Failed };

struct AgentProcessSnapshot {
  std::optional<LoopResult> join_result;
  std::string agent_id;
  std::optional<std::string> parent_task_id;
  std::vector<std::string> capability_ids;
  ContextInheritance context_inheritance = ContextInheritance::None;
  AgentProcessState state = AgentProcessState::Running;
  IsolationMode isolation = IsolationMode::Shared;
  AgentRole role = AgentRole::Custom;
  friend bool operator==(const AgentProcessSnapshot&, const AgentProcessSnapshot&) = default;
};

EffectRequest join_child_task(SemanticKernel& kernel, const ChildCompletedEvent& completion);
// Tells an agent's model that a child's launch failed (a workflow root has no model).
void tell_failed_launch(SemanticKernel& kernel, const std::string& task_id, const std::string& message);
// Absent when the block has no process record.
std::optional<AgentProcessSnapshot> agent_process_snapshot(const TaskControlBlock& block);
// Pushes agent_process_changed for the snapshot.
void report_agent_process_changed(SemanticKernel& kernel, const AgentProcessSnapshot& snapshot);
// Reports the task's process when the task exists and has one.
void report_agent_process_of(SemanticKernel& kernel, const std::string& task_id);

}  // namespace tc::sched
