/*
 * Connects the context state and its entry references to the generic codecs. It also provides a
 * hand-written compact writer for a whole state, whose member order follows the RecordSpec field
 * list.
 */
#include "context/formats/state.hpp"

#include "json/record_impl.hpp"

namespace tc::context {

TC_COPY_RECORD_MEMBERS_DEFINE(ContextState);

json::Read<ContextState> read_context_state(const json::Json& content) { return read_with_codec<ContextState>(content); }
json::Read<ContextState> parse_context_state(json::TextReader& r) { return parse_with_codec<ContextState>(r); }

json::Read<std::vector<ContextEntryRef>> read_context_entry_refs(const json::Json& content) {
  return read_with_codec<std::vector<ContextEntryRef>>(content);
}
json::Read<std::vector<ContextEntryRef>> parse_context_entry_refs(json::TextReader& r) {
  return parse_with_codec<std::vector<ContextEntryRef>>(r);
}

void write_context_entries_json(json::CompactWriter& w, std::string_view name, const std::vector<ContextEntryRef>& entries) {
  // Writes a key and then the array, so it must be called while an object is open.
  w.key(name);
  json::Codec<std::vector<ContextEntryRef>>::write(w, entries);
}

void write_context_state_json(json::CompactWriter& w, const ContextState& s) {
  // Writes the same nine members in the same order as the RecordSpec but without the codec, so
  // both must be changed together.
  w.begin_object();
  w.key("schema");
  w.string(s.schema);
  w.key("generation");
  w.u64(s.generation);
  write_context_entries_json(w, "system", s.system);
  write_context_entries_json(w, "knowledge", s.knowledge);
  write_context_entries_json(w, "history", s.history);
  write_context_entries_json(w, "state", s.state);
  w.key("task_state");
  // Digests are written as their text form.
  w.string(s.task_state.text());
  w.key("signals");
  w.begin_array();
  // Each signal digest becomes one string element, keeping its order.
  for (const ContentDigest& d : s.signals) w.string(d.text());
  w.end_array();
  w.key("digest");
  w.string(s.digest.text());
  w.end_object();
}

// Unlike the writer above, this builds the value through the record codec.
json::Json context_state_to_json(const ContextState& s) { return json::to_value(s); }

std::string_view context_entry_source_name(ContextEntrySource s) { return json::Codec<ContextEntrySource>::name(s); }

}  // namespace tc::context

TC_JSON_RECORD_CODEC(tc::context::ContextEntryRef)
TC_JSON_RECORD_CODEC(tc::context::ContextState)
