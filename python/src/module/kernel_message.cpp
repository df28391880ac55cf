/*
 * Converts a kernel CoreMessage into the host's ModelMessage value. It carries the role name, the
 * tool calls with canonical argument text, and the content either as plain text or as one
 * ContentPartObj per part. Two visitors over the kernel variants fill the flat ContentPartObj
 * record, leaving fields that do not apply to a part's kind unset.
 */
#include "module/kernel_message.hpp"

#include <utility>
#include <variant>

#include "json/writer.hpp"

namespace tc::py {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;  // clang 14 does not deduce aggregate bases

void fill_source(ContentPartObj& part, const tc::DurableSource& source) {
  // std::visit needs the variant type itself, hence the cast of the source to its variant base.
  std::visit(Overloaded{
                 [&](const tc::DurableUrlSource& s) {
                   part.source_kind = "url";
                   part.url = s.url;
                 },
                 [&](const tc::DurableBase64Source& s) {
                   part.source_kind = "base64";
                   part.source_data = s.data;
                 },
                 [&](const tc::DurableFileIdSource& s) {
                   // A file id also carries the provider and endpoint it is bound to.
                   part.source_kind = "fileId";
                   part.file_id = s.id;
                   part.provider_id = s.affinity.provider_id;
                   part.endpoint_id = s.affinity.endpoint_id;
                 },
                 [&](const tc::DurableObjectSource& s) {
                   part.source_kind = "object";
                   // The object handle shares source_data with the base64 payload; source_kind
                   // tells the two apart.
                   part.source_data = s.handle;
                 },
             },
             static_cast<const tc::DurableSource::variant&>(source));
}

ContentPartObj part_object(const tc::ContentPart& part) {
  ContentPartObj out;
  std::visit(Overloaded{
                 [&](const tc::TextPart& p) {
                   out.type = "text";
                   out.text = p.text;
                 },
                 [&](const tc::ImagePart& p) {
                   out.type = "image";
                   fill_source(out, p.source);
                   out.media_type = p.media_type;
                   out.detail = p.detail;
                 },
                 [&](const tc::AudioPart& p) {
                   out.type = "audio";
                   fill_source(out, p.source);
                   out.media_type = p.media_type;
                 },
                 [&](const tc::ToolResultPart& p) {
                   // Tool results have no media source, so fill_source is not called.
                   out.type = "tool_result";
                   out.call_id = p.call_id;
                   out.output = p.output;
                   out.is_error = p.is_error;
                 },
             },
             static_cast<const tc::ContentPart::variant&>(part));
  return out;
}

// Compact JSON with the keys of every object in ascending order, whichever discipline the
// value was built in (the writer cannot fail: a non-finite float is written null).
std::string arguments_text(const json::Json& arguments) {
  // The copy leaves the caller's arguments untouched, because content_to_value rewrites its
  // argument in place.
  json::Json sorted = arguments;
  json::content_to_value(sorted);
  return json::to_compact_json(sorted);
}

}  // namespace

ModelMessage model_message_from_kernel(const tc::CoreMessage& message) {
  ModelMessage out;
  out.role = std::string(tc::message_role_name(message.role));
  for (const tc::CoreToolCall& call : message.tool_calls) {
    out.tool_calls.push_back(ToolCall{call.id, call.name, arguments_text(call.arguments)});
  }
  // Text content returns early, leaving content_parts unset rather than empty.
  if (const auto* text = std::get_if<std::string>(&message.content)) {
    out.content = *text;
    return out;
  }
  const auto& parts = std::get<std::vector<tc::ContentPart>>(message.content);
  std::vector<ContentPartObj> objects;
  // For parts text "a", an image and text "b", content becomes "a\nb" and three objects are
  // produced.
  bool first_text = true;
  for (const tc::ContentPart& part : parts) {
    if (const auto* t = std::get_if<tc::TextPart>(&part)) {
      if (!first_text) out.content += '\n';
      out.content += t->text;
      first_text = false;
    }
    // Every part, text parts included, also gets its own object.
    objects.push_back(part_object(part));
  }
  out.content_parts = std::move(objects);
  return out;
}

}  // namespace tc::py
