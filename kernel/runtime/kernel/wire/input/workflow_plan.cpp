/*
 * Reads dynamic workflow plans, and lists of plan nodes, through the shared JSON record codec, and
 * writes a plan back as a JSON value. The codecs for both record types are listed at the end.
 */
#include "runtime/kernel/wire/input/workflow_plan.hpp"

#include "json/record_impl.hpp"

namespace tc::input {

Status<json::Error> read_dynamic_workflow_plan(json::Source& s, DynamicWorkflowPlan& out) {
  return json::Codec<DynamicWorkflowPlan>::read(s, out);
}

Status<json::Error> read_dynamic_workflow_plan_node(json::Source& s, std::vector<DynamicWorkflowPlanNode>& out) {
  return json::Codec<std::vector<DynamicWorkflowPlanNode>>::read(s, out);
}

json::Json write_dynamic_workflow_plan(const DynamicWorkflowPlan& plan) { return json::to_value(plan); }

}  // namespace tc::input

TC_JSON_RECORD_CODEC(tc::input::DynamicWorkflowPlanNode)
TC_JSON_RECORD_CODEC(tc::input::DynamicWorkflowPlan)
