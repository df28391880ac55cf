/*
 * Writes a run spec through its JSON codec, and a capability kind as its name string.
 */
#include "runtime/kernel/wire/effect/agent_spec.hpp"

namespace tc::effect {

json::Json write_logical_agent_spec(const LogicalAgentSpec& spec) { return json::to_value(spec); }

json::Json write_capability_kind(CapabilityKind kind) { return json::Json(capability_kind_name(kind)); }

}  // namespace tc::effect
