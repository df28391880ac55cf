/*
 * Writes the call_provider payload's context members in two forms. The canonical-value setters
 * insert one key into an existing object through json::to_value. The compact writers emit a key
 * and then the value through that type's codec.
 */
#include "runtime/kernel/wire/effect/provider_fields.hpp"

#include "json/record.hpp"

namespace tc::effect {

void write_context_state_field(json::Json& obj, const context::ContextState& state) {
  obj.set("state", json::to_value(state));
}
// The key is taken by value and moved into the object.
void write_context_entry_refs_field(json::Json& obj, std::string key, const std::vector<context::ContextEntryRef>& refs) {
  obj.set(std::move(key), json::to_value(refs));
}
void write_fingerprint_list_field(json::Json& obj, std::string key, const std::vector<wire::ContentDigest>& list) {
  obj.set(std::move(key), json::to_value(list));
}
void write_context_selections_field(json::Json& obj, const std::vector<context::ContextSelection>& selections) {
  obj.set("selections", json::to_value(selections));
}
void write_cache_prefix_field(json::Json& obj, const std::optional<context::CachePrefixBoundary>& boundary) {
  obj.set("cache_prefix", json::to_value(boundary));
}

// The key is written before the codec writes its value, so the caller must already have an object
// open on the writer.
void write_provider_context_json(json::CompactWriter& w, const context::RenderedContext& rendered) {
  w.key("context");
  json::Codec<context::RenderedContext>::write(w, rendered);
}
void write_tool_schemas_json(json::CompactWriter& w, const std::vector<ToolSchema>& tools) {
  w.key("tools");
  json::Codec<std::vector<ToolSchema>>::write(w, tools);
}

}  // namespace tc::effect
