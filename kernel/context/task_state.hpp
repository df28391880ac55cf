// The "[TASK STATE]" block: the task working state as the plain text the model sees and
// the token accounting counts.
#pragma once

#include <string>

#include "context/manager.hpp"
#include "json/value.hpp"

namespace tc::context {

// The block's lines joined with "\n"; the empty text when goal, plan and progress are all
// empty. Texts go in as they are.
std::string render_task_state(const TaskState& task);

// The value whose canonical digest is the task-state digest of a context state.
json::Json task_state_digest_value(const TaskState& task);

}  // namespace tc::context
