// The two bindings of the operation configuration: to an artifact set (by content digests)
// and to one memory store of the host.
#pragma once

#include <optional>

#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"

namespace tc::config {

struct ArtifactSetBinding {
  wire::ContentDigest artifact_set_digest;
  std::optional<wire::ContentDigest> promotion_decision_digest;
  std::optional<wire::ContentDigest> lineage_root_digest;
  friend bool operator==(const ArtifactSetBinding&, const ArtifactSetBinding&) = default;
};

// An absent capability reads as false.
struct MemoryCapabilities {
  bool read = false;
  bool write = false;
  friend bool operator==(const MemoryCapabilities&, const MemoryCapabilities&) = default;
};

struct MemoryAccessBinding {
  wire::MemoryBindingId binding_id;
  MemoryCapabilities capabilities;
  friend bool operator==(const MemoryAccessBinding&, const MemoryAccessBinding&) = default;
};

}  // namespace tc::config
