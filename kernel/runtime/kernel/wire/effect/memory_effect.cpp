/*
 * Supplies readers and writers for the persist_memory and query_memory payloads and the syscall
 * causation behind them. The parsed-value readers and the canonical writers go through the record
 * and union codecs registered at the end of the file. Each compact writer emits a key and then the
 * codec's text, so it must be called while an object is open on the writer. The binding's
 * canonical value comes from the configuration's own writer.
 */
#include "runtime/kernel/wire/effect/memory_effect.hpp"

#include "json/record_impl.hpp"
#include "runtime/kernel/wire/config/fields.hpp"

namespace tc::effect {

TC_VARIANT_MEMBERS_DEFINE(SyscallCausation)

json::Read<PersistMemoryEffect> read_persist_memory_effect(const json::Json& value) {
  return json::read_value<PersistMemoryEffect>(value);
}
json::Read<QueryMemoryEffect> read_query_memory_effect(const json::Json& value) {
  return json::read_value<QueryMemoryEffect>(value);
}
json::Read<CanonicalMemoryWrite> read_canonical_memory_write(const json::Json& value) {
  return json::read_value<CanonicalMemoryWrite>(value);
}
json::Read<CanonicalMemoryQuery> read_canonical_memory_query(const json::Json& value) {
  return json::read_value<CanonicalMemoryQuery>(value);
}
json::Read<SyscallCausation> read_syscall_causation(const json::Json& value) {
  return json::read_value<SyscallCausation>(value);
}

// The canonical value uses the configuration writer, while the compact form uses the binding's
// codec.
void write_memory_binding_field(json::Json& obj, const config::MemoryAccessBinding& binding) {
  obj.set("binding", config::write_memory_access_binding(binding));
}
void write_syscall_causation(json::Json& obj, const SyscallCausation& causation) {
  obj.set("causation", json::to_value(causation));
}
// An engaged but empty list becomes [], not null, so absence and emptiness stay distinct.
void write_optional_string_list_field(json::Json& obj, std::string key,
                                      const std::optional<std::vector<std::string>>& list) {
  obj.set(std::move(key), json::to_value(list));
}

void write_memory_binding_json(json::CompactWriter& w, const config::MemoryAccessBinding& binding) {
  w.key("binding");
  json::Codec<config::MemoryAccessBinding>::write(w, binding);
}
void write_memory_write_json(json::CompactWriter& w, const CanonicalMemoryWrite& memory) {
  w.key("memory");
  json::Codec<CanonicalMemoryWrite>::write(w, memory);
}
void write_memory_query_json(json::CompactWriter& w, const CanonicalMemoryQuery& query) {
  w.key("query");
  json::Codec<CanonicalMemoryQuery>::write(w, query);
}
void write_syscall_causation_json(json::CompactWriter& w, const SyscallCausation& causation) {
  w.key("causation");
  json::Codec<SyscallCausation>::write(w, causation);
}
// Writes the id text directly with no codec; the key is fixed.
void write_causation_input_id_field_json(json::CompactWriter& w, const wire::InputId& id) {
  w.key("causation_input_id");
  w.string(id.text());
}

}  // namespace tc::effect

TC_JSON_RECORD_CODEC(tc::effect::ProviderToolCausation)
TC_JSON_RECORD_CODEC(tc::effect::ChildAttemptCausation)
TC_JSON_UNION_CODEC(tc::effect::SyscallCausation)
TC_JSON_RECORD_CODEC(tc::effect::CanonicalMemoryWrite)
TC_JSON_RECORD_CODEC(tc::effect::CanonicalMemoryQuery)
TC_JSON_RECORD_CODEC(tc::effect::PersistMemoryEffect)
TC_JSON_RECORD_CODEC(tc::effect::QueryMemoryEffect)
