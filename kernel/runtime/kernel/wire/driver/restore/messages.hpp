// Stored messages back into live ones: a message of a logical state (a role word, a body in
// one of its three forms, tool calls whose arguments are JSON text) becomes the core message
// the context engine keeps. Whatever this kernel's content vocabulary cannot hold is refused
// with checkpoint_incompatible; nothing of a refused message survives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/kernel/wire/record/kernel_fault.hpp"
#include "runtime/kernel/wire/state/stored_message.hpp"
#include "types/core_message.hpp"
#include "types/durable_content.hpp"
#include "util/result.hpp"

namespace tc::driver {

// The message of a stored role, body and tool calls; the first refusal ends it.
Result<CoreMessage, wire::KernelFault> restore_history_messages(const std::string& role,
                                                                const state::StoredMessageBody& body,
                                                                const std::vector<state::LogicalToolCall>& tool_calls);

// An inline or reference body's content: the text, or with a tool call id one tool_result
// part carrying it.
Content restore_text_content(std::string text, const std::optional<std::string>& tool_call_id, bool is_error);

// Durable content blocks as parts (one text part alone becomes a text), or the refusal text
// of the first block that cannot be expressed.
Result<Content, std::string> restore_durable_content(const std::vector<DurableContentBlock>& blocks);
Result<ContentPart, std::string> restore_durable_block(const DurableContentBlock& block);

// The call id and name copied, the arguments parsed as one JSON document.
Result<CoreToolCall, wire::KernelFault> restore_tool_call(const state::LogicalToolCall& call);

}  // namespace tc::driver
