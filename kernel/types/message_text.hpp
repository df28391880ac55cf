// Text helpers of messages: a message flattened to one text, and a text cut at
// a byte bound without splitting a UTF-8 character.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "types/core_message.hpp"
#include "util/result.hpp"

namespace tc {

struct FlattenedMessage {
  std::string text;
  std::optional<std::string> tool_call_id;
  bool is_error = false;
  friend bool operator==(const FlattenedMessage&, const FlattenedMessage&) = default;
};

// Text content as it is; parts give their texts joined without separator, with at most one
// tool result without durable content adding its output in place, its call id and error
// flag. Any other part (image, audio, a second tool result, one with durable content) fails.
std::optional<FlattenedMessage> flatten_message_text(const CoreMessage& message);

// The longest prefix of at most max_bytes bytes that ends on a UTF-8 character boundary.
std::string_view truncate_at_char_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace tc
