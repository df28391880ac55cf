// The governance pipeline: judges one tool call (a tool name and its JSON arguments)
// against parameter constraints, permission rules, vetoed tools and per-tool rate limits,
// in that order, and answers with the most severe verdict. Its only state between calls
// is the rate limits' call windows and its clock. Every verdict is a value; nothing here
// refuses or fails.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "runtime/kernel/wire/config/types.hpp"
#include "util/compared_members.hpp"
#include "util/variant_members.hpp"

namespace tc::gov {

using config::PolicyAction;
using config::PolicyRule;

struct ToolRateLimit {
  std::uint64_t window_ms = 0;
  std::uint32_t max_calls = 0;
  friend bool operator==(const ToolRateLimit&, const ToolRateLimit&) = default;
};

inline constexpr ToolRateLimit kDefaultRateLimit{60000, 60};

struct RequiredConstraint {
  friend bool operator==(const RequiredConstraint&, const RequiredConstraint&) = default;
};
struct EnumConstraint {
  std::vector<std::string> values;
  friend bool operator==(const EnumConstraint&, const EnumConstraint&) = default;
};
struct RangeConstraint {
  std::optional<double> min;
  std::optional<double> max;
  friend bool operator==(const RangeConstraint&, const RangeConstraint&) = default;
};

struct ParameterConstraint {
  std::string tool;        // compared exactly with the tool name
  std::string param_path;  // dotted path into the arguments
  std::variant<RequiredConstraint, EnumConstraint, RangeConstraint> kind;
  friend bool operator==(const ParameterConstraint&, const ParameterConstraint&) = default;
};

enum class DenyStage : std::uint8_t { Constraint, Permission, Veto };
std::string_view deny_stage_name(DenyStage stage);  // "constraint", "permission", "veto"

struct VerdictAllow {
  friend bool operator==(const VerdictAllow&, const VerdictAllow&) = default;
};
struct VerdictRateLimited {
  std::uint64_t retry_after_ms = 0;
  friend bool operator==(const VerdictRateLimited&, const VerdictRateLimited&) = default;
};
struct VerdictAskUser {
  std::string reason;
  friend bool operator==(const VerdictAskUser&, const VerdictAskUser&) = default;
};
struct VerdictDeny {
  std::string reason;
  DenyStage stage = DenyStage::Constraint;
  friend bool operator==(const VerdictDeny&, const VerdictDeny&) = default;
};

// Severity is the variant's position: allow 0 < rate_limited 1 < ask_user 2 < deny 3.
struct GovernanceVerdict : std::variant<VerdictAllow, VerdictRateLimited, VerdictAskUser, VerdictDeny> {
  using variant::variant;
  TC_VARIANT_MEMBERS(GovernanceVerdict);
  std::size_t severity() const { return index(); }
  // "allow", "rate_limited", "ask_user" or "deny".
  std::string_view kind_name() const;
};

struct GovernancePipeline {
  std::vector<PolicyRule> rules;
  PolicyAction default_action = PolicyAction::Allow;
  std::vector<ParameterConstraint> constraints;
  std::unordered_set<std::string> vetoed_tools;
  std::unordered_map<std::string, std::deque<std::uint64_t>> windows;  // call times, oldest first
  std::unordered_map<std::string, ToolRateLimit> rate_limits;
  ToolRateLimit default_rate_limit = kDefaultRateLimit;
  // The clock, which every step sets before anything reads it: not part of the state between
  // steps.
  NotCompared<std::uint64_t> now_ms;
  bool hide_denied_tools = false;
  friend bool operator==(const GovernancePipeline&, const GovernancePipeline&) = default;
};
// Every member of GovernancePipeline in declaration order, with where the checkpoint keeps
// it or why a restore needs nothing (util/member_table.hpp; kernel.cpp checks it).
#define TC_GOVERNANCE_PIPELINE_MEMBERS(X)                                                     \
  X(rules, not_persisted("rebuilt from the live configuration's governance policy"))          \
  X(default_action, not_persisted("rebuilt from the live configuration's governance policy")) \
  X(constraints, not_persisted("rebuilt from the live configuration's governance policy"))    \
  X(vetoed_tools, not_persisted("rebuilt from the live configuration's governance policy"))   \
  X(windows, kept("syscall.governance.windows"))                                              \
  X(rate_limits, not_persisted("rebuilt from the live configuration's governance policy"))    \
  X(default_rate_limit, not_persisted("rebuilt from the live configuration's governance policy")) \
  X(now_ms, kept("syscall.governance.clock_ms"))                                              \
  X(hide_denied_tools, not_persisted("rebuilt from the live configuration's governance policy"))

GovernancePipeline new_governance_pipeline(PolicyAction default_action);
void add_permission_rule(GovernancePipeline& p, std::string pattern, PolicyAction action);
void block_tool(GovernancePipeline& p, std::string name);
// Inserts or replaces the tool's own limit; its call window stays.
void set_rate_limit(GovernancePipeline& p, std::string tool_name, std::uint32_t max_calls, std::uint64_t window_ms);
void require_param(GovernancePipeline& p, std::string tool_name, std::string param_path);
void allow_param_values(GovernancePipeline& p, std::string tool_name, std::string param_path,
                        std::vector<std::string> allowed_values);
void limit_param_range(GovernancePipeline& p, std::string tool_name, std::string param_path, std::optional<double> min,
                       std::optional<double> max);
void set_time(GovernancePipeline& p, std::uint64_t now_ms);

// None for a trivial policy (allow by default, nothing hidden, no rules, vetoes, limits or
// constraints): the kernel then applies no governance.
std::optional<GovernancePipeline> build_governance_pipeline(const config::ResolvedGovernancePolicy& policy);

// All four stages, merged by severity; records the call in the tool's window when the rate
// limit admits it, whatever the other stages decided.
GovernanceVerdict evaluate(GovernancePipeline& p, std::string_view tool_name, const json::Json& arguments);
// The permission stage alone; none when it allows.
std::optional<GovernanceVerdict> check_permission(const GovernancePipeline& p, std::string_view tool_name);
// The veto stage alone.
std::optional<GovernanceVerdict> check_veto(const GovernancePipeline& p, std::string_view tool_name);
// The refusal the policy in force gives the call now, if any: its parameter constraints, a
// deny rule or a veto. Records nothing (the rate limit is not consulted).
std::optional<VerdictDeny> refusal_now(const GovernancePipeline& p, std::string_view tool_name, const json::Json& arguments);

// Whether a rule's pattern matches a tool name ("*", "prefix*", "*suffix" or exact).
bool pattern_matches(std::string_view pattern, std::string_view tool_name);
// RFC 6901 resolution of the JSON Pointer "/" + path with every "." made "/".
const json::Json* resolve_param_path(const json::Json& arguments, std::string_view param_path);

}  // namespace tc::gov
