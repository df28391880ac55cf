/*
 * Defines the content part readers, member matchers and list writer by handing each to the generic
 * record and union codecs, which the RecordSpec and UnionSpec specializations in the header drive.
 * Reading goes through json::read_content over buffered content, and writing goes through a
 * compact writer that appends to the caller's string.
 */
#include "types/content_part.hpp"

#include "json/record_impl.hpp"

namespace tc {

TC_VARIANT_MEMBERS_DEFINE(ContentPart)

json::Read<std::vector<ContentPart>> read_content_parts(const json::Json& content) {
  return json::read_content<std::vector<ContentPart>>(content);
}

json::Read<ContentPart> read_content_part(const json::Json& content) { return json::read_content<ContentPart>(content); }

json::Read<std::size_t> identify_content_part_kind(const json::Json& tag) {
  // The index returned follows the order of UnionSpec<ContentPart>::names: text 0, image 1, audio
  // 2, tool_result 3.
  return json::identify_variant(tag, json::UnionSpec<ContentPart>::names, true, json::NullWord::Null);
}

namespace {

// Linear search over the names the record spec declares, so the index follows the spec's field
// order: for ImagePart, "detail" gives 2 and any undeclared name gives nullopt.
template <class T>
std::optional<std::size_t> field_index(std::string_view name) {
  static constexpr auto names = json::record_field_names<T>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> identify_image_part_field(std::string_view name) { return field_index<ImagePart>(name); }
std::optional<std::size_t> identify_tool_result_part_field(std::string_view name) {
  return field_index<ToolResultPart>(name);
}

void write_content_parts_json(const std::vector<ContentPart>& parts, std::string& out) {
  json::CompactWriter w(out);
  json::Codec<std::vector<ContentPart>>::write(w, parts);
}

}  // namespace tc

// Each part record and the ContentPart union get their codec definitions here, built from the
// specs in the header.
TC_JSON_RECORD_CODEC(tc::TextPart)
TC_JSON_RECORD_CODEC(tc::ImagePart)
TC_JSON_RECORD_CODEC(tc::AudioPart)
TC_JSON_RECORD_CODEC(tc::ToolResultPart)
TC_JSON_UNION_CODEC(tc::ContentPart)
