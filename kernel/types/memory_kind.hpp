// Memory kinds: the four kinds of a stored memory, their names, readers and writers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tc {

enum class MemoryKind : std::uint8_t { User = 0, Feedback = 1, Project = 2, Reference = 3 };

inline constexpr std::array<std::string_view, 4> kMemoryKindNames = {"user", "feedback", "project", "reference"};

std::string_view memory_kind_name(MemoryKind kind);

// Exact, case-sensitive match of the four names; any other name is refused with
// "unknown variant `{}`, expected one of `user`, `feedback`, `project`, `reference`".
json::Read<MemoryKind> identify_memory_kind(std::string_view name);
// The same over raw bytes; a name that is not UTF-8 is shown decoded lossily (U+FFFD).
json::Read<MemoryKind> identify_memory_kind_bytes(std::span<const std::uint8_t> name);
json::Read<MemoryKind> identify_memory_kind_bytes(std::string_view name_bytes);

// Inserts "kind" with the kind's name / "kinds" with an array of names in list order.
void write_memory_kind_field(json::Json& obj, MemoryKind kind);
void write_memory_kinds_field(json::Json& obj, const std::vector<MemoryKind>& kinds);

// Readers. Buffered content: a name string, or {"name": null} / {"name": {}}. Parsed value:
// a name string or {"name": null} only. Lists must be arrays; the first failing element
// fails the list.
json::Read<MemoryKind> read_memory_kind(const json::Json& content);
json::Read<std::vector<MemoryKind>> read_memory_kind_list(const json::Json& content);
json::Read<MemoryKind> read_memory_kind_value(const json::Json& value);
json::Read<std::vector<MemoryKind>> read_memory_kind_list_value(const json::Json& value);

// Compact text writers: the name as a string; the member "memory_kind".
void write_memory_kind_json(json::CompactWriter& w, MemoryKind kind);
void write_memory_kind_field_json(json::CompactWriter& w, MemoryKind kind);

}  // namespace tc

template <>
struct tc::json::EnumSpec<tc::MemoryKind> {
  static constexpr std::array<std::string_view, 4> names = tc::kMemoryKindNames;
};
