// The start_operation payload: the root entry (an agent with its task and optional run
// spec, a workflow with its spec, or a dynamic workflow) and the initial context (the
// conversation, knowledge, capability grants and requested capabilities it starts from).
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/input/capability_patch.hpp"
#include "runtime/kernel/wire/input/knowledge.hpp"
#include "types/agent.hpp"
#include "types/capability.hpp"
#include "types/message.hpp"
#include "util/variant_members.hpp"

namespace tc::input {

struct RootAgentEntry {
  LogicalTask task;
  std::optional<LogicalAgentSpec> run_spec;
  friend bool operator==(const RootAgentEntry&, const RootAgentEntry&) = default;
};
struct RootWorkflowEntry {
  WorkflowSpec spec;
  friend bool operator==(const RootWorkflowEntry&, const RootWorkflowEntry&) = default;
};
struct RootDynamicWorkflowEntry {
  friend bool operator==(const RootDynamicWorkflowEntry&, const RootDynamicWorkflowEntry&) = default;
};

// Tagged by "kind": agent, workflow, dynamic_workflow.
struct RootEntry : std::variant<RootAgentEntry, RootWorkflowEntry, RootDynamicWorkflowEntry> {
  using variant::variant;
  TC_VARIANT_MEMBERS(RootEntry);
};

struct InitialContext {
  std::vector<LogicalMessage> messages;
  std::vector<KnowledgeEntry> knowledge;
  std::vector<CapabilityGrant> capabilities;
  std::vector<Capability> requested_capabilities;
  friend bool operator==(const InitialContext&, const InitialContext&) = default;
};

struct StartOperation {
  RootEntry entry;
  InitialContext initial_context;
  friend bool operator==(const StartOperation&, const StartOperation&) = default;
};

Status<json::Error> read_root_entry(json::Source& s, RootEntry& out);
Status<json::Error> read_initial_context(json::Source& s, InitialContext& out);
Status<json::Error> read_start_operation(json::Source& s, StartOperation& out);

// The canonical values: the entry ("kind" first; an agent's "run_spec" only when present; a
// workflow's "spec" always), the initial context (each list only when not empty) and the
// payload's two members.
json::Json write_root_entry(const RootEntry& entry);
json::Json write_initial_context(const InitialContext& context);

}  // namespace tc::input

template <>
struct tc::json::RecordSpec<tc::input::RootAgentEntry> {
  static constexpr std::string_view name = "RootAgentEntry";
  static constexpr auto fields =
      Fields{req("task", &tc::input::RootAgentEntry::task), opt("run_spec", &tc::input::RootAgentEntry::run_spec)};
};
template <>
struct tc::json::RecordSpec<tc::input::RootWorkflowEntry> {
  static constexpr std::string_view name = "RootWorkflowEntry";
  static constexpr auto fields = Fields{req("spec", &tc::input::RootWorkflowEntry::spec)};
};
template <>
struct tc::json::RecordSpec<tc::input::RootDynamicWorkflowEntry> {
  static constexpr std::string_view name = "RootDynamicWorkflowEntry";
  static constexpr auto fields = Fields{};
};
template <>
struct tc::json::UnionSpec<tc::input::RootEntry> {
  static constexpr std::string_view name = "RootEntry";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 3> names = {"agent", "workflow", "dynamic_workflow"};
};
template <>
struct tc::json::RecordSpec<tc::input::InitialContext> {
  static constexpr std::string_view name = "InitialContext";
  static constexpr auto fields =
      Fields{def("messages", &tc::input::InitialContext::messages), def("knowledge", &tc::input::InitialContext::knowledge),
             def("capabilities", &tc::input::InitialContext::capabilities),
             def("requested_capabilities", &tc::input::InitialContext::requested_capabilities)};
};
template <>
struct tc::json::RecordSpec<tc::input::StartOperation> {
  static constexpr std::string_view name = "StartOperation";
  static constexpr auto fields =
      Fields{req("entry", &tc::input::StartOperation::entry), req("initial_context", &tc::input::StartOperation::initial_context)};
};
