// Readers and writers of the spec records that inputs carry: tasks, agent run specs with
// their capability filter and loop round settings, node id lists, workflow nodes and
// workflow specs, and the bounded free JSON value.
//
// Each record has a reader over a source (a member of a document being parsed: text or
// buffered content) and a reader over a parsed JSON value. They apply the same rules and
// differ where the source families differ: member order (document order vs the byte order
// of names), duplicates (never seen in a value), surplus array elements ("N elements in
// sequence" vs "fewer elements in array"), and the one-member enumeration object, whose
// value may be {} only in a document.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "types/agent.hpp"

namespace tc::input {

// ---- tasks, node id lists, bounded values

Status<json::Error> read_logical_task(json::Source& s, LogicalTask& out);
json::Read<LogicalTask> read_logical_task_value(const json::Json& value);
Status<json::Error> read_node_id_list(json::Source& s, std::vector<wire::NodeId>& out);
json::Read<std::vector<wire::NodeId>> read_node_id_list_value(const json::Json& value);
// Any JSON value, held to the payload bounds with the value at depth 1; a violation reads
// "wire scalar rejected: {}".
json::Read<json::Json> read_bounded_payload_value(const json::Json& value);
// Inserts "task": {"goal"; "criteria" when not empty; "lane" when present; "metadata" when
// not null}.
void write_logical_task_field(json::Json& obj, const LogicalTask& task);

// ---- agent specs

Status<json::Error> read_logical_agent_spec(json::Source& s, LogicalAgentSpec& out);
// A spec behind the optional wrapper: null gives no spec.
Status<json::Error> read_optional_logical_agent_spec(json::Source& s, std::optional<LogicalAgentSpec>& out);
// Over a parsed value: null gives no spec.
json::Read<std::optional<LogicalAgentSpec>> read_logical_agent_spec_value(const json::Json& value);

Status<json::Error> read_agent_role(json::Source& s, AgentRole& out);
Status<json::Error> read_isolation(json::Source& s, IsolationMode& out);
Status<json::Error> read_context_inheritance(json::Source& s, ContextInheritance& out);
// Over a parsed value: null gives none.
json::Read<std::optional<AgentRole>> read_agent_role_value(const json::Json& value);
json::Read<std::optional<IsolationMode>> read_isolation_value(const json::Json& value);
json::Read<std::optional<ContextInheritance>> read_context_inheritance_value(const json::Json& value);

// Inserts "run_spec" holding the written spec, or null when there is none.
void write_run_spec_field(json::Json& obj, const std::optional<LogicalAgentSpec>& spec);

// ---- capability filters and loop round specs

Status<json::Error> read_capability_filter(json::Source& s, CapabilityFilter& out);
json::Read<CapabilityFilter> read_capability_filter_value(const json::Json& value);
Status<json::Error> read_capability_kind_set(json::Source& s, std::vector<CapabilityKind>& out);
json::Read<std::vector<CapabilityKind>> read_capability_kind_set_value(const json::Json& value);
Status<json::Error> read_loop_round_spec(json::Source& s, LogicalLoopRoundSpec& out);
// Over a parsed value: null gives no spec.
json::Read<std::optional<LogicalLoopRoundSpec>> read_loop_round_spec_value(const json::Json& value);

// ---- member and name identifiers (position in declaration order, or the refusal)

json::Read<std::size_t> identify_loop_round_spec_field(std::string_view name);
json::Read<AgentRole> identify_agent_role(std::string_view name);
json::Read<IsolationMode> identify_isolation(std::string_view name);
json::Read<ContextInheritance> identify_context_inheritance(std::string_view name);

// ---- workflow nodes and specs

Status<json::Error> read_workflow_node_list(json::Source& s, std::vector<WorkflowNode>& out);
json::Read<std::vector<WorkflowNode>> read_workflow_node_list_value(const json::Json& value);
Status<json::Error> read_workflow_spec(json::Source& s, WorkflowSpec& out);
// Inserts "nodes": an array of node objects ("node_id", "task"; "depends_on" when not
// empty; "run_spec" when present), written even when the list is empty.
void write_workflow_nodes_field(json::Json& obj, const std::vector<WorkflowNode>& nodes);
// {"name" when not empty, "nodes" when not empty}.
json::Json write_workflow_spec(const WorkflowSpec& spec);

}  // namespace tc::input
