/*
 * Writers that set config members as fields of a JSON object; each set call takes ownership of the
 * key.
 */
#include "runtime/kernel/wire/config/fields.hpp"

#include "runtime/kernel/wire/scalar/wire_u64.hpp"

namespace tc::config {

void write_optional_u64_field(json::Json& obj, std::string key, std::optional<std::uint64_t> value) {
  obj.set(std::move(key), wire::optional_u64_decimal_value(value));
}

}  // namespace tc::config

namespace tc::config {

void write_tool_schemas_field(json::Json& obj, std::string key, const std::vector<ToolSchema>& tools) {
  obj.set(std::move(key), write_tool_schema(tools));
}

json::Json write_memory_access_binding(const MemoryAccessBinding& binding) {
  json::Json caps = json::Json::object();
  // Only true capabilities are written, so a binding with neither yields "capabilities": {}. That
  // reads back with both flags false through the def members of MemoryCapabilities.
  if (binding.capabilities.read) caps.set("read", json::Json(true));
  if (binding.capabilities.write) caps.set("write", json::Json(true));
  json::Json obj = json::Json::object();
  obj.set("binding_id", json::Json(binding.binding_id.text()));
  obj.set("capabilities", std::move(caps));
  return obj;
}

}  // namespace tc::config
