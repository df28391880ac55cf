// Governance and GovernanceVerdict: the kernel's governance pipeline for a Python host,
// configured call by call and judging tool calls on demand.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "binding/class.hpp"
#include "scheduler/governance/pipeline.hpp"

namespace tc::py {

struct GovernanceVerdict {
  std::string kind;                     // allow, deny, rate_limited, ask_user
  std::optional<std::string> reason;    // deny and ask_user
  std::optional<double> retry_after_ms;  // rate_limited

  static const ClassSpec<GovernanceVerdict>& py_class();
};

struct Governance {
  std::string default_action = "allow";
  std::unique_ptr<gov::GovernancePipeline> pipeline;
  std::string agent_id = "anonymous";  // travels with every call; no stage reads it
  std::string session_id;

  static const ClassSpec<Governance>& py_class();
};

// The action a configuration word ("allow", "deny", "ask_user") names; any other text names
// none.
std::optional<gov::PolicyAction> policy_action_from(const std::string& text);
GovernanceVerdict python_verdict(const gov::GovernanceVerdict& verdict);

}  // namespace tc::py
