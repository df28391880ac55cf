// The request text of a provider call: the canonical JSON of [context, tools] as the host
// will send them. Its digest is the rendered_snapshot of the call's context candidate: the
// scheduler writes the same text as it digests it, the dispatch check takes it from here.
#pragma once

#include <string>
#include <vector>

#include "context/formats/rendered.hpp"
#include "types/tool_schema.hpp"
#include "util/result.hpp"

namespace tc::context {

// The canonical text of the two-element array [context value, tools value]; fails with the
// canonical writer's message (nesting, non-finite numbers, integers beyond the exact range).
Result<std::string, std::string> encode_call_provider_request(const RenderedContext& context,
                                                              const std::vector<ToolSchema>& tools);

}  // namespace tc::context
