/*
 * Reads and writes a loop round result and a sub-agent join result through the record codecs
 * generated at the end of the file. The pace decision member goes through the observation codec,
 * so a round result and an observation encode a pace decision the same way.
 */
#include "scheduler/graph/loop_result.hpp"

#include "json/record_impl.hpp"
#include "runtime/kernel/wire/observation/payload.hpp"

namespace tc::sched {

json::Read<LoopResult> read_loop_round_result(const json::Json& value) { return json::read_value<LoopResult>(value); }

json::Json write_loop_result_value(const LoopResult& result) { return json::to_value(result); }

json::Read<SubAgentResult> read_sub_agent_result(const json::Json& value) {
  return json::read_value<SubAgentResult>(value);
}
json::Json write_sub_agent_result(const SubAgentResult& result) { return json::to_value(result); }

// The observations' form of a pace decision is the loop round's: a bare-number delay and
// unknown members skipped.
Status<json::Error> read_round_pace_decision(json::Source& s, std::optional<effect::PaceDecision>& out) {
  return json::read_nullable(s, out, obs::read_observed_pace_decision);
}
json::Json round_pace_decision_value(const std::optional<effect::PaceDecision>& d) {
  return d ? obs::pace_decision_value(*d) : json::Json();
}
// With no decision the streaming writer emits null, which matches the empty Json returned by
// round_pace_decision_value.
void write_round_pace_decision(json::CompactWriter& w, const std::optional<effect::PaceDecision>& d) {
  if (d) obs::write_pace_decision_json(w, *d);
  else w.null();
}

}  // namespace tc::sched

TC_JSON_RECORD_CODEC(tc::sched::LoopResult)
TC_JSON_RECORD_CODEC(tc::sched::SubAgentResult)
