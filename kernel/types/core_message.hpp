// Core messages (the message an agent loop ends with), their roles and tool calls, and the
// loop termination reasons.
//
// Two reader families share these rules: buffered content (planned-step observations) and
// parsed values (logical state). They differ only where the JSON layer's families differ:
// a one-member role object may hold {} only in content, and surplus array elements read
// "expected N elements in sequence" vs "expected fewer elements in array". Unknown members
// of a core message or a core tool call are skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "types/content_part.hpp"
#include "util/special_members.hpp"
#include "util/variant_members.hpp"

namespace tc {

enum class MessageRole : std::uint8_t { System = 0, User = 1, Assistant = 2, Tool = 3 };
inline constexpr std::array<std::string_view, 4> kMessageRoleNames = {"system", "user", "assistant", "tool"};
std::string_view message_role_name(MessageRole role);
// Exact match of the four names ("unknown variant `{}`, expected one of `system`, ...").
json::Read<MessageRole> identify_message_role_str(std::string_view name);

enum class LoopTermination : std::uint8_t {
  Completed = 0,
  MaxTurns = 1,
  TokenBudget = 2,
  Timeout = 3,
  UserAbort = 4,
  Error = 5,
  MilestoneExceeded = 6,
  ContextOverflow = 7,
  NoProgress = 8,
};
inline constexpr std::array<std::string_view, 9> kLoopTerminationNames = {
    "completed", "max_turns", "token_budget", "timeout", "user_abort",
    "error", "milestone_exceeded", "context_overflow", "no_progress"};
std::string_view loop_termination_name(LoopTermination t);
json::Read<LoopTermination> identify_loop_termination(std::string_view name);
// The same over raw bytes; an unmatched name is quoted after lossy UTF-8 decoding.
json::Read<LoopTermination> identify_loop_termination_bytes(std::string_view name_bytes);

// A core tool call: all three members required; `arguments` any JSON value, null included.
struct CoreToolCall {
  std::string id;
  std::string name;
  json::Json arguments;
  friend bool operator==(const CoreToolCall&, const CoreToolCall&) = default;
};

// A text, or a list of content parts (an empty list stays a parts content).
struct Content : std::variant<std::string, std::vector<ContentPart>> {
  using variant::variant;
  TC_VARIANT_MEMBERS(Content);
};

struct CoreMessage {
  MessageRole role = MessageRole::User;
  Content content;
  std::vector<CoreToolCall> tool_calls;
  friend bool operator==(const CoreMessage&, const CoreMessage&) = default;
};

inline constexpr std::string_view kUntaggedContentMessage = "data did not match any variant of untagged enum Content";

// Buffered-content readers.
json::Read<CoreMessage> read_core_message(const json::Json& content);
json::Read<Content> read_content(const json::Json& content);
json::Read<std::vector<CoreToolCall>> read_core_tool_call(const json::Json& content);
json::Read<LoopTermination> read_loop_termination(const json::Json& content);
// Parsed-value readers (null in place of a message is no message).
json::Read<std::optional<CoreMessage>> read_optional_core_message_value(const json::Json& value);
json::Read<Content> read_content_value(const json::Json& value);
json::Read<std::vector<CoreToolCall>> read_core_tool_call_value(const json::Json& value);
json::Read<MessageRole> read_message_role_value(const json::Json& value);
json::Read<LoopTermination> read_loop_termination_value(const json::Json& value);

// Member matcher of a core message: 0 role, 1 content, 2 tool_calls, nullopt: skipped.
std::optional<std::size_t> identify_core_message_field(std::string_view name);

// JSON value of a message (keys sorted by the canonical writer; "tool_calls" only when not
// empty, each call with "arguments" always); an absent message is null.
json::Json write_core_message_value(const CoreMessage& m);
json::Json write_optional_core_message_value(const std::optional<CoreMessage>& m);
// Compact text: {"role":…,"content":…,"tool_calls":[…]}; the archived history is the array.
void write_core_message_json(json::CompactWriter& w, const CoreMessage& m);
void write_core_messages_json(const std::vector<CoreMessage>& messages, std::string& out);
// The text a parts content becomes when taken into the context (a text content unchanged).
std::string content_as_text(const Content& c);

}  // namespace tc

namespace tc::json {

template <>
struct EnumSpec<MessageRole> {
  static constexpr std::array<std::string_view, 4> names = kMessageRoleNames;
};
template <>
struct EnumSpec<LoopTermination> {
  static constexpr std::array<std::string_view, 9> names = kLoopTerminationNames;
};

// Untagged: a string is a text; anything else must read as a list of content parts, and
// every failure there becomes the one untagged-content message.
template <>
struct Codec<Content> {
  static Status<Error> read(Source& s, Content& out);
  static Json to_value(const Content& c);
  static void write(CompactWriter& w, const Content& c);
};

template <>
struct RecordSpec<CoreToolCall> {
  static constexpr std::string_view name = "ToolCall";
  static constexpr auto fields = Fields{req("id", &CoreToolCall::id), req("name", &CoreToolCall::name),
                                        req("arguments", &CoreToolCall::arguments)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<CoreMessage> {
  static constexpr std::string_view name = "CoreMessage";
  static constexpr auto fields = Fields{req("role", &CoreMessage::role), req("content", &CoreMessage::content),
                                        def("tool_calls", &CoreMessage::tool_calls)};
  static constexpr Unknown unknown = Unknown::Skip;
};

}  // namespace tc::json
