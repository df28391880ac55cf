/*
 * Reads the call_provider effect payload through its record codec and writes it two ways, as
 * compact text and as a value object. Both writers emit context_candidate, then context, then
 * tools only when the list is non-empty. This matches the defaulted tools field, so an empty list
 * round-trips with the member left out.
 */
#include "context/formats/call_provider.hpp"

#include "json/record_impl.hpp"

namespace tc::context {

TC_COPY_RECORD_MEMBERS_DEFINE(CallProviderEffect);

json::Read<CallProviderEffect> parse_call_provider_effect(json::TextReader& r) {
  return parse_with_codec<CallProviderEffect>(r);
}

json::Read<CallProviderEffect> read_call_provider_effect(const json::Json& content) {
  // Buffered content must be an object: an array is refused here before the codec, which could
  // otherwise read the positional form.
  if (!content.is_object())
    return Err{json::invalid_type(json::describe(content), json::struct_expecting("CallProviderEffect"))};
  return read_with_codec<CallProviderEffect>(content);
}

json::Read<std::size_t> identify_call_provider_effect_field(std::string_view name) {
  static constexpr auto names = json::record_field_names<CallProviderEffect>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return Err{json::unknown_field(name, names)};
}

void write_call_provider_effect_json(json::CompactWriter& w, const CallProviderEffect& e) {
  // The candidate writer emits its own "context_candidate" key, whereas the next member needs
  // w.key first.
  write_context_candidate_json(w, e.context_candidate);
  w.key("context");
  write_rendered_context_json(w, e.context);
  if (!e.tools.empty()) {
    w.key("tools");
    json::Codec<std::vector<ToolSchema>>::write(w, e.tools);
  }
}

void call_provider_effect_to_json(json::Json& obj, const CallProviderEffect& e) {
  obj.set("context_candidate", context_candidate_to_json(e.context_candidate));
  obj.set("context", rendered_context_to_json(e.context));
  if (!e.tools.empty()) obj.set("tools", write_tool_schema(e.tools));
}

}  // namespace tc::context

TC_JSON_RECORD_CODEC(tc::context::CallProviderEffect)
