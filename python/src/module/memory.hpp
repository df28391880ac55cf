// Memory value classes: plain containers that let a host describe durable memory records.
// They check only the Python types of their values; nothing in the module reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/class.hpp"

namespace tc::py {

struct MemoryScope {
  std::string tenant_id;
  std::string namespace_;

  static const ClassSpec<MemoryScope>& py_class();
};

struct MemoryProvenance {
  std::optional<std::string> session_id;
  std::string author;
  std::string trust;
  std::vector<std::string> evidence_refs;

  static const ClassSpec<MemoryProvenance>& py_class();
};

struct MemoryRecord {
  std::string record_id;
  MemoryScope scope;
  std::string name;
  std::string kind;
  std::string content;
  std::string description;
  MemoryProvenance provenance;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::optional<std::uint64_t> last_recalled_at;
  std::uint64_t recall_count = 0;
  double confidence = 0.0;
  std::vector<std::string> links;
  bool pinned = false;
  std::optional<std::uint32_t> ttl_days;

  static const ClassSpec<MemoryRecord>& py_class();
};

}  // namespace tc::py
