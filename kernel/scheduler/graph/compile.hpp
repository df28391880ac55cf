// Workflow compilation: the workflow nodes of a workflow specification (ids, tasks,
// dependencies by id, an optional run spec with free metadata) become the node specs the
// task graph is built from. The graph is built once here, so that a workflow that cannot
// be scheduled is refused before anything is installed.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "json/record.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "scheduler/graph/task_graph.hpp"
#include "types/agent.hpp"

namespace tc::sched {

// The four scheduling factors of a node's metadata: an object with exactly these members
// or an array of exactly four non-negative integers.
struct SchedulingFactors {
  std::uint64_t deadline_urgency = 0;
  std::uint64_t process_priority = 0;
  std::uint64_t resource_pressure = 0;
  std::uint64_t budget_pressure = 0;
  friend bool operator==(const SchedulingFactors&, const SchedulingFactors&) = default;
};

json::Read<SchedulingFactors> read_scheduling_factors_value(const json::Json& value);

// Every fault has the code invalid_config; the input is never changed.
Result<std::vector<NodeSpec>, wire::KernelFault> compile_workflow_spec(const std::vector<WorkflowNode>& nodes);

}  // namespace tc::sched

template <>
struct tc::json::RecordSpec<tc::sched::SchedulingFactors> {
  using R = tc::sched::SchedulingFactors;
  static constexpr std::string_view name = "SchedulingFactors";
  static constexpr auto fields =
      std::tuple{req("deadline_urgency", &R::deadline_urgency), req("process_priority", &R::process_priority),
                 req("resource_pressure", &R::resource_pressure), req("budget_pressure", &R::budget_pressure)};
};
