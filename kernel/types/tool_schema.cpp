/*
 * Writes tool schemas as JSON values or compact text through the ToolSchema codec compiled here; a
 * null parameters value counts as absent and is omitted.
 */
#include "types/tool_schema.hpp"

#include "json/record_impl.hpp"

namespace tc {

json::Json write_tool_schema_value(const ToolSchema& tool) { return json::to_value(tool); }

json::Json write_tool_schema(const std::vector<ToolSchema>& tools) {
  json::Json out = json::Json::array();
  // One slot per schema, filled in list order.
  out.as_array().reserve(tools.size());
  for (const ToolSchema& t : tools) out.push(write_tool_schema_value(t));
  return out;
}

void write_tool_schema_json(json::CompactWriter& w, const ToolSchema& tool) {
  json::Codec<ToolSchema>::write(w, tool);
}

}  // namespace tc

namespace tc::json {

bool tool_parameters_absent(const Json& v) { return v.is_null(); }

}  // namespace tc::json

TC_JSON_RECORD_CODEC(tc::ToolSchema)
