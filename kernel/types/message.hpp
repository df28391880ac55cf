// Provider messages (what a model provider sees and answers), logical messages (the
// initial context of an operation) and wire tool calls, with their readers and writers.
//
// Readers work over buffered content and refuse unknown members; writers leave out a member
// that holds its default (tool calls only when present, `is_error` only when true).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "runtime/kernel/wire/record/record_chain_error.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "types/core_message.hpp"

namespace tc {

// A tool call on the kernel's wire: {call_id, name, arguments}; arguments default to null.
struct ToolCall {
  wire::CallId call_id;
  std::string name;
  json::Json arguments;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct ProviderMessage {
  MessageRole role = MessageRole::User;
  std::string content;
  std::vector<ToolCall> tool_calls;
  std::optional<wire::CallId> tool_call_id;
  bool is_error = false;
  std::optional<std::uint32_t> tokens;
  friend bool operator==(const ProviderMessage&, const ProviderMessage&) = default;
};

// The same members in another declaration order (its array form and messages show it).
struct LogicalMessage : ProviderMessage {};

// Readers over buffered content.
json::Read<MessageRole> read_message_role(const json::Json& content);
json::Read<ProviderMessage> read_provider_message(const json::Json& content);
json::Read<std::vector<LogicalMessage>> read_logical_message(const json::Json& content);
json::Read<std::vector<ToolCall>> read_tool_call(const json::Json& content);
// Member matcher of a provider message: 0..5 in declaration order, else the unknown-field error.
json::Read<std::size_t> identify_provider_message_field(std::string_view name);

// JSON-value writers (keys kept sorted; inserting an existing key replaces it).
json::Json write_provider_message(const ProviderMessage& m);
json::Json write_logical_message(const LogicalMessage& m);
json::Json write_tool_call(const ToolCall& c);
void write_optional_provider_message_field(json::Json& obj, std::string_view key, const std::optional<ProviderMessage>& m);
void write_message_role_field(json::Json& obj, MessageRole role);
void write_tool_calls_field(json::Json& obj, std::string_view key, const std::vector<ToolCall>& calls);
void write_tool_call_id_field(json::Json& obj, const std::optional<wire::CallId>& id);
void write_call_id_field(json::Json& obj, const wire::CallId& id);
void write_optional_u32_field(json::Json& obj, std::string_view key, std::optional<std::uint32_t> n);
void write_json_value_field(json::Json& obj, std::string_view key, const json::Json& value);

// Compact JSON-text writers (members in declaration order).
void write_provider_message_json(json::CompactWriter& w, const ProviderMessage& m);
void write_tool_calls_field_json(json::CompactWriter& w, std::string_view key, const std::vector<ToolCall>& calls);
void write_call_id_field_json(json::CompactWriter& w, const wire::CallId& id);

// The canonical JSON text of [first, second, [messages...]], the input of the cache-prefix
// digest of a provider call. Fails only as the canonical writer does.
Result<std::string, wire::RecordChainError> encode_provider_fingerprint_input(
    std::string_view first, std::string_view second, const std::vector<ProviderMessage>& messages);

}  // namespace tc

namespace tc::json {

bool json_is_null(const Json& v);
// The role of a provider message: a role name, or {"name": null}; buffered content also
// takes {"name": {}}, text does not.
Status<Error> read_provider_message_role(Source& s, MessageRole& out);
// The `arguments` of a wire tool call: a free value held to the payload bounds.
Status<Error> read_tool_call_arguments(Source& s, Json& out);

template <>
struct RecordSpec<ToolCall> {
  static constexpr std::string_view name = "ToolCall";
  static constexpr auto fields = Fields{
      req("call_id", &ToolCall::call_id), req("name", &ToolCall::name),
      def("arguments", &ToolCall::arguments).read_with(&read_tool_call_arguments).omit_when(&json_is_null)};
};
template <>
struct RecordSpec<ProviderMessage> {
  static constexpr std::string_view name = "ProviderMessage";
  static constexpr auto fields =
      Fields{req("role", &ProviderMessage::role).read_with(&read_provider_message_role),
             req("content", &ProviderMessage::content),
             def("tool_calls", &ProviderMessage::tool_calls), opt("tool_call_id", &ProviderMessage::tool_call_id),
             def("is_error", &ProviderMessage::is_error),     opt("tokens", &ProviderMessage::tokens)};
};
template <>
struct RecordSpec<LogicalMessage> {
  static constexpr std::string_view name = "LogicalMessage";
  static constexpr auto fields =
      Fields{req("role", &ProviderMessage::role),         req("content", &ProviderMessage::content),
             opt("tokens", &ProviderMessage::tokens),         opt("tool_call_id", &ProviderMessage::tool_call_id),
             def("is_error", &ProviderMessage::is_error),     def("tool_calls", &ProviderMessage::tool_calls)};
};

}  // namespace tc::json
