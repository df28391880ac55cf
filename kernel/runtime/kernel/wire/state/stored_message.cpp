/*
 * Converts the context VM's stored message records to and from JSON. Writers either return a whole
 * value or set one key ("body", "tool_calls", "knowledge") on an object the caller is still
 * building. Readers return a json::Read result from an already parsed value. Every function hands
 * off to the record and union codecs instantiated at the end, whose field rules are the header's
 * specs.
 */
#include "runtime/kernel/wire/state/stored_message.hpp"

#include "json/record_impl.hpp"

namespace tc::state {

TC_VARIANT_MEMBERS_DEFINE_REBUILT(StoredMessageBody)

std::string joined_text_blocks(const std::vector<DurableContentBlock>& blocks) {
  std::string out;
  for (const DurableContentBlock& block : blocks) {
    // Blocks are joined with no separator and non-text blocks are skipped. For example, text "a",
    // then an image, then text "b" gives "ab". An empty or textless list gives "".
    if (const auto* text = std::get_if<DurableTextBlock>(&block)) out += text->text;
  }
  return out;
}

json::Json write_stored_message(const StoredMessageState& message) { return json::to_value(message); }

// The body is set on the caller's object rather than returned, so it lands under "body" beside the
// caller's other keys. The union codec writes the "form" tag inside it.
void write_stored_message_body(json::Json& obj, const StoredMessageBody& body) { obj.set("body", json::to_value(body)); }

void write_logical_tool_calls(json::Json& obj, const std::vector<LogicalToolCall>& calls) {
  obj.set("tool_calls", json::to_value(calls));
}

void write_knowledge_slots(json::Json& obj, const std::vector<KnowledgeSlotState>& slots) {
  obj.set("knowledge", json::to_value(slots));
}

json::Read<StoredMessageState> read_stored_message_state(const json::Json& value) {
  return json::read_value<StoredMessageState>(value);
}
json::Read<StoredMessagePartition> read_stored_message_partition(const json::Json& value) {
  return json::read_value<StoredMessagePartition>(value);
}
json::Read<StoredMessageBody> read_stored_message_body(const json::Json& value) {
  // read_content rather than read_value matches the as_content reader that the StoredMessageState
  // and KnowledgeSlotState specs attach to "body", so a standalone body decodes the same way as an
  // embedded one.
  return json::read_content<StoredMessageBody>(value);
}
json::Read<std::vector<LogicalToolCall>> read_logical_tool_calls(const json::Json& value) {
  return json::read_value<std::vector<LogicalToolCall>>(value);
}
json::Read<std::vector<DurableToolResult>> read_durable_tool_results(const json::Json& content) {
  return json::read_content<std::vector<DurableToolResult>>(content);
}
json::Read<std::vector<KnowledgeSlotState>> read_knowledge_slots(const json::Json& value) {
  return json::read_value<std::vector<KnowledgeSlotState>>(value);
}
json::Read<std::vector<StoredMessageState>> read_stored_messages(const json::Json& value) {
  return json::read_value<std::vector<StoredMessageState>>(value);
}

}  // namespace tc::state

// StoredMessageBody is the only type here that uses the union codec; its variant is chosen by the
// "form" tag named in its UnionSpec.
TC_JSON_RECORD_CODEC(tc::state::LogicalToolCall)
TC_JSON_RECORD_CODEC(tc::state::DurableToolResult)
TC_JSON_RECORD_CODEC(tc::state::InlineMessageBody)
TC_JSON_RECORD_CODEC(tc::state::ReferencedMessageBody)
TC_JSON_RECORD_CODEC(tc::state::StructuredMessageBody)
TC_JSON_UNION_CODEC(tc::state::StoredMessageBody)
TC_JSON_RECORD_CODEC(tc::state::StoredMessageState)
TC_JSON_RECORD_CODEC(tc::state::KnowledgeSlotState)
