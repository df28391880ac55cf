// The debug form of a text in messages the kernel emits: double-quoted, with backslash
// escapes for quotes, backslashes and control characters.
#pragma once

#include <string>
#include <string_view>

namespace tc::sched {

std::string debug_quoted(std::string_view text);

}  // namespace tc::sched
