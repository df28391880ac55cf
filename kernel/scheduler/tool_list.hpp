// The tools offered to the model for a provider call: the kernel's own tool names, the
// catalogue tools governance denies for the whole run (and the pinned notice naming them),
// the run spec's capability filter and exposure rules, and the pace tool of a loop round.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "scheduler/kernel.hpp"
#include "types/tool_schema.hpp"

namespace tc::sched {

inline constexpr std::string_view kGovernanceNoticeKey = "governance:denied-tools";
inline constexpr std::string_view kPaceToolName = "pace";

// "skill", "memory", "knowledge", "update_plan", "read_result".
bool is_meta_tool_name(std::string_view name);
// The meta tools and the syscall tools ("pace" is neither).
bool is_kernel_tool_name(std::string_view name);
// skill, memory and knowledge name their own kinds; every other name is a tool.
CapabilityKind tool_capability_kind(std::string_view name);

// Catalogue tools (kernel tool names skipped) that the veto or permission stage denies,
// in catalogue order; empty unless governance hides denied tools. No window changes.
std::vector<std::string> collect_governance_denied_tools(const SemanticKernel& kernel);
bool capability_filter_admits_tool(const CapabilityFilter& filter, std::string_view tool);

// The names the active skills grant, visited by name; empty as soon as one active skill is
// unknown to the catalogue or grants no tool.
std::set<std::string> skill_grant_set(const context::ContextManager& context);
bool tool_is_exposed(const std::set<std::string>& exposure_baseline, const std::set<std::string>& stable_core_tool_ids,
                     const std::set<std::string>& skill_grants, std::string_view tool);

ToolSchema pace_tool_schema();

// Keeps the pinned "governance:denied-tools" knowledge entry in step with the denied tools:
// added or replaced when the text changes, marked for eviction once when none are denied.
// True when it changed the context (the entry added, replaced or marked).
bool governance_denied_tools_notice(SemanticKernel& kernel);
// The catalogue less governance-denied tools, then the builtin tools, filtered by the run
// spec's capability filter and by exposure, then the pace tool of a loop round.
std::vector<ToolSchema> build_provider_tool_catalog(const SemanticKernel& kernel);

}  // namespace tc::sched
