/*
 * Declares the JSON codecs of the agent records from their record specs and supplies the bounded
 * payload reader that their metadata members use.
 */
#include "types/agent.hpp"

#include "json/record_impl.hpp"
#include "runtime/kernel/wire/record/payload_bounds.hpp"

namespace tc::detail {

Status<json::Error> read_payload_member(json::Source& s, json::Json& out) {
  return wire::read_bounded_payload_member(s, out);
}

}  // namespace tc::detail

TC_JSON_RECORD_CODEC(tc::CapabilityFilter)
TC_JSON_RECORD_CODEC(tc::LogicalLoopRoundSpec)
TC_JSON_RECORD_CODEC(tc::LogicalTask)
TC_JSON_RECORD_CODEC(tc::LogicalAgentSpec)
TC_JSON_RECORD_CODEC(tc::WorkflowNode)
TC_JSON_RECORD_CODEC(tc::WorkflowSpec)
