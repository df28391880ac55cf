// The execution value of a context message: [role, content parts, tool calls], the one JSON
// value that message fingerprints and context entry digests are computed over. A tool
// result whose payload lives outside the context is described by its reference.
#pragma once

#include <vector>

#include "context/partitions.hpp"
#include "json/value.hpp"

namespace tc::context {

// Never fails. With an empty handle list every tool result is in its inline form.
json::Json content_to_execution_json(const ContextMessage& message, const PayloadHandleTable& handles);

// [{"id","name","arguments"}, ...] for the tool calls of a message (arguments as a value
// tree: keys in ascending byte order).
json::Json tool_calls_execution_json(const std::vector<CoreToolCall>& calls);

}  // namespace tc::context
