/*
 * Writes an optional unsigned 64-bit member as its decimal string, or as null when absent.
 */
#include "runtime/kernel/wire/effect/fields.hpp"

namespace tc {

void write_optional_u64_field(json::Json& obj, std::string key, std::optional<std::uint64_t> value) {
  if (value) obj.set(std::move(key), json::Json(std::to_string(*value)));
  else obj.set(std::move(key), json::Json());
}

}  // namespace tc
