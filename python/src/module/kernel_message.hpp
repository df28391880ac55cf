// A kernel message as a Python `ModelMessage`: the module hands the host its own messages
// (the evaluator's, for one) in the host's value class.
#pragma once

#include "module/messages.hpp"
#include "types/core_message.hpp"

namespace tc::py {

// The role's name; each tool call with its arguments as compact JSON (keys ascending); a
// text content as `content` with no parts, or a parts content as the texts of its text
// parts joined by line feeds plus one `ContentPartObj` per part (durable content of tool
// results is not carried).
ModelMessage model_message_from_kernel(const tc::CoreMessage& message);

}  // namespace tc::py
