/*
 * Builds the request text that is digested and sent. Any failure from the canonical writer becomes
 * its message string.
 */
#include "context/formats/provider_request.hpp"

#include "runtime/kernel/wire/record/canonical_json.hpp"

namespace tc::context {

Result<std::string, std::string> encode_call_provider_request(const RenderedContext& context,
                                                              const std::vector<ToolSchema>& tools) {
  json::Json request = json::Json::array();
  // Context goes first and tools second; changing this order changes the text and therefore the
  // digest.
  request.push(rendered_context_to_json(context));
  request.push(write_tool_schema(tools));
  auto text = wire::canonical_json_text(request);
  if (!text) return Err{std::move(text).error().message};
  return std::move(text).value();
}

}  // namespace tc::context
