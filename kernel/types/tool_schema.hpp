// A tool catalogue entry: the tools a configuration declares and a provider call offers.
#pragma once

#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/record/payload_bounds.hpp"

namespace tc {

struct ToolSchema {
  std::string name;
  std::string description;  // empty when not given
  json::Json parameters;    // the tool's JSON Schema; null when not given
  friend bool operator==(const ToolSchema&, const ToolSchema&) = default;
};

// A list of tool schemas as a JSON array value, one object per schema in list order:
// `name` always, `description` only when not empty, `parameters` only when not null.
json::Json write_tool_schema(const std::vector<ToolSchema>& tools);

// The object value of one schema, by the same rules.
json::Json write_tool_schema_value(const ToolSchema& tool);

// The compact text of one schema (members in declaration order, same omissions).
void write_tool_schema_json(json::CompactWriter& w, const ToolSchema& tool);

}  // namespace tc

namespace tc::json {

bool tool_parameters_absent(const Json& v);

// Object or positional form {name, description, parameters}; unknown and repeated members
// refused; `description` absent means empty (null refused); `parameters` absent or null
// means null, any other value is held to the payload bounds.
template <>
struct RecordSpec<ToolSchema> {
  static constexpr std::string_view name = "ToolSchema";
  static constexpr auto fields = Fields{
      req("name", &ToolSchema::name),
      def("description", &ToolSchema::description),
      def("parameters", &ToolSchema::parameters)
          .read_with(&wire::read_bounded_payload_member)
          .omit_when(&tool_parameters_absent)};
};

}  // namespace tc::json
