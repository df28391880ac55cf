/*
 * Flattens a core message into one text with at most one tool result's call id and error flag, or
 * refuses it. It also cuts UTF-8 text to a byte limit without splitting a character.
 */
#include "types/message_text.hpp"

namespace tc {

std::optional<FlattenedMessage> flatten_message_text(const CoreMessage& message) {
  FlattenedMessage out;
  if (const std::string* text = std::get_if<std::string>(&message.content)) {
    out.text = *text;
    return out;
  }
  bool tool_result_seen = false;
  for (const ContentPart& part : std::get<std::vector<ContentPart>>(message.content)) {
    if (const TextPart* t = std::get_if<TextPart>(&part)) {
      out.text += t->text;
    } else if (const ToolResultPart* r = std::get_if<ToolResultPart>(&part)) {
      // A second tool result, or one with durable content, cannot be flattened, so the whole
      // message is refused.
      if (tool_result_seen || r->durable_content) return std::nullopt;
      tool_result_seen = true;
      out.text += r->output;
      out.tool_call_id = r->call_id;
      out.is_error = r->is_error;
    } else {
      // Any part that is neither text nor a tool result also refuses the message.
      return std::nullopt;
    }
  }
  return out;
}

std::string_view truncate_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Example: "aé" (bytes 61 C3 A9) with max 2: text[2] is A9, a continuation byte, so end steps
  // back to 1 and the result is "a".
  std::size_t end = max_bytes;
  // Step back over continuation bytes (10xxxxxx) so the cut lands before a lead byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace tc
