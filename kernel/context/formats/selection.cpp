/*
 * Connects context selections and their actions to the generic codecs. Action words map to
 * enumerators by their position in the EnumSpec names.
 */
#include "context/formats/selection.hpp"

#include "json/record_impl.hpp"

namespace tc::context {

json::Read<ContextSelectionAction> identify_context_selection_action(std::string_view name) {
  // Position in names is the enumerator value: "page_out" is at position 3, so it becomes PageOut.
  TC_TRY_ASSIGN(std::size_t i, json::identify_variant(json::Json(name), json::EnumSpec<ContextSelectionAction>::names,
                                                      false, json::NullWord::Null));
  return static_cast<ContextSelectionAction>(i);
}

std::string_view context_selection_action_name(ContextSelectionAction a) {
  // Names are produced by the word codec, the same one that reads actions.
  return json::Codec<ContextSelectionAction>::name(a);
}

json::Read<ContextSelectionAction> read_context_selection_action(const json::Json& content) {
  return read_with_codec<ContextSelectionAction>(content);
}

json::Read<ContextSelectionAction> parse_context_selection_action(json::TextReader& r) {
  return parse_with_codec<ContextSelectionAction>(r);
}

json::Read<std::vector<ContextSelection>> read_context_selections(const json::Json& content) {
  return read_with_codec<std::vector<ContextSelection>>(content);
}

json::Read<std::vector<ContextSelection>> parse_context_selections(json::TextReader& r) {
  return parse_with_codec<std::vector<ContextSelection>>(r);
}

// This and parse_next_context_selections_element make the identical call, so the buffered and text
// variants behave the same here.
json::Read<std::optional<std::vector<ContextSelection>>> next_context_selections_element(json::Source& s) {
  return next_element_with_codec<std::vector<ContextSelection>>(s);
}

json::Read<std::optional<std::vector<ContextSelection>>> parse_next_context_selections_element(json::Source& s) {
  return next_element_with_codec<std::vector<ContextSelection>>(s);
}

// Goes through the record codec, so the members are the three req fields.
json::Json context_selection_to_json(const ContextSelection& s) { return json::to_value(s); }

}  // namespace tc::context

TC_JSON_RECORD_CODEC(tc::context::ContextSelection)
