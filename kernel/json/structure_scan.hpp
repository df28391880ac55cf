// A structural pre-scan of JSON text: its nesting depth and container sizes, measured without
// parsing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tc::json {

// Where the scan stopped: a container opened past the depth bound (`measured` is the depth it
// reached) or one closed holding more entries than the entries bound (`measured` entries).
struct StructureExcess {
  enum class Kind : std::uint8_t { Depth, Entries };
  Kind kind;
  std::uint64_t measured;
};

// Skips string bodies (escapes honoured) and counts only the brackets and commas outside them;
// an empty container holds no entries, any other one separators + 1. Stops at the first excess;
// nullopt when there is none. The text is not checked to be JSON: a stray closer ends the scan
// without an excess, and the reader that follows refuses such text.
std::optional<StructureExcess> scan_structure(std::string_view input, std::uint64_t max_depth,
                                              std::uint64_t max_entries);

}  // namespace tc::json
