/*
 * Instantiates the codecs for the three root entry records, the RootEntry union, the initial
 * context and the start operation. The named readers and writers forward to those codecs.
 */
#include "runtime/kernel/wire/input/start_operation.hpp"

#include "json/record_impl.hpp"

namespace tc::input {

TC_VARIANT_MEMBERS_DEFINE(RootEntry)

Status<json::Error> read_root_entry(json::Source& s, RootEntry& out) { return json::Codec<RootEntry>::read(s, out); }
Status<json::Error> read_initial_context(json::Source& s, InitialContext& out) {
  return json::Codec<InitialContext>::read(s, out);
}
Status<json::Error> read_start_operation(json::Source& s, StartOperation& out) {
  return json::Codec<StartOperation>::read(s, out);
}

json::Json write_root_entry(const RootEntry& entry) { return json::to_value(entry); }
json::Json write_initial_context(const InitialContext& context) { return json::to_value(context); }


}  // namespace tc::input

// One record codec is instantiated per root entry alternative, and the union codec then dispatches
// on the tag.
TC_JSON_RECORD_CODEC(tc::input::RootAgentEntry)
TC_JSON_RECORD_CODEC(tc::input::RootWorkflowEntry)
TC_JSON_RECORD_CODEC(tc::input::RootDynamicWorkflowEntry)
TC_JSON_UNION_CODEC(tc::input::RootEntry)
TC_JSON_RECORD_CODEC(tc::input::InitialContext)
TC_JSON_RECORD_CODEC(tc::input::StartOperation)
