// The user's answer to parked tool calls: approved calls run with the rest of the batch,
// gated calls not approved are answered "permission denied: {reason}".
#pragma once

#include <string>
#include <vector>

#include "scheduler/kernel.hpp"

namespace tc::sched {

// execute_tools for the calls that run, awaiting_resume without a pending approval or a
// suspended root, else the tool-results transition over the denials.
EffectRequest resolve_approval(SemanticKernel& kernel, const std::vector<std::string>& approved_call_ids,
                               const std::vector<std::string>& denied_call_ids);

}  // namespace tc::sched
