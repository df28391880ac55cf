// Member writers shared by the canonical writers of effects, inputs, the configuration and
// the logical state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/value.hpp"

namespace tc::config {

// Inserts `key` with a present value as its WireU64 decimal string, or with null when the
// value is absent, so the key is always present; replaces an earlier value under the key.
void write_optional_u64_field(json::Json& obj, std::string key, std::optional<std::uint64_t> value);

}  // namespace tc::config

#include <vector>

#include "runtime/kernel/wire/config/binding_types.hpp"
#include "types/tool_schema.hpp"

namespace tc::config {

// Inserts `key` with the array of tool objects in list order (`name` always, `description`
// only when not empty, `parameters` only when not null); an empty list gives [].
void write_tool_schemas_field(json::Json& obj, std::string key, const std::vector<ToolSchema>& tools);

// {"binding_id": id, "capabilities": {"read": true, "write": true}}, a capability present
// only when granted (so the capabilities object may be empty).
json::Json write_memory_access_binding(const MemoryAccessBinding& binding);

}  // namespace tc::config
