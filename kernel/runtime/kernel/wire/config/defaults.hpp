// The default configuration and the absolute input bounds that every new operation handle
// builds afresh. The one place where default values stand.
#pragma once

#include "runtime/kernel/wire/config/types.hpp"

namespace tc::config {

// The complete default configuration. Its host_effect_support is empty: every configuration
// must give its own, so the defaults never pass resolution as they stand.
ResolvedOperationConfig default_operation_config();

// 16 MiB of input text, 65536 entries per container, nesting depth 64.
inline constexpr AbsoluteInputBounds absolute_input_bounds() { return AbsoluteInputBounds{}; }

}  // namespace tc::config
