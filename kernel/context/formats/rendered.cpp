/*
 * Connects RenderedContext and the provider-facing records to the generic codecs. It adds a
 * field-name lookup and two readers that run a lower-level reader over a TextSource built from the
 * text reader.
 */
#include "context/formats/rendered.hpp"

#include "json/record_impl.hpp"
#include "runtime/kernel/wire/record/payload_bounds.hpp"

namespace tc::context {

TC_COPY_RECORD_MEMBERS_DEFINE(RenderedContext);

json::Json rendered_context_to_json(const RenderedContext& c) { return json::to_value(c); }

void write_rendered_context_json(json::CompactWriter& w, const RenderedContext& c) {
  json::Codec<RenderedContext>::write(w, c);
}

json::Read<RenderedContext> read_rendered_context(const json::Json& content) {
  return read_with_codec<RenderedContext>(content);
}
json::Read<RenderedContext> parse_rendered_context(json::TextReader& r) { return parse_with_codec<RenderedContext>(r); }

json::Read<std::size_t> identify_rendered_context_field(std::string_view name) {
  // Built once from the RecordSpec fields in declaration order. The search is linear, so "turns"
  // gives 2 and "frozen_prefix_len" gives 4.
  static constexpr auto names = json::record_field_names<RenderedContext>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  // The refusal is built from the name that was not found and the five known names.
  return Err{json::unknown_field(name, names)};
}

json::Read<ProviderMessage> parse_provider_message(json::TextReader& r) { return parse_with_codec<ProviderMessage>(r); }
json::Read<std::vector<ToolCall>> parse_tool_calls(json::TextReader& r) {
  return parse_with_codec<std::vector<ToolCall>>(r);
}
json::Read<std::vector<ToolSchema>> parse_tool_schemas(json::TextReader& r) {
  return parse_with_codec<std::vector<ToolSchema>>(r);
}
json::Read<MessageRole> read_message_role_json(json::TextReader& r) {
  json::TextSource src(r);
  MessageRole out{};
  // The error from the role reader is passed through r.fix before it is returned; the role is
  // written into out only on success.
  if (auto st = json::read_provider_message_role(src, out); !st) return Err{r.fix(std::move(st).error())};
  return out;
}
json::Read<wire::CallId> read_call_id_json(json::TextReader& r) { return parse_with_codec<wire::CallId>(r); }

json::Read<json::Json> read_bounded_payload_json(json::TextReader& r) {
  json::TextSource src(r);
  json::Json out;
  // Follows the same pattern as the role reader, using the payload-bounds member reader.
  if (auto st = wire::read_bounded_payload_member(src, out); !st) return Err{r.fix(std::move(st).error())};
  return out;
}

}  // namespace tc::context

TC_JSON_RECORD_CODEC(tc::context::RenderedContext)
