/*
 * Compiles a workflow's declared nodes into NodeSpecs whose dependencies are indices into the same
 * list. Node ids are indexed first, and any duplicate is rejected. Each node then receives a role,
 * an isolation mode and a context inheritance, taken from its run spec or from the role's
 * defaults, along with its task, any metadata overrides and its dependency indices. The finished
 * list is checked by validate_node_specs. Every failure is an InvalidConfig fault whose message
 * names the node.
 */
#include "scheduler/graph/compile.hpp"

#include <limits>
#include <unordered_map>

#include "scheduler/graph/workflow_run.hpp"
#include "types/scheduling_factors.hpp"

namespace tc::sched {

namespace {

Err<wire::KernelFault> invalid_config(std::string message) {
  return Err{wire::KernelFault{wire::FaultCode::InvalidConfig, std::move(message)}};
}

// Used when a run spec leaves isolation unset. Both Explore and Verify run read-only, and only
// Implement gets a worktree.
IsolationMode default_isolation(AgentRole role) {
  switch (role) {
    case AgentRole::Explore: return IsolationMode::ReadOnly;
    case AgentRole::Plan: return IsolationMode::Shared;
    case AgentRole::Implement: return IsolationMode::Worktree;
    case AgentRole::Verify: return IsolationMode::ReadOnly;
    case AgentRole::Custom: return IsolationMode::Shared;
  }
  return IsolationMode::Shared;
}

ContextInheritance default_inheritance(AgentRole role) {
  switch (role) {
    case AgentRole::Explore: return ContextInheritance::SystemOnly;
    case AgentRole::Plan: return ContextInheritance::Full;
    case AgentRole::Implement: return ContextInheritance::Full;
    case AgentRole::Verify: return ContextInheritance::None;
    case AgentRole::Custom: return ContextInheritance::None;
  }
  return ContextInheritance::None;
}

// A JSON number written as an integer without a minus sign.
std::optional<std::uint64_t> non_negative_integer(const json::Json& v) {
  // Only what is_u64 accepts passes; anything else makes the caller report the field as malformed.
  if (v.is_u64()) return v.as_u64();
  return std::nullopt;
}

Status<wire::KernelFault> read_metadata(const json::Json& metadata, const std::string& id, NodeSpec& spec) {
  // The metadata may keep document order (and repeats): the last member of a key counts.
  auto member = [&](std::string_view key) {
    const json::Json* found = nullptr;
    for (const json::Member& m : metadata.as_object()) {
      if (m.key == key) found = &m.value;
    }
    return found;
  };
  // A model that is not a string is silently ignored. output_schema is kept as given, whatever its
  // type.
  if (const json::Json* v = member("model"); v && v->is_string()) spec.model = v->as_string();
  if (const json::Json* v = member("output_schema")) spec.output_schema = *v;
  if (const json::Json* v = member("token_budget")) {
    auto n = non_negative_integer(*v);
    if (!n) return invalid_config("workflow node " + id + " metadata.token_budget must be a non-negative integer");
    spec.token_budget = *n;
  }
  if (const json::Json* v = member("max_turns")) {
    auto n = non_negative_integer(*v);
    // max_turns must also fit in 32 bits: 4294967296 is rejected.
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) {
      return invalid_config("workflow node " + id + " metadata.max_turns must be a 32-bit non-negative integer");
    }
    spec.max_turns = static_cast<std::uint32_t>(*n);
  }
  if (const json::Json* v = member("max_wall_ms")) {
    auto n = non_negative_integer(*v);
    if (!n) return invalid_config("workflow node " + id + " metadata.max_wall_ms must be a non-negative integer");
    spec.max_wall_ms = *n;
  }
  if (const json::Json* v = member("requested_capabilities")) {
    auto caps = read_capability_value(*v);
    if (!caps) {
      return invalid_config("workflow node " + id + " metadata.requested_capabilities is malformed: " +
                            caps.error().to_string());
    }
    // The parsed capabilities are moved out of the result into the spec.
    spec.requested_capabilities = std::move(caps).value();
  }
  if (const json::Json* v = member("requested_budget")) {
    auto budget = read_resource_budget_value(*v);
    if (!budget) {
      return invalid_config("workflow node " + id + " metadata.requested_budget is malformed: " +
                            budget.error().to_string());
    }
    spec.requested_budget = std::move(budget).value();
  }
  if (const json::Json* v = member("scheduling_factors")) {
    auto factors = read_scheduling_factors_value(*v);
    if (!factors) {
      return invalid_config("workflow node " + id + " metadata.scheduling_factors is malformed: " +
                            factors.error().to_string());
    }
    // Only these four factors from the parsed value are copied into the spec.
    spec.deadline_urgency = factors->deadline_urgency;
    spec.process_priority = factors->process_priority;
    spec.resource_pressure = factors->resource_pressure;
    spec.budget_pressure = factors->budget_pressure;
  }
  return Ok{};
}

}  // namespace

Result<std::vector<NodeSpec>, wire::KernelFault> compile_workflow_spec(const std::vector<WorkflowNode>& nodes) {
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // All ids are indexed before any dependency is resolved, so a node may depend on one declared
    // after it.
    if (!index.emplace(nodes[i].node_id.text(), i).second) {
      return invalid_config("workflow node id " + node_id_debug(nodes[i].node_id.text()) +
                            " appears twice; node identity is unique within a DAG");
    }
  }
  std::vector<NodeSpec> specs;
  specs.reserve(nodes.size());
  for (const WorkflowNode& node : nodes) {
    const std::string id = node_id_debug(node.node_id.text());
    NodeSpec spec;
    const std::optional<LogicalAgentSpec>& run = node.run_spec;
    // A node with no run spec becomes Custom, which by default gets Shared isolation and no
    // inherited context.
    spec.role = run && run->role ? *run->role : AgentRole::Custom;
    spec.isolation = run && run->isolation ? *run->isolation : default_isolation(spec.role);
    spec.context_inheritance =
        run && run->context_inheritance ? *run->context_inheritance : default_inheritance(spec.role);
    // A missing lane becomes the empty string.
    spec.task = NodeTask{node.task.goal, node.task.criteria, node.task.lane.value_or(""), node.task.metadata};
    // Metadata that is not a JSON object is skipped without error.
    if (run && run->metadata.is_object()) TC_TRY(read_metadata(run->metadata, id, spec));
    for (const wire::NodeId& dep : node.depends_on) {
      auto it = index.find(dep.text());
      if (it == index.end()) {
        return invalid_config("workflow node " + id + " depends on " + node_id_debug(dep.text()) +
                              ", which this DAG does not declare");
      }
      // The dependency is stored as its position in nodes, which is also its position in specs
      // because specs are pushed in the same order.
      spec.depends_on.push_back(it->second);
    }
    specs.push_back(std::move(spec));
  }
  // Whatever validate_node_specs rejects is reported as InvalidConfig with its error's text.
  if (auto graph = validate_node_specs(specs); !graph) return invalid_config(display_core_error(graph.error()));
  return specs;
}

}  // namespace tc::sched
