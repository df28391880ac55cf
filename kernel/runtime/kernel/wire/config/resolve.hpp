// Resolution: completes a configure_operation's configuration from the default
// configuration, lets the kernel limits only tighten the absolute bounds, and checks every
// member in one fixed order, stopping at the first refusal.
#pragma once

#include "runtime/kernel/wire/config/types.hpp"

namespace tc::config {

Checked<ResolvedOperationConfig> resolve_operation_config(const OperationConfig& config,
                                                          const ResolvedOperationConfig& defaults,
                                                          const AbsoluteInputBounds& bounds);

}  // namespace tc::config
