// The canonical written form of an agent run spec, shared by task launches, agent root
// entries, workflow nodes and the logical state, and of a capability kind.
#pragma once

#include "json/value.hpp"
#include "types/agent.hpp"

namespace tc::effect {

// {"goal"; "role", "isolation", "context_inheritance", "verification_contract_id" when
// present; "capability_filter" when a list is not empty (each list only when not empty);
// "exposure_baseline" whenever present; "loop_round" when present (each member when set);
// "metadata" when not null}.
json::Json write_logical_agent_spec(const LogicalAgentSpec& spec);

// The kind's name as a JSON string ("tool" ... "agent").
json::Json write_capability_kind(CapabilityKind kind);

}  // namespace tc::effect
