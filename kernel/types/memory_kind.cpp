/*
 * Converts memory kinds to and from their four names. A name comes from indexing kMemoryKindNames
 * with the enum value, and identification scans the same table, so enum values and table positions
 * must match. Readers go through the generic JSON codec, driven by the EnumSpec in the header.
 * Writers either set members on a JSON value or emit text through a compact writer.
 */
#include "types/memory_kind.hpp"

#include "unicode/utf8.hpp"

namespace tc {

std::string_view memory_kind_name(MemoryKind kind) { return kMemoryKindNames[static_cast<std::size_t>(kind)]; }

json::Read<MemoryKind> identify_memory_kind(std::string_view name) {
  for (std::size_t i = 0; i < kMemoryKindNames.size(); ++i)
    if (kMemoryKindNames[i] == name) return static_cast<MemoryKind>(i);
  return Err{json::unknown_variant(name, kMemoryKindNames)};
}

json::Read<MemoryKind> identify_memory_kind_bytes(std::string_view name_bytes) {
  for (std::size_t i = 0; i < kMemoryKindNames.size(); ++i)
    if (kMemoryKindNames[i] == name_bytes) return static_cast<MemoryKind>(i);
  // The bytes are decoded only for the error message; matching compares the raw bytes.
  return Err{json::unknown_variant(unicode::lossy_utf8(name_bytes), kMemoryKindNames)};
}

json::Read<MemoryKind> identify_memory_kind_bytes(std::span<const std::uint8_t> name) {
  // Views the bytes as chars without copying them; the view lives only for this call.
  return identify_memory_kind_bytes(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

void write_memory_kind_field(json::Json& obj, MemoryKind kind) { obj.set("kind", json::Json(memory_kind_name(kind))); }

void write_memory_kinds_field(json::Json& obj, const std::vector<MemoryKind>& kinds) {
  json::Json arr = json::Json::array();
  // Reserves once, so pushing one name per kind never regrows the array.
  arr.as_array().reserve(kinds.size());
  for (MemoryKind k : kinds) arr.push(json::Json(memory_kind_name(k)));
  obj.set("kinds", std::move(arr));
}

json::Read<MemoryKind> read_memory_kind(const json::Json& content) { return json::read_content<MemoryKind>(content); }
json::Read<std::vector<MemoryKind>> read_memory_kind_list(const json::Json& content) {
  return json::read_content<std::vector<MemoryKind>>(content);
}
json::Read<MemoryKind> read_memory_kind_value(const json::Json& value) { return json::read_value<MemoryKind>(value); }
json::Read<std::vector<MemoryKind>> read_memory_kind_list_value(const json::Json& value) {
  return json::read_value<std::vector<MemoryKind>>(value);
}

void write_memory_kind_json(json::CompactWriter& w, MemoryKind kind) { w.string(memory_kind_name(kind)); }
// Unlike write_memory_kind_field, this writes the key "memory_kind" rather than "kind".
void write_memory_kind_field_json(json::CompactWriter& w, MemoryKind kind) {
  w.key("memory_kind");
  w.string(memory_kind_name(kind));
}

}  // namespace tc
