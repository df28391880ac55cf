// The single entry through which the driver executes a syscall request: the quarantine
// rule first, then the executor of the request's kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/kernel/wire/driver/syscall/outcome.hpp"

namespace tc::syscall {

// The quarantine group of a request kind: "workflow", "capability", "memory", "ipc", or
// none for the kinds that cannot widen a task's authority.
std::optional<std::string_view> quarantine_group(const input::SyscallRequest& request);

// Runs one request for the causation's task. The effect counter is the step's, shared with
// everything else that mints effects in the step.
SyscallResult execute_syscall(SyscallDriverState& state, const sched::StepContext& step,
                              const effect::SyscallCausation& causation, const input::SyscallRequest& request,
                              std::uint32_t& effect_counter);

}  // namespace tc::syscall
