/*
 * Reads and writes provider messages, logical messages and wire tool calls, both as JSON values
 * and as compact text; the record specs in the header drive most of this through the generic
 * codecs. It also builds the canonical text used as digest input for a provider call's cache
 * prefix. Two custom member readers plug into the specs: one reads the message role, and one holds
 * tool-call arguments to the payload bounds.
 */
#include "types/message.hpp"

#include "json/record_impl.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/record/payload_bounds.hpp"

namespace tc {

json::Read<MessageRole> read_message_role(const json::Json& content) { return json::read_content<MessageRole>(content); }
json::Read<ProviderMessage> read_provider_message(const json::Json& content) {
  return json::read_content<ProviderMessage>(content);
}
json::Read<std::vector<LogicalMessage>> read_logical_message(const json::Json& content) {
  return json::read_content<std::vector<LogicalMessage>>(content);
}
json::Read<std::vector<ToolCall>> read_tool_call(const json::Json& content) {
  return json::read_content<std::vector<ToolCall>>(content);
}

// The names come from the ProviderMessage spec at compile time, so indices follow its member
// order: role is 0 and tokens is 5.
json::Read<std::size_t> identify_provider_message_field(std::string_view name) {
  static constexpr auto names = json::record_field_names<ProviderMessage>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return Err{json::unknown_field(name, names)};
}

json::Json write_provider_message(const ProviderMessage& m) { return json::to_value(m); }
json::Json write_logical_message(const LogicalMessage& m) { return json::to_value(m); }
json::Json write_tool_call(const ToolCall& c) { return json::to_value(c); }

// An absent message is written as an explicit null, not left out.
void write_optional_provider_message_field(json::Json& obj, std::string_view key,
                                           const std::optional<ProviderMessage>& m) {
  obj.set(std::string(key), m ? write_provider_message(*m) : json::Json());
}
void write_message_role_field(json::Json& obj, MessageRole role) {
  obj.set("role", json::Json(message_role_name(role)));
}
void write_tool_calls_field(json::Json& obj, std::string_view key, const std::vector<ToolCall>& calls) {
  obj.set(std::string(key), json::to_value(calls));
}
// As with the optional message, an absent id becomes an explicit null.
void write_tool_call_id_field(json::Json& obj, const std::optional<wire::CallId>& id) {
  obj.set("tool_call_id", id ? json::Json(id->text()) : json::Json());
}
void write_call_id_field(json::Json& obj, const wire::CallId& id) { obj.set("call_id", json::Json(id.text())); }
// The u32 is widened into the JSON u64 number form.
void write_optional_u32_field(json::Json& obj, std::string_view key, std::optional<std::uint32_t> n) {
  obj.set(std::string(key), n ? json::Json::u64(*n) : json::Json());
}
void write_json_value_field(json::Json& obj, std::string_view key, const json::Json& value) {
  obj.set(std::string(key), value);
}

void write_provider_message_json(json::CompactWriter& w, const ProviderMessage& m) {
  json::Codec<ProviderMessage>::write(w, m);
}
void write_tool_calls_field_json(json::CompactWriter& w, std::string_view key, const std::vector<ToolCall>& calls) {
  w.key(key);
  json::Codec<std::vector<ToolCall>>::write(w, calls);
}
void write_call_id_field_json(json::CompactWriter& w, const wire::CallId& id) {
  w.key("call_id");
  w.string(id.text());
}

// Example: first "a", second "b" and one message give the canonical text of ["a","b",[{...}]].
// Each message goes through the value writer first, so members that hold their default are left
// out before canonicalisation.
Result<std::string, wire::RecordChainError> encode_provider_fingerprint_input(
    std::string_view first, std::string_view second, const std::vector<ProviderMessage>& messages) {
  json::Json arr = json::Json::array();
  arr.push(json::Json(first));
  arr.push(json::Json(second));
  json::Json list = json::Json::array();
  list.as_array().reserve(messages.size());
  for (const ProviderMessage& m : messages) list.push(write_provider_message(m));
  arr.push(std::move(list));
  // Any error comes from the canonical writer and is returned as a record chain error.
  return wire::canonical_json_text(arr);
}

}  // namespace tc

namespace tc::json {

// Serves as the omit predicate for tool-call arguments, so null arguments are not written.
bool json_is_null(const Json& v) { return v.is_null(); }

Status<Error> read_provider_message_role(Source& s, MessageRole& out) {
  // With null_only_in_text set, text accepts only {"name": null}, while buffered content also
  // accepts {"name": {}}. The returned index is the role's position in the EnumSpec names.
  TC_TRY_ASSIGN(std::size_t i, read_enum_word(s, EnumSpec<MessageRole>::names, /*null_only_in_text=*/true));
  out = static_cast<MessageRole>(i);
  return Ok{};
}

// Delegates so that arguments obey the same payload bounds as other free payload values.
Status<Error> read_tool_call_arguments(Source& s, Json& out) { return wire::read_bounded_payload_member(s, out); }

}  // namespace tc::json

TC_JSON_RECORD_CODEC(tc::ToolCall)
TC_JSON_RECORD_CODEC(tc::ProviderMessage)
TC_JSON_RECORD_CODEC(tc::LogicalMessage)
