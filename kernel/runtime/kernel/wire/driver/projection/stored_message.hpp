// Live context messages in their stored form: a message of the system or history partition
// or of a knowledge slot becomes a `StoredMessageState` whose body is inline text, a
// reference to a payload handle that lives outside the context (shown through a preview),
// or structured durable content. Reads the kernel's payload handles and the live
// configuration's preview size; changes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/kernel/wire/config/types.hpp"
#include "runtime/kernel/wire/state/stored_message.hpp"
#include "scheduler/kernel.hpp"
#include "types/content_part.hpp"
#include "types/core_message.hpp"
#include "util/result.hpp"

namespace tc::driver {

// What a message's body is projected against: the kernel (null before genesis, whose
// handles are then none) and the live configuration (null: the default preview size).
struct MessageProjectionScope {
  const sched::SemanticKernel* kernel = nullptr;
  const config::ResolvedOperationConfig* live_config = nullptr;
};

// The part's call id and error flag with its durable content (and its output when the
// content's text blocks do not join to it), or one text block holding its output when it
// has no durable content.
state::DurableToolResult durable_tool_result_from_part(const ToolResultPart& part);

// A text, image or audio part as a durable block (an image's detail becomes the provider
// options {"detail": ...}); a tool_result part is refused.
Result<DurableContentBlock, std::string> durable_block_from_part(const ContentPart& part);

// Tool results that stay in context are structured; a flattenable content is a reference
// when the first handle of its tool call is external or paged out (with the whole text when
// the preview is not that text), else inline; a lone tool result that does not flatten keeps
// its durable tool result form; any other content is structured durable content. A content
// that fits none of these is an invariant violation ("every non-tool message uses the
// canonical durable content model").
state::StoredMessageBody project_message_body(const MessageProjectionScope& scope, const CoreMessage& message);

state::StoredMessageState project_stored_message(const MessageProjectionScope& scope,
                                                 state::StoredMessagePartition partition, const CoreMessage& message,
                                                 std::uint32_t tokens);

// The tool calls as logical records, arguments as compact JSON text.
std::vector<state::LogicalToolCall> project_tool_calls(const std::vector<CoreToolCall>& calls);

}  // namespace tc::driver
