/*
 * Implements durable content reading by forwarding to the generic record and union codecs, and
 * adds the separate content check that the readers do not perform. durable_media picks out the
 * shared media members through std::visit, so validation treats the four media blocks alike and
 * lets text blocks pass unchecked. The check looks at the source first, then media_type, and
 * returns the first failing sentence. The writers emit compact text or a JSON value through the
 * same codecs.
 */
#include "types/durable_content.hpp"

#include "json/record_impl.hpp"

namespace tc {

TC_VARIANT_MEMBERS_DEFINE(DurableSource)
TC_VARIANT_MEMBERS_DEFINE(DurableContentBlock)

const DurableMedia* durable_media(const DurableContentBlock& block) {
  // if constexpr chooses per alternative at compile time: image, audio, video and file blocks
  // derive from DurableMedia and return their base, while the text block returns nullptr.
  return std::visit(
      [](const auto& b) -> const DurableMedia* {
        if constexpr (std::is_base_of_v<DurableMedia, std::decay_t<decltype(b)>>) return &b;
        else return nullptr;
      },
      static_cast<const DurableContentBlock::variant&>(block));
}

json::Read<DurableContent> read_durable_content(const json::Json& content) {
  return json::read_content<DurableContent>(content);
}
json::Read<DurableContentBlock> read_durable_content_block(const json::Json& content) {
  return json::read_content<DurableContentBlock>(content);
}
json::Read<DurableSource> read_durable_source(const json::Json& content) {
  return json::read_content<DurableSource>(content);
}
json::Read<EndpointAffinity> read_endpoint_affinity(const json::Json& content) {
  return json::read_content<EndpointAffinity>(content);
}

bool is_well_formed_base64(std::string_view data) {
  // The length must be a multiple of 4: "QQ==" (4 characters) passes this step, while "QQ=" (3
  // characters) does not.
  if (data.size() % 4 != 0) return false;
  std::size_t pads = 0;
  while (pads < data.size() && data[data.size() - 1 - pads] == '=') ++pads;
  // Refuses more than two pads and data made only of pads such as "====". The pads == size test
  // also refuses empty input (0 pads of 0 characters), so empty data returns false.
  if (pads > 2 || pads == data.size()) return false;
  // Only characters before the trailing pads are checked, so an inner '=' fails the alphabet test:
  // "Q=Q=" counts 1 pad and then rejects the '=' at index 1.
  for (std::size_t i = 0; i + pads < data.size(); ++i) {
    const char c = data[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '/';
    if (!alphabet) return false;
  }
  return true;
}

namespace {

std::string non_empty(std::string_view label) { return std::string(label) + " must be a non-empty string"; }

// Checks the fields of whichever source alternative is present and returns the first that is empty
// or malformed. The final branch is the object source, the only alternative left.
std::optional<std::string> check_source(const DurableSource& source) {
  if (const auto* u = std::get_if<DurableUrlSource>(&source)) {
    if (u->url.empty()) return non_empty("content URL");
  } else if (const auto* b = std::get_if<DurableBase64Source>(&source)) {
    if (b->data.empty()) return non_empty("content base64 data");
    // Emptiness is tested first so that empty data gets the non-empty message rather than the
    // base64 one.
    if (!is_well_formed_base64(b->data)) return std::string("content base64 data is not valid base64");
  } else if (const auto* f = std::get_if<DurableFileIdSource>(&source)) {
    if (f->id.empty()) return non_empty("content file id");
    if (f->affinity.provider_id.empty()) return non_empty("content file affinity provider_id");
    if (f->affinity.endpoint_id.empty()) return non_empty("content file affinity endpoint_id");
  } else {
    const auto& o = std::get<DurableObjectSource>(source);
    if (o.handle.empty()) return non_empty("content object handle");
    if (o.owner.empty()) return non_empty("content object owner");
    if (o.payload_ref.empty()) return non_empty("content object payload_ref");
  }
  return std::nullopt;
}

}  // namespace

// A text block has no media and passes. A media_type that is present must be non-empty, an absent
// one passes, and provider_options is never checked.
std::optional<std::string> validate_durable_content(const DurableContentBlock& block) {
  const DurableMedia* media = durable_media(block);
  if (!media) return std::nullopt;
  if (auto m = check_source(media->source)) return m;
  if (media->media_type && media->media_type->empty()) return non_empty("content media_type");
  return std::nullopt;
}

std::optional<std::string> validate_durable_content(const std::vector<DurableContentBlock>& blocks) {
  for (const auto& b : blocks)
    if (auto m = validate_durable_content(b)) return m;
  return std::nullopt;
}

// Wraps the block list in a single "blocks" member written by hand, giving the same shape as the
// DurableContent record.
void write_durable_content_json(const std::vector<DurableContentBlock>& blocks, std::string& out) {
  json::CompactWriter w(out);
  w.begin_object();
  w.key("blocks");
  json::Codec<std::vector<DurableContentBlock>>::write(w, blocks);
  w.end_object();
}

void write_durable_source_field_json(const DurableSource& source, json::CompactWriter& w) {
  w.key("source");
  json::Codec<DurableSource>::write(w, source);
}

json::Json write_durable_content_value(const DurableContent& content) { return json::to_value(content); }

}  // namespace tc

// Codec definitions for every record and union in the header; the four media block records share
// one field list.
TC_JSON_RECORD_CODEC(tc::EndpointAffinity)
TC_JSON_RECORD_CODEC(tc::DurableUrlSource)
TC_JSON_RECORD_CODEC(tc::DurableBase64Source)
TC_JSON_RECORD_CODEC(tc::DurableFileIdSource)
TC_JSON_RECORD_CODEC(tc::DurableObjectSource)
TC_JSON_UNION_CODEC(tc::DurableSource)
TC_JSON_RECORD_CODEC(tc::DurableTextBlock)
TC_JSON_RECORD_CODEC(tc::DurableImageBlock)
TC_JSON_RECORD_CODEC(tc::DurableAudioBlock)
TC_JSON_RECORD_CODEC(tc::DurableVideoBlock)
TC_JSON_RECORD_CODEC(tc::DurableFileBlock)
TC_JSON_UNION_CODEC(tc::DurableContentBlock)
TC_JSON_RECORD_CODEC(tc::DurableContent)
