// The records that describe an agent's work: the task (goal, criteria, lane, free
// metadata), the agent run spec with its role, isolation, context inheritance, capability
// filter and loop round settings, and the workflow node and workflow spec built from them.
//
// Each record is declared once for the JSON record toolkit below; its readers (buffered
// content, parsed value, text) and its canonical writer follow from that declaration. The
// named reader and writer functions live in runtime/kernel/wire/input/ and
// runtime/kernel/wire/effect/agent_spec.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "runtime/kernel/wire/scalar/wire_u64.hpp"
#include "types/capability.hpp"

namespace tc {

enum class AgentRole : std::uint8_t { Explore, Plan, Implement, Verify, Custom };
enum class IsolationMode : std::uint8_t { Shared, ReadOnly, Worktree, Remote };
enum class ContextInheritance : std::uint8_t { None, SystemOnly, Full };

inline constexpr std::array<std::string_view, 5> kAgentRoleNames = {"explore", "plan", "implement", "verify", "custom"};
inline constexpr std::array<std::string_view, 4> kIsolationModeNames = {"shared", "read_only", "worktree", "remote"};
inline constexpr std::array<std::string_view, 3> kContextInheritanceNames = {"none", "system_only", "full"};

// Which capabilities an agent may see; an empty list restricts nothing.
struct CapabilityFilter {
  std::vector<CapabilityKind> allowed_kinds;
  std::vector<std::string> allowed_ids;
  bool empty() const { return allowed_kinds.empty() && allowed_ids.empty(); }
  friend bool operator==(const CapabilityFilter&, const CapabilityFilter&) = default;
};

// How an agent's loop of rounds is paced; every member may be unset.
struct LogicalLoopRoundSpec {
  std::optional<std::uint32_t> max_rounds;
  std::optional<std::uint64_t> min_sleep_ms;
  std::optional<std::uint64_t> max_sleep_ms;
  std::optional<std::string> default_action;
  friend bool operator==(const LogicalLoopRoundSpec&, const LogicalLoopRoundSpec&) = default;
};

// A unit of work. `metadata` is a free JSON value under the payload bounds (null: none).
struct LogicalTask {
  std::string goal;
  std::vector<std::string> criteria;
  std::optional<std::string> lane;
  json::Json metadata;
  friend bool operator==(const LogicalTask&, const LogicalTask&) = default;
};

// The run spec of an agent.
struct LogicalAgentSpec {
  std::string goal;
  std::optional<AgentRole> role;
  std::optional<IsolationMode> isolation;
  std::optional<ContextInheritance> context_inheritance;
  std::optional<std::string> verification_contract_id;
  CapabilityFilter capability_filter;
  std::optional<std::vector<std::string>> exposure_baseline;
  std::optional<LogicalLoopRoundSpec> loop_round;
  json::Json metadata;
  friend bool operator==(const LogicalAgentSpec&, const LogicalAgentSpec&) = default;
};

// One node of a workflow graph.
struct WorkflowNode {
  wire::NodeId node_id;
  LogicalTask task;
  std::vector<wire::NodeId> depends_on;
  std::optional<LogicalAgentSpec> run_spec;
  friend bool operator==(const WorkflowNode&, const WorkflowNode&) = default;
};

// A workflow: its name (may be empty) and its nodes.
struct WorkflowSpec {
  std::string name;
  std::vector<WorkflowNode> nodes;
  friend bool operator==(const WorkflowSpec&, const WorkflowSpec&) = default;
};

namespace detail {
// Member readers and predicates of the declarations below.
Status<json::Error> read_payload_member(json::Source& s, json::Json& out);

inline bool json_is_null(const json::Json& v) { return v.is_null(); }
inline bool filter_is_empty(const CapabilityFilter& f) { return f.empty(); }
}  // namespace detail

}  // namespace tc

// Capability kinds read and write as their names wherever a record holds one.
template <>
struct tc::json::EnumSpec<tc::CapabilityKind> {
  static constexpr auto names = tc::kCapabilityKindNames;
};
template <>
struct tc::json::EnumSpec<tc::AgentRole> {
  static constexpr auto names = tc::kAgentRoleNames;
};
template <>
struct tc::json::EnumSpec<tc::IsolationMode> {
  static constexpr auto names = tc::kIsolationModeNames;
};
template <>
struct tc::json::EnumSpec<tc::ContextInheritance> {
  static constexpr auto names = tc::kContextInheritanceNames;
};

template <>
struct tc::json::RecordSpec<tc::CapabilityFilter> {
  static constexpr std::string_view name = "CapabilityFilter";
  static constexpr auto fields = Fields{def("allowed_kinds", &tc::CapabilityFilter::allowed_kinds),
                                        def("allowed_ids", &tc::CapabilityFilter::allowed_ids)};
};

template <>
struct tc::json::RecordSpec<tc::LogicalLoopRoundSpec> {
  static constexpr std::string_view name = "LogicalLoopRoundSpec";
  static constexpr auto fields = Fields{
      opt("max_rounds", &tc::LogicalLoopRoundSpec::max_rounds),
      opt("min_sleep_ms", &tc::LogicalLoopRoundSpec::min_sleep_ms)
          .read_with(tc::wire::read_optional_u64_decimal_member)
          .write_with(tc::wire::optional_u64_decimal_value, tc::wire::write_optional_u64_decimal),
      opt("max_sleep_ms", &tc::LogicalLoopRoundSpec::max_sleep_ms)
          .read_with(tc::wire::read_optional_u64_decimal_member)
          .write_with(tc::wire::optional_u64_decimal_value, tc::wire::write_optional_u64_decimal),
      opt("default_action", &tc::LogicalLoopRoundSpec::default_action)};
};

template <>
struct tc::json::RecordSpec<tc::LogicalTask> {
  static constexpr std::string_view name = "LogicalTask";
  static constexpr auto fields = Fields{
      req("goal", &tc::LogicalTask::goal), def("criteria", &tc::LogicalTask::criteria), opt("lane", &tc::LogicalTask::lane),
      def("metadata", &tc::LogicalTask::metadata).read_with(tc::detail::read_payload_member).omit_when(tc::detail::json_is_null)};
};

template <>
struct tc::json::RecordSpec<tc::LogicalAgentSpec> {
  static constexpr std::string_view name = "LogicalAgentSpec";
  static constexpr auto fields = Fields{
      req("goal", &tc::LogicalAgentSpec::goal),
      opt("role", &tc::LogicalAgentSpec::role),
      opt("isolation", &tc::LogicalAgentSpec::isolation),
      opt("context_inheritance", &tc::LogicalAgentSpec::context_inheritance),
      opt("verification_contract_id", &tc::LogicalAgentSpec::verification_contract_id),
      def("capability_filter", &tc::LogicalAgentSpec::capability_filter).omit_when(tc::detail::filter_is_empty),
      opt("exposure_baseline", &tc::LogicalAgentSpec::exposure_baseline),
      opt("loop_round", &tc::LogicalAgentSpec::loop_round),
      def("metadata", &tc::LogicalAgentSpec::metadata)
          .read_with(tc::detail::read_payload_member)
          .omit_when(tc::detail::json_is_null)};
};

template <>
struct tc::json::RecordSpec<tc::WorkflowNode> {
  static constexpr std::string_view name = "WorkflowNode";
  static constexpr auto fields =
      Fields{req("node_id", &tc::WorkflowNode::node_id), req("task", &tc::WorkflowNode::task),
             def("depends_on", &tc::WorkflowNode::depends_on), opt("run_spec", &tc::WorkflowNode::run_spec)};
};

template <>
struct tc::json::RecordSpec<tc::WorkflowSpec> {
  static constexpr std::string_view name = "WorkflowSpec";
  static constexpr auto fields = Fields{def("name", &tc::WorkflowSpec::name), def("nodes", &tc::WorkflowSpec::nodes)};
};
