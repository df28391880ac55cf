// The payloads of the execute_tools and request_approval effects: the tool calls to run,
// and the calls held back for the host's approval. Their readers, key identifiers and
// writers; the approval success that answers request_approval is in outcome.hpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "types/message.hpp"

namespace tc::effect {

struct ExecuteToolsEffect {
  std::vector<ToolCall> calls;  // always written, may be empty
  friend bool operator==(const ExecuteToolsEffect&, const ExecuteToolsEffect&) = default;
};

// One tool call held for approval.
struct ApprovalRequest {
  wire::CallId call_id;
  std::string tool_name;
  json::Json arguments;               // null: left out; missing reads as null
  std::optional<std::string> reason;  // missing or null: absent
  friend bool operator==(const ApprovalRequest&, const ApprovalRequest&) = default;
};

struct RequestApprovalEffect {
  std::vector<ApprovalRequest> requests;  // always written, may be empty
  friend bool operator==(const RequestApprovalEffect&, const RequestApprovalEffect&) = default;
};

// Readers over buffered content.
json::Read<ExecuteToolsEffect> read_execute_tools_effect(const json::Json& content);
json::Read<RequestApprovalEffect> read_request_approval_effect(const json::Json& content);
json::Read<std::vector<ApprovalRequest>> read_approval_requests(const json::Json& content);

// Key identifiers: the member's position, or the unknown-field refusal.
json::Read<std::size_t> identify_approval_request_field(std::string_view name);
json::Read<std::size_t> identify_approval_request_field_bytes(std::string_view name_bytes);
json::Read<std::size_t> identify_request_approval_field_bytes(std::string_view name_bytes);
json::Read<std::size_t> identify_execute_tools_field_bytes(std::string_view name_bytes);
json::Read<std::size_t> identify_approval_success_field_bytes(std::string_view name_bytes);

// Appends "requests" and its array to an object being written compactly (members
// call_id, tool_name, arguments unless null, reason when present).
void write_approval_requests_json(json::CompactWriter& w, const std::vector<ApprovalRequest>& requests);

}  // namespace tc::effect

namespace tc::json {

template <>
struct RecordSpec<effect::ExecuteToolsEffect> {
  static constexpr std::string_view name = "ExecuteToolsEffect";
  static constexpr auto fields = Fields{req("calls", &effect::ExecuteToolsEffect::calls)};
};
template <>
struct RecordSpec<effect::ApprovalRequest> {
  static constexpr std::string_view name = "ApprovalRequest";
  static constexpr auto fields = Fields{
      req("call_id", &effect::ApprovalRequest::call_id), req("tool_name", &effect::ApprovalRequest::tool_name),
      def("arguments", &effect::ApprovalRequest::arguments).read_with(&read_tool_call_arguments).omit_when(&json_is_null),
      opt("reason", &effect::ApprovalRequest::reason)};
};
template <>
struct RecordSpec<effect::RequestApprovalEffect> {
  static constexpr std::string_view name = "RequestApprovalEffect";
  static constexpr auto fields = Fields{req("requests", &effect::RequestApprovalEffect::requests)};
};

}  // namespace tc::json
