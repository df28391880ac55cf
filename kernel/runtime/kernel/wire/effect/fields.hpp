// Member writers shared by the canonical writers of effects, inputs, the configuration and
// the logical state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/value.hpp"

namespace tc {

// Inserts `key` with a present value as its WireU64 decimal string, or with null when the
// value is absent, so the key is always present; replaces an earlier value under the key.
void write_optional_u64_field(json::Json& obj, std::string key, std::optional<std::uint64_t> value);

}  // namespace tc
