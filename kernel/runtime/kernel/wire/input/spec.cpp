/*
 * Implements the spec readers and writers. Source readers forward to json::Codec, and value
 * readers forward to json::read_value or, when they return an optional, to read_optional_value.
 * The writers build JSON objects by hand and omit empty or absent members. They reuse the effect
 * writers for node ids and run specs, so workflow nodes share that layout.
 */
#include "runtime/kernel/wire/input/spec.hpp"

#include "runtime/kernel/wire/effect/agent_spec.hpp"
#include "runtime/kernel/wire/effect/ids.hpp"
#include "json/record_fields.hpp"

namespace tc::input {

namespace {

// The name's position in the enum's names table is cast to the enum, so the table order must
// follow the enumerators. An unmatched name yields an unknown_variant error that lists every name.
template <class E>
json::Read<E> identify_name(std::string_view name) {
  constexpr auto& names = json::EnumSpec<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<E>(i);
  return Err{json::unknown_variant(name, names)};
}

// Reads into std::optional<T>, which is how the value readers using it turn null into none.
template <class T>
json::Read<std::optional<T>> read_optional_value(const json::Json& value) {
  return json::read_value<std::optional<T>>(value);
}

}  // namespace

// ---- tasks, node id lists, bounded values

Status<json::Error> read_logical_task(json::Source& s, LogicalTask& out) {
  return json::Codec<LogicalTask>::read(s, out);
}
json::Read<LogicalTask> read_logical_task_value(const json::Json& value) { return json::read_value<LogicalTask>(value); }

Status<json::Error> read_node_id_list(json::Source& s, std::vector<wire::NodeId>& out) {
  return json::Codec<std::vector<wire::NodeId>>::read(s, out);
}
json::Read<std::vector<wire::NodeId>> read_node_id_list_value(const json::Json& value) {
  return json::read_value<std::vector<wire::NodeId>>(value);
}

json::Read<json::Json> read_bounded_payload_value(const json::Json& value) {
  json::Json out;
  // The parsed value is treated as a source of the Value family and read through the payload
  // member reader, so a payload member's bounds apply. The first failure is returned.
  json::TreeSource src(value, json::Family::Value);
  TC_TRY(tc::detail::read_payload_member(src, out));
  return out;
}

void write_logical_task_field(json::Json& obj, const LogicalTask& task) { obj.set("task", json::to_value(task)); }

// ---- agent specs

Status<json::Error> read_logical_agent_spec(json::Source& s, LogicalAgentSpec& out) {
  return json::Codec<LogicalAgentSpec>::read(s, out);
}
Status<json::Error> read_optional_logical_agent_spec(json::Source& s, std::optional<LogicalAgentSpec>& out) {
  return json::Codec<std::optional<LogicalAgentSpec>>::read(s, out);
}
json::Read<std::optional<LogicalAgentSpec>> read_logical_agent_spec_value(const json::Json& value) {
  return read_optional_value<LogicalAgentSpec>(value);
}

Status<json::Error> read_agent_role(json::Source& s, AgentRole& out) { return json::Codec<AgentRole>::read(s, out); }
Status<json::Error> read_isolation(json::Source& s, IsolationMode& out) {
  return json::Codec<IsolationMode>::read(s, out);
}
Status<json::Error> read_context_inheritance(json::Source& s, ContextInheritance& out) {
  return json::Codec<ContextInheritance>::read(s, out);
}
json::Read<std::optional<AgentRole>> read_agent_role_value(const json::Json& value) {
  return read_optional_value<AgentRole>(value);
}
json::Read<std::optional<IsolationMode>> read_isolation_value(const json::Json& value) {
  return read_optional_value<IsolationMode>(value);
}
json::Read<std::optional<ContextInheritance>> read_context_inheritance_value(const json::Json& value) {
  return read_optional_value<ContextInheritance>(value);
}

void write_run_spec_field(json::Json& obj, const std::optional<LogicalAgentSpec>& spec) {
  // An absent spec writes a null member instead of leaving the member out.
  obj.set("run_spec", spec ? effect::write_logical_agent_spec(*spec) : json::Json());
}

// ---- capability filters and loop round specs

Status<json::Error> read_capability_filter(json::Source& s, CapabilityFilter& out) {
  return json::Codec<CapabilityFilter>::read(s, out);
}
json::Read<CapabilityFilter> read_capability_filter_value(const json::Json& value) {
  return json::read_value<CapabilityFilter>(value);
}
Status<json::Error> read_capability_kind_set(json::Source& s, std::vector<CapabilityKind>& out) {
  return json::Codec<std::vector<CapabilityKind>>::read(s, out);
}
json::Read<std::vector<CapabilityKind>> read_capability_kind_set_value(const json::Json& value) {
  return json::read_value<std::vector<CapabilityKind>>(value);
}
Status<json::Error> read_loop_round_spec(json::Source& s, LogicalLoopRoundSpec& out) {
  return json::Codec<LogicalLoopRoundSpec>::read(s, out);
}
json::Read<std::optional<LogicalLoopRoundSpec>> read_loop_round_spec_value(const json::Json& value) {
  return read_optional_value<LogicalLoopRoundSpec>(value);
}

// ---- identifiers

json::Read<std::size_t> identify_loop_round_spec_field(std::string_view name) {
  return json::identify_record_field<LogicalLoopRoundSpec>(name);
}
// Each identifier maps a name to its enumerator through identify_name. For example, the first
// entry of EnumSpec<AgentRole>::names gives the enumerator with value 0.
json::Read<AgentRole> identify_agent_role(std::string_view name) { return identify_name<AgentRole>(name); }
json::Read<IsolationMode> identify_isolation(std::string_view name) { return identify_name<IsolationMode>(name); }
json::Read<ContextInheritance> identify_context_inheritance(std::string_view name) {
  return identify_name<ContextInheritance>(name);
}

// ---- workflow nodes and specs

Status<json::Error> read_workflow_node_list(json::Source& s, std::vector<WorkflowNode>& out) {
  return json::Codec<std::vector<WorkflowNode>>::read(s, out);
}
json::Read<std::vector<WorkflowNode>> read_workflow_node_list_value(const json::Json& value) {
  return json::read_value<std::vector<WorkflowNode>>(value);
}
Status<json::Error> read_workflow_spec(json::Source& s, WorkflowSpec& out) {
  return json::Codec<WorkflowSpec>::read(s, out);
}

void write_workflow_nodes_field(json::Json& obj, const std::vector<WorkflowNode>& nodes) {
  json::Json list = json::Json::array();
  // One slot is reserved per node, and the list is set under "nodes" even when it is empty.
  list.as_array().reserve(nodes.size());
  for (const WorkflowNode& n : nodes) {
    json::Json node = json::Json::object();
    effect::write_node_id_field(node, n.node_id);
    write_logical_task_field(node, n.task);
    // depends_on and run_spec are omitted when empty or absent, so a plain node carries only
    // node_id and task.
    if (!n.depends_on.empty()) effect::write_node_id_list_field(node, "depends_on", n.depends_on);
    if (n.run_spec) write_run_spec_field(node, n.run_spec);
    // Each built node object is moved into the list instead of copied.
    list.push(std::move(node));
  }
  obj.set("nodes", std::move(list));
}

json::Json write_workflow_spec(const WorkflowSpec& spec) {
  json::Json obj = json::Json::object();
  // An empty name and an empty node list are both left out, so an empty spec writes {}.
  if (!spec.name.empty()) obj.set("name", json::Json(spec.name));
  if (!spec.nodes.empty()) write_workflow_nodes_field(obj, spec.nodes);
  return obj;
}

}  // namespace tc::input
