/*
 * Implements the core message readers, matchers and writers, mostly by forwarding to the JSON
 * layer's generic read_content (buffered content) and read_value (parsed value) entry points,
 * which the specs in the header drive. Enum names map to values by their position in the name
 * arrays. The hand-written Content codec is untagged: it peeks the next type and takes a string as
 * text. Otherwise it buffers the value and reads it as a parts list through read_content_parts, so
 * every failure there becomes the one fixed untagged-content message.
 */
#include "types/core_message.hpp"

#include "json/record_impl.hpp"
#include "unicode/utf8.hpp"

namespace tc {

TC_VARIANT_MEMBERS_DEFINE(Content)

namespace {

// The enum value is the position of the name, so the name arrays must list names in enumerator
// order. Example: "tool" is at index 3, giving MessageRole::Tool. A miss yields
// json::unknown_variant with every expected name.
template <class E, std::size_t N>
json::Read<E> identify_name(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return Err{json::unknown_variant(name, names)};
}

}  // namespace

std::string_view message_role_name(MessageRole role) { return kMessageRoleNames[static_cast<std::size_t>(role)]; }
json::Read<MessageRole> identify_message_role_str(std::string_view name) {
  return identify_name<MessageRole>(name, kMessageRoleNames);
}

std::string_view loop_termination_name(LoopTermination t) { return kLoopTerminationNames[static_cast<std::size_t>(t)]; }
json::Read<LoopTermination> identify_loop_termination(std::string_view name) {
  return identify_name<LoopTermination>(name, kLoopTerminationNames);
}
// Compares the raw bytes directly and decodes them only for the error text, so a name with invalid
// UTF-8 still produces a readable message.
json::Read<LoopTermination> identify_loop_termination_bytes(std::string_view name_bytes) {
  for (std::size_t i = 0; i < kLoopTerminationNames.size(); ++i)
    if (kLoopTerminationNames[i] == name_bytes) return static_cast<LoopTermination>(i);
  return Err{json::unknown_variant(unicode::lossy_utf8(name_bytes), kLoopTerminationNames)};
}

json::Read<CoreMessage> read_core_message(const json::Json& content) { return json::read_content<CoreMessage>(content); }
json::Read<Content> read_content(const json::Json& content) { return json::read_content<Content>(content); }
json::Read<std::vector<CoreToolCall>> read_core_tool_call(const json::Json& content) {
  return json::read_content<std::vector<CoreToolCall>>(content);
}
json::Read<LoopTermination> read_loop_termination(const json::Json& content) {
  return json::read_content<LoopTermination>(content);
}

json::Read<std::optional<CoreMessage>> read_optional_core_message_value(const json::Json& value) {
  return json::read_value<std::optional<CoreMessage>>(value);
}
json::Read<Content> read_content_value(const json::Json& value) { return json::read_value<Content>(value); }
json::Read<std::vector<CoreToolCall>> read_core_tool_call_value(const json::Json& value) {
  return json::read_value<std::vector<CoreToolCall>>(value);
}
json::Read<MessageRole> read_message_role_value(const json::Json& value) { return json::read_value<MessageRole>(value); }
json::Read<LoopTermination> read_loop_termination_value(const json::Json& value) {
  return json::read_value<LoopTermination>(value);
}

// The names come from the CoreMessage record spec, so reordering its Fields changes these indices.
std::optional<std::size_t> identify_core_message_field(std::string_view name) {
  static constexpr auto names = json::record_field_names<CoreMessage>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

json::Json write_core_message_value(const CoreMessage& m) { return json::to_value(m); }
json::Json write_optional_core_message_value(const std::optional<CoreMessage>& m) {
  // A default-constructed Json is the null written for an absent message.
  return m ? json::to_value(*m) : json::Json();
}
void write_core_message_json(json::CompactWriter& w, const CoreMessage& m) { json::Codec<CoreMessage>::write(w, m); }
void write_core_messages_json(const std::vector<CoreMessage>& messages, std::string& out) {
  json::CompactWriter w(out);
  json::Codec<std::vector<CoreMessage>>::write(w, messages);
}

// A parts content is rendered as the compact JSON array text of its parts, not by joining their
// texts, so an empty list gives "[]".
std::string content_as_text(const Content& c) {
  if (const auto* text = std::get_if<std::string>(&c)) return *text;
  std::string out;
  write_content_parts_json(std::get<std::vector<ContentPart>>(c), out);
  return out;
}

}  // namespace tc

namespace tc::json {

// The type is peeked before anything is consumed, so choosing a branch leaves the source
// untouched.
Status<Error> Codec<Content>::read(Source& s, Content& out) {
  TC_TRY_ASSIGN(Type t, s.peek());
  if (t == Type::String) {
    out = std::move(s.take_scalar().as_string());
    return Ok{};
  }
  // Parts are always read as buffered content; a parsed value is buffered content too.
  auto tree = t == Type::Array || t == Type::Object ? s.take_content() : Read<Json>(s.take_scalar());
  if (!tree) return Err{std::move(tree).error()};  // malformed text is reported as such
  auto parts = read_content_parts(*tree);
  // Every parts error, whatever its cause, is replaced by kUntaggedContentMessage passed through
  // s.fix, and the detailed error is dropped.
  if (!parts) return Err{s.fix(custom(std::string(kUntaggedContentMessage)))};
  out = std::move(*parts);
  return Ok{};
}

// Mirrors read: a text becomes a JSON string, and a parts list becomes the generic array of part
// objects.
Json Codec<Content>::to_value(const Content& c) {
  if (const auto* text = std::get_if<std::string>(&c)) return Json(*text);
  return Codec<std::vector<ContentPart>>::to_value(std::get<std::vector<ContentPart>>(c));
}

// Compact form of the same choice: a text is written as a JSON string, and parts go through the
// list codec.
void Codec<Content>::write(CompactWriter& w, const Content& c) {
  if (const auto* text = std::get_if<std::string>(&c)) w.string(*text);
  else Codec<std::vector<ContentPart>>::write(w, std::get<std::vector<ContentPart>>(c));
}

}  // namespace tc::json

// Codec definitions for the two records, built from the header specs; CoreMessage's content member
// goes through the hand-written Content codec above.
TC_JSON_RECORD_CODEC(tc::CoreToolCall)
TC_JSON_RECORD_CODEC(tc::CoreMessage)
