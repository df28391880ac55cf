/*
 * Reads and writes external events and their parts. Each reader pulls one value from a Source into
 * its out parameter through the type's json codec and returns the codec's error status. The
 * writers build canonical Json values with to_value.
 */
#include "runtime/kernel/wire/input/external_event.hpp"

#include "json/record_impl.hpp"

namespace tc::input {

TC_VARIANT_MEMBERS_DEFINE(ExternalEvent)

Status<json::Error> read_external_event(json::Source& s, ExternalEvent& out) {
  return json::Codec<ExternalEvent>::read(s, out);
}
Status<json::Error> read_logical_signal(json::Source& s, LogicalSignal& out) {
  return json::Codec<LogicalSignal>::read(s, out);
}
Status<json::Error> read_signal_target(json::Source& s, SignalTarget& out) {
  return json::Codec<SignalTarget>::read(s, out);
}
Status<json::Error> read_signal_source(json::Source& s, SignalSource& out) {
  return json::Codec<SignalSource>::read(s, out);
}
Status<json::Error> read_signal_urgency(json::Source& s, SignalUrgency& out) {
  return json::Codec<SignalUrgency>::read(s, out);
}
Status<json::Error> read_child_result(json::Source& s, ChildResult& out) {
  return json::Codec<ChildResult>::read(s, out);
}
Status<json::Error> read_usage_facts(json::Source& s, UsageFacts& out) {
  return json::Codec<UsageFacts>::read(s, out);
}
Status<json::Error> read_child_status(json::Source& s, effect::ChildStatus& out) {
  return json::Codec<effect::ChildStatus>::read(s, out);
}
Status<json::Error> read_parent_requests(json::Source& s, std::vector<SyscallRequest>& out) {
  return json::Codec<std::vector<SyscallRequest>>::read(s, out);
}

json::Json write_external_event(const ExternalEvent& event) { return json::to_value(event); }
json::Json write_logical_signal(const LogicalSignal& signal) { return json::to_value(signal); }
// Writes the id as a plain string member.
void write_signal_id_field(json::Json& obj, const wire::SignalId& id) { obj.set("signal_id", json::Json(id.text())); }

namespace detail {
// A null score reads as absent. Any other value goes through the wire observation-float reader.
Status<json::Error> read_optional_observation_float(json::Source& s, std::optional<double>& out) {
  return json::read_nullable(s, out, wire::read_observation_float_member);
}
}  // namespace detail

}  // namespace tc::input

// The record codecs come before the union codec that writes and reads their alternatives.
TC_JSON_RECORD_CODEC(tc::input::DeliverSignal)
TC_JSON_RECORD_CODEC(tc::input::UsageFacts)
TC_JSON_RECORD_CODEC(tc::input::ChildResult)
TC_JSON_RECORD_CODEC(tc::input::ChildCompleted)
TC_JSON_UNION_CODEC(tc::input::ExternalEvent)
