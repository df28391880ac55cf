// Content parts: the typed pieces of a core message whose content is a list — a text, an
// image, an audio clip, or the result of a tool call.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "types/durable_content.hpp"
#include "util/variant_members.hpp"

namespace tc {

struct TextPart {
  std::string text;
  friend bool operator==(const TextPart&, const TextPart&) = default;
};
struct ImagePart {
  DurableSource source;
  std::optional<std::string> media_type;
  std::optional<std::string> detail;  // "low" / "high" matter to the token estimate
  friend bool operator==(const ImagePart&, const ImagePart&) = default;
};
struct AudioPart {
  DurableSource source;
  std::string media_type;
  friend bool operator==(const AudioPart&, const AudioPart&) = default;
};
struct ToolResultPart {
  std::string call_id;
  std::string output;
  bool is_error = false;  // required on reading: it has no default
  std::optional<DurableContent> durable_content;
  friend bool operator==(const ToolResultPart&, const ToolResultPart&) = default;
};

// Tag "type": text, image, audio, tool_result. Undeclared members are skipped.
struct ContentPart : std::variant<TextPart, ImagePart, AudioPart, ToolResultPart> {
  using variant::variant;
  TC_VARIANT_MEMBERS(ContentPart);
};

// Reads a JSON array of parts from buffered content; the first error ends the reading.
json::Read<std::vector<ContentPart>> read_content_parts(const json::Json& content);
// One part (object or array form) from buffered content.
json::Read<ContentPart> read_content_part(const json::Json& content);
// The variant index of a tag value (name, or an index below 4).
json::Read<std::size_t> identify_content_part_kind(const json::Json& tag);

// Member matchers of the image and tool_result parts: the member's index in declaration
// order, or nullopt for an undeclared member (which readers skip).
std::optional<std::size_t> identify_image_part_field(std::string_view name);
std::optional<std::size_t> identify_tool_result_part_field(std::string_view name);

// Appends the compact JSON text of the list: absent optional members left out, `is_error`
// always written, sources and durable content by their own text writers.
void write_content_parts_json(const std::vector<ContentPart>& parts, std::string& out);

}  // namespace tc

namespace tc::json {

template <>
struct RecordSpec<TextPart> {
  static constexpr std::string_view name = "variant ContentPart::Text";
  static constexpr auto fields = Fields{req("text", &TextPart::text)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<ImagePart> {
  static constexpr std::string_view name = "variant ContentPart::Image";
  static constexpr auto fields = Fields{req("source", &ImagePart::source), opt("media_type", &ImagePart::media_type),
                                        opt("detail", &ImagePart::detail)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<AudioPart> {
  static constexpr std::string_view name = "variant ContentPart::Audio";
  static constexpr auto fields = Fields{req("source", &AudioPart::source), req("media_type", &AudioPart::media_type)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct RecordSpec<ToolResultPart> {
  static constexpr std::string_view name = "variant ContentPart::ToolResult";
  static constexpr auto fields =
      Fields{req("call_id", &ToolResultPart::call_id), req("output", &ToolResultPart::output),
             req("is_error", &ToolResultPart::is_error), opt("durable_content", &ToolResultPart::durable_content)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct UnionSpec<ContentPart> {
  static constexpr std::string_view name = "ContentPart";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 4> names = {"text", "image", "audio", "tool_result"};
};

}  // namespace tc::json
