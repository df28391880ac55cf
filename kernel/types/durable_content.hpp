// Durable content: content that is more than plain text, block by block (text, or media
// that names where its bytes are), its sources, the content check, and its writers.
//
// Reading and checking are separate: the readers refuse only what has the wrong shape;
// `validate_durable_content` applies the content rules (non-empty strings, base64 form).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "util/variant_members.hpp"

namespace tc {

struct EndpointAffinity {
  std::string provider_id;
  std::string endpoint_id;
  friend bool operator==(const EndpointAffinity&, const EndpointAffinity&) = default;
};

struct DurableUrlSource {
  std::string url;
  friend bool operator==(const DurableUrlSource&, const DurableUrlSource&) = default;
};
struct DurableBase64Source {
  std::string data;
  friend bool operator==(const DurableBase64Source&, const DurableBase64Source&) = default;
};
struct DurableFileIdSource {
  std::string id;
  EndpointAffinity affinity;
  friend bool operator==(const DurableFileIdSource&, const DurableFileIdSource&) = default;
};
struct DurableObjectSource {
  std::string handle;
  std::string owner;
  std::string payload_ref;
  friend bool operator==(const DurableObjectSource&, const DurableObjectSource&) = default;
};

// Tag "kind": url, base64, file_id, object.
struct DurableSource : std::variant<DurableUrlSource, DurableBase64Source, DurableFileIdSource, DurableObjectSource> {
  using variant::variant;
  TC_VARIANT_MEMBERS(DurableSource);
};

struct DurableTextBlock {
  std::string text;
  friend bool operator==(const DurableTextBlock&, const DurableTextBlock&) = default;
};

// The members shared by the four media blocks, which differ only in their tag.
struct DurableMedia {
  DurableSource source;
  std::optional<std::string> media_type;
  std::optional<json::Json> provider_options;  // carried unchanged; never interpreted
  friend bool operator==(const DurableMedia&, const DurableMedia&) = default;
};
struct DurableImageBlock : DurableMedia {};
struct DurableAudioBlock : DurableMedia {};
struct DurableVideoBlock : DurableMedia {};
struct DurableFileBlock : DurableMedia {};

// Tag "type": text, image, audio, video, file.
struct DurableContentBlock
    : std::variant<DurableTextBlock, DurableImageBlock, DurableAudioBlock, DurableVideoBlock, DurableFileBlock> {
  using variant::variant;
  TC_VARIANT_MEMBERS(DurableContentBlock);
};

// The media members of a block, or nullptr for a text block.
const DurableMedia* durable_media(const DurableContentBlock& block);

struct DurableContent {
  std::vector<DurableContentBlock> blocks;
  friend bool operator==(const DurableContent&, const DurableContent&) = default;
};

// Readers over buffered content (the member of an enclosing record).
json::Read<DurableContent> read_durable_content(const json::Json& content);
json::Read<DurableContentBlock> read_durable_content_block(const json::Json& content);
json::Read<DurableSource> read_durable_source(const json::Json& content);
json::Read<EndpointAffinity> read_endpoint_affinity(const json::Json& content);

// The content rules for one block: nothing when it passes, else one plain sentence
// ("content URL must be a non-empty string", "content base64 data is not valid base64", ...).
std::optional<std::string> validate_durable_content(const DurableContentBlock& block);
// A list, block by block in order; the first message ends the check.
std::optional<std::string> validate_durable_content(const std::vector<DurableContentBlock>& blocks);

// Standard-alphabet base64 with 0 to 2 trailing pads and a length that is a multiple of 4
// (empty data is the caller's case). The pad's leftover bits are not examined.
bool is_well_formed_base64(std::string_view data);

// Appends {"blocks":[...]} for the given blocks (compact, members in declaration order).
void write_durable_content_json(const std::vector<DurableContentBlock>& blocks, std::string& out);
// Appends the member "source" of an object being written.
void write_durable_source_field_json(const DurableSource& source, json::CompactWriter& w);
// The JSON value of durable content (same members and omissions; keys sorted).
json::Json write_durable_content_value(const DurableContent& content);

}  // namespace tc

namespace tc::json {

template <>
struct RecordSpec<EndpointAffinity> {
  static constexpr std::string_view name = "EndpointAffinity";
  static constexpr auto fields =
      Fields{req("provider_id", &EndpointAffinity::provider_id), req("endpoint_id", &EndpointAffinity::endpoint_id)};
};
template <>
struct RecordSpec<DurableUrlSource> {
  static constexpr std::string_view name = "variant DurableSource::Url";
  static constexpr auto fields = Fields{req("url", &DurableUrlSource::url)};
};
template <>
struct RecordSpec<DurableBase64Source> {
  static constexpr std::string_view name = "variant DurableSource::Base64";
  static constexpr auto fields = Fields{req("data", &DurableBase64Source::data)};
};
template <>
struct RecordSpec<DurableFileIdSource> {
  static constexpr std::string_view name = "variant DurableSource::FileId";
  static constexpr auto fields =
      Fields{req("id", &DurableFileIdSource::id), req("affinity", &DurableFileIdSource::affinity)};
};
template <>
struct RecordSpec<DurableObjectSource> {
  static constexpr std::string_view name = "variant DurableSource::Object";
  static constexpr auto fields =
      Fields{req("handle", &DurableObjectSource::handle), req("owner", &DurableObjectSource::owner),
             req("payload_ref", &DurableObjectSource::payload_ref)};
};
template <>
struct UnionSpec<DurableSource> {
  static constexpr std::string_view name = "DurableSource";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 4> names = {"url", "base64", "file_id", "object"};
};

template <>
struct RecordSpec<DurableTextBlock> {
  static constexpr std::string_view name = "variant DurableContentBlock::Text";
  static constexpr auto fields = Fields{req("text", &DurableTextBlock::text)};
};

namespace detail {
constexpr auto durable_media_fields() {
  return Fields{req("source", &DurableMedia::source), opt("media_type", &DurableMedia::media_type),
                opt("provider_options", &DurableMedia::provider_options)};
}
}  // namespace detail

template <>
struct RecordSpec<DurableImageBlock> {
  static constexpr std::string_view name = "variant DurableContentBlock::Image";
  static constexpr auto fields = detail::durable_media_fields();
};
template <>
struct RecordSpec<DurableAudioBlock> {
  static constexpr std::string_view name = "variant DurableContentBlock::Audio";
  static constexpr auto fields = detail::durable_media_fields();
};
template <>
struct RecordSpec<DurableVideoBlock> {
  static constexpr std::string_view name = "variant DurableContentBlock::Video";
  static constexpr auto fields = detail::durable_media_fields();
};
template <>
struct RecordSpec<DurableFileBlock> {
  static constexpr std::string_view name = "variant DurableContentBlock::File";
  static constexpr auto fields = detail::durable_media_fields();
};
template <>
struct UnionSpec<DurableContentBlock> {
  static constexpr std::string_view name = "DurableContentBlock";
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 5> names = {"text", "image", "audio", "video", "file"};
};
template <>
struct RecordSpec<DurableContent> {
  static constexpr std::string_view name = "DurableContent";
  static constexpr auto fields = Fields{req("blocks", &DurableContent::blocks)};
};

}  // namespace tc::json
