/*
 * Readers, key identifiers and a compact writer for the execute_tools and request_approval
 * payloads. The readers pass buffered content to read_content. The identifiers map a member name
 * to its position in the record's field list, or return the unknown-field error.
 */
#include "runtime/kernel/wire/effect/tools.hpp"

#include "json/record_impl.hpp"
#include "runtime/kernel/wire/effect/outcome.hpp"
#include "json/record_fields.hpp"

namespace tc::effect {

json::Read<ExecuteToolsEffect> read_execute_tools_effect(const json::Json& content) {
  return json::read_content<ExecuteToolsEffect>(content);
}
json::Read<RequestApprovalEffect> read_request_approval_effect(const json::Json& content) {
  return json::read_content<RequestApprovalEffect>(content);
}
json::Read<std::vector<ApprovalRequest>> read_approval_requests(const json::Json& content) {
  return json::read_content<std::vector<ApprovalRequest>>(content);
}

// Positions follow RecordSpec order: call_id 0, tool_name 1, arguments 2, reason 3.
json::Read<std::size_t> identify_approval_request_field(std::string_view name) {
  return json::identify_record_field<ApprovalRequest>(name);
}
json::Read<std::size_t> identify_approval_request_field_bytes(std::string_view name_bytes) {
  return json::identify_record_field_bytes<ApprovalRequest>(name_bytes);
}
json::Read<std::size_t> identify_request_approval_field_bytes(std::string_view name_bytes) {
  return json::identify_record_field_bytes<RequestApprovalEffect>(name_bytes);
}
json::Read<std::size_t> identify_execute_tools_field_bytes(std::string_view name_bytes) {
  return json::identify_record_field_bytes<ExecuteToolsEffect>(name_bytes);
}
// ApprovalSuccess comes from the included outcome header.
json::Read<std::size_t> identify_approval_success_field_bytes(std::string_view name_bytes) {
  return json::identify_record_field_bytes<ApprovalSuccess>(name_bytes);
}

// The caller must already have begun an object, because only a key and an array are appended here.
void write_approval_requests_json(json::CompactWriter& w, const std::vector<ApprovalRequest>& requests) {
  w.key("requests");
  json::Codec<std::vector<ApprovalRequest>>::write(w, requests);
}

}  // namespace tc::effect

TC_JSON_RECORD_CODEC(tc::effect::ExecuteToolsEffect)
TC_JSON_RECORD_CODEC(tc::effect::ApprovalRequest)
TC_JSON_RECORD_CODEC(tc::effect::RequestApprovalEffect)
