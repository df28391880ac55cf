/*
 * Reads and writes tool results as JSON. Each reader passes buffered content to the record
 * toolkit's content reader for one type. The disposition and tools-success writers set object
 * members by hand. The codecs for the six record and union types are compiled at the end.
 */
#include "types/tool_result.hpp"

#include "json/record_impl.hpp"

namespace tc {

TC_VARIANT_MEMBERS_DEFINE(ToolResultPayload)

json::Read<std::vector<ToolResultPayload>> read_tool_result_payloads(const json::Json& content) {
  return json::read_content<std::vector<ToolResultPayload>>(content);
}
json::Read<std::vector<ToolMeasurement>> read_tool_measurement(const json::Json& content) {
  return json::read_content<std::vector<ToolMeasurement>>(content);
}
json::Read<ToolResultPayload> read_tool_result_payload(const json::Json& content) {
  return json::read_content<ToolResultPayload>(content);
}
json::Read<ToolResult> read_tool_result(const json::Json& content) { return json::read_content<ToolResult>(content); }
json::Read<ToolResultDisposition> read_tool_result_disposition(const json::Json& content) {
  return json::read_content<ToolResultDisposition>(content);
}

json::Read<std::size_t> identify_tools_success_field_bytes(std::string_view name) {
  // The names come from the record spec in declaration order, so the index found is the member's
  // position. Any other name fails with the toolkit's unknown-field error, which is given the full
  // list.
  static constexpr auto names = json::record_field_names<ToolsSuccess>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return Err{json::unknown_field(name, names)};
}

void write_tool_disposition_field(json::Json& obj, ToolResultDisposition d) {
  obj.set("disposition", json::Json(kToolResultDispositionNames[static_cast<std::size_t>(d)]));
}

void write_tools_success_members(json::Json& obj, const ToolsSuccess& s) {
  obj.set("results", json::to_value(s.results));
  // Empty measurements are left out; the reader's default restores an empty list.
  if (!s.measurements.empty()) obj.set("measurements", json::to_value(s.measurements));
}

json::Json write_tool_result_payload(const ToolResultPayload& p) { return json::to_value(p); }

}  // namespace tc

TC_JSON_RECORD_CODEC(tc::ToolResult)
TC_JSON_RECORD_CODEC(tc::InlineToolResult)
TC_JSON_RECORD_CODEC(tc::ExternalToolResult)
TC_JSON_UNION_CODEC(tc::ToolResultPayload)
TC_JSON_RECORD_CODEC(tc::ToolMeasurement)
TC_JSON_RECORD_CODEC(tc::ToolsSuccess)
