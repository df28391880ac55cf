// The logical kernel state: the whole logical state of one operation as one JSON document
// {transition, syscall, scheduler, context_vm}, printed only as canonical JSON (the bytes a
// checkpoint's state digest covers), and `CanonicalInput`, one entry of a checkpoint's
// bounded tail {step_seq, record_digest, input}.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/input/normalized.hpp"
#include "runtime/kernel/wire/state/context_vm.hpp"
#include "runtime/kernel/wire/state/scheduler_state.hpp"
#include "runtime/kernel/wire/state/syscall.hpp"
#include "runtime/kernel/wire/state/transition.hpp"

namespace tc::state {

struct LogicalKernelState {
  TransitionState transition;
  SyscallState syscall;
  SchedulerState scheduler;
  ContextVmState context_vm;
  friend bool operator==(const LogicalKernelState&, const LogicalKernelState&) = default;
};

struct CanonicalInput {
  std::uint64_t step_seq = 0;  // a decimal string
  wire::Digest record_digest;
  input::NormalizedInput input;
  friend bool operator==(const CanonicalInput&, const CanonicalInput&) = default;
};

// The document as a JSON value; equal records give equal values.
json::Json write_logical_kernel_state(const LogicalKernelState& state);
// Its canonical JSON bytes, or the canonical writer's refusal unchanged (a number outside
// ±9007199254740991, a non-finite number, nesting deeper than 128).
Result<std::string, std::string> encode_logical_state(const LogicalKernelState& state);
// Appends the canonical text of one of the transition's per-input lists, named by its key
// ("resolved_effects", "launch_tokens", "accepted_inputs"), kept apart from the state.
using EntryListWriter = std::function<void(std::string_view key, std::string& out)>;

// The same canonical text appended to `out` for the document written at `depth` (a
// checkpoint holds it at 2), with the per-input lists of the transition written entry by
// entry instead of as one tree, or, given `lists`, by it in their places (the state's own
// lists are then not written); `state` is handed back unchanged. False when some value has
// no canonical form at its depth (the text appended so far stays): the caller writes the
// whole tree then to report why.
bool write_logical_state_text(LogicalKernelState& state, std::uint64_t depth, std::string& out,
                              const EntryListWriter& lists = {});
json::Read<LogicalKernelState> read_logical_kernel_state(const json::Json& value);

// A bounded tail: one array of entries in ascending step order.
json::Json write_canonical_inputs(const std::vector<CanonicalInput>& tail);
json::Read<std::vector<CanonicalInput>> read_canonical_input(const json::Json& value);

}  // namespace tc::state

namespace tc::json {

template <>
struct RecordSpec<tc::state::LogicalKernelState> {
  using R = tc::state::LogicalKernelState;
  static constexpr std::string_view name = "LogicalKernelState";
  static constexpr auto fields = Fields{req("transition", &R::transition), req("syscall", &R::syscall),
                                        req("scheduler", &R::scheduler), req("context_vm", &R::context_vm)};
};
template <>
struct RecordSpec<tc::state::CanonicalInput> {
  using R = tc::state::CanonicalInput;
  static constexpr std::string_view name = "CanonicalInput";
  static constexpr auto fields = Fields{tc::config::fields::u64("step_seq", &R::step_seq),
                                        req("record_digest", &R::record_digest), req("input", &R::input)};
};

}  // namespace tc::json
