// The plan a host may attach when it appends nodes to a dynamic workflow: the run, a
// sequence number and one described node per appended node. The readers check form only;
// the driver checks the plan against the appended nodes. Also the replay facts of one node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace tc::input {

struct DynamicWorkflowPlanNode {
  std::string node_id;
  std::vector<std::string> depends_on;
  std::string prompt_fingerprint;
  std::string replay;
  friend bool operator==(const DynamicWorkflowPlanNode&, const DynamicWorkflowPlanNode&) = default;
};

struct DynamicWorkflowPlan {
  std::string run_id;
  std::uint32_t sequence = 0;
  std::vector<DynamicWorkflowPlanNode> nodes;
  friend bool operator==(const DynamicWorkflowPlan&, const DynamicWorkflowPlan&) = default;
};

// The facts of one dynamic workflow node's result, recorded for replay: what the host
// command carries and what its observation repeats after the turn.
struct DynamicWorkflowReplay {
  std::string run_id;
  std::uint32_t sequence = 0;
  std::string node_id;
  std::string prompt_fingerprint;
  std::string status;
  std::string replay;
  std::string result_digest;
  std::optional<std::string> termination;
  friend bool operator==(const DynamicWorkflowReplay&, const DynamicWorkflowReplay&) = default;
};

Status<json::Error> read_dynamic_workflow_plan(json::Source& s, DynamicWorkflowPlan& out);
// A list of plan nodes: a JSON array of node records.
Status<json::Error> read_dynamic_workflow_plan_node(json::Source& s, std::vector<DynamicWorkflowPlanNode>& out);

// {"run_id", "sequence", "nodes" (always)}; each node without "depends_on" when empty.
json::Json write_dynamic_workflow_plan(const DynamicWorkflowPlan& plan);

}  // namespace tc::input

template <>
struct tc::json::RecordSpec<tc::input::DynamicWorkflowPlanNode> {
  static constexpr std::string_view name = "DynamicWorkflowPlanNode";
  static constexpr auto fields = Fields{
      req("node_id", &tc::input::DynamicWorkflowPlanNode::node_id), def("depends_on", &tc::input::DynamicWorkflowPlanNode::depends_on),
      req("prompt_fingerprint", &tc::input::DynamicWorkflowPlanNode::prompt_fingerprint),
      req("replay", &tc::input::DynamicWorkflowPlanNode::replay)};
};
template <>
struct tc::json::RecordSpec<tc::input::DynamicWorkflowPlan> {
  static constexpr std::string_view name = "DynamicWorkflowPlan";
  static constexpr auto fields =
      Fields{req("run_id", &tc::input::DynamicWorkflowPlan::run_id), req("sequence", &tc::input::DynamicWorkflowPlan::sequence),
             req("nodes", &tc::input::DynamicWorkflowPlan::nodes)};
};
