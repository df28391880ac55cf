// The transition member of the logical state: what the journal view keeps of an operation
// (lifecycle, resolved configuration, last observed time, pending and resolved effects,
// launch tokens, accepted inputs and cancellation, terminal) with the driver's root kind
// and focus. Every key is always written (absent members as null, empty lists as []); on
// reading, the lists may be missing and the optional members null or missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "runtime/kernel/wire/config/codecs.hpp"
#include "runtime/kernel/wire/config/resolved.hpp"
#include "runtime/kernel/wire/effect/focus.hpp"
#include "runtime/kernel/wire/effect/kernel_effect.hpp"
#include "runtime/kernel/wire/effect/terminal.hpp"
#include "json/member_readers.hpp"
#include "util/special_members.hpp"

namespace tc::state {

struct ResolvedEffectState {
  wire::EffectId effect_id;
  wire::Digest outcome_digest;  // of the canonical EffectOutcome
  wire::InputId input_id;       // the resolving input
  std::uint64_t step_seq = 0;
  friend bool operator==(const ResolvedEffectState&, const ResolvedEffectState&) = default;
};

// A pending effect the kernel withdrew (the effect_withdrawn observation of that step): an
// answer to it is refused, saying so.
struct WithdrawnEffectState {
  wire::EffectId effect_id;
  std::uint64_t step_seq = 0;  // the withdrawing step
  std::string reason;
  friend bool operator==(const WithdrawnEffectState&, const WithdrawnEffectState&) = default;
};

struct LaunchTokenState {
  wire::LaunchToken launch_token;
  std::uint64_t step_seq = 0;  // the step that published the spawn
  friend bool operator==(const LaunchTokenState&, const LaunchTokenState&) = default;
};

struct AcceptedInputState {
  wire::InputId input_id;
  std::uint64_t step_seq = 0;
  wire::Digest record_digest;
  friend bool operator==(const AcceptedInputState&, const AcceptedInputState&) = default;
};

struct AcceptedCancellationState {
  wire::Digest command_digest;  // of the canonical cancel command
  wire::InputId input_id;
  std::uint64_t step_seq = 0;
  friend bool operator==(const AcceptedCancellationState&, const AcceptedCancellationState&) = default;
};

struct TransitionState {
  effect::OperationLifecycle lifecycle = effect::OperationLifecycle::Created;
  config::ResolvedOperationConfig resolved_config;
  effect::CommittedPlan committed;  // root_kind, focus (flattened)
  std::uint64_t last_observed_at_ms = 0;
  std::vector<effect::KernelEffect> pending_effects;          // ascending effect id
  std::vector<ResolvedEffectState> resolved_effects;  // ascending effect id
  std::vector<LaunchTokenState> launch_tokens;        // ascending token
  std::vector<AcceptedInputState> accepted_inputs;    // ascending input id
  std::optional<AcceptedCancellationState> accepted_cancellation;
  std::optional<effect::KernelTerminal> terminal;
  std::vector<WithdrawnEffectState> withdrawn_effects;  // ascending effect id
  TC_COPY_RECORD_MEMBERS(TransitionState);
};

json::Json write_transition_state(const TransitionState& state);
json::Read<TransitionState> read_transition_state(const json::Json& value);

// Member readers over a parsed JSON value.
json::Read<std::vector<effect::KernelEffect>> read_kernel_effect_list_value(const json::Json& value);
json::Read<std::vector<ResolvedEffectState>> read_resolved_effect_list_value(const json::Json& value);
json::Read<std::vector<LaunchTokenState>> read_launch_token_state_list_value(const json::Json& value);
json::Read<std::vector<AcceptedInputState>> read_accepted_input_list_value(const json::Json& value);
json::Read<std::optional<AcceptedCancellationState>> read_accepted_cancellation_value(const json::Json& value);
json::Read<wire::LaunchToken> read_launch_token_value(const json::Json& value);
// A launch token from its text: the branded rule under the kind "launch token".
Result<wire::LaunchToken, wire::WireScalarError> make_launch_token(std::string_view text);

}  // namespace tc::state

namespace tc::json {

template <>
struct RecordSpec<tc::state::ResolvedEffectState> {
  using R = tc::state::ResolvedEffectState;
  static constexpr std::string_view name = "ResolvedEffectState";
  static constexpr auto fields = Fields{req("effect_id", &R::effect_id), req("outcome_digest", &R::outcome_digest),
                                        req("input_id", &R::input_id),
                                        tc::config::fields::u64("step_seq", &R::step_seq)};
};
template <>
struct RecordSpec<tc::state::WithdrawnEffectState> {
  using R = tc::state::WithdrawnEffectState;
  static constexpr std::string_view name = "WithdrawnEffectState";
  static constexpr auto fields = Fields{req("effect_id", &R::effect_id),
                                        tc::config::fields::u64("step_seq", &R::step_seq), req("reason", &R::reason)};
};
template <>
struct RecordSpec<tc::state::LaunchTokenState> {
  using R = tc::state::LaunchTokenState;
  static constexpr std::string_view name = "LaunchTokenState";
  static constexpr auto fields =
      Fields{req("launch_token", &R::launch_token), tc::config::fields::u64("step_seq", &R::step_seq)};
};
template <>
struct RecordSpec<tc::state::AcceptedInputState> {
  using R = tc::state::AcceptedInputState;
  static constexpr std::string_view name = "AcceptedInputState";
  static constexpr auto fields = Fields{req("input_id", &R::input_id), tc::config::fields::u64("step_seq", &R::step_seq),
                                        req("record_digest", &R::record_digest)};
};
template <>
struct RecordSpec<tc::state::AcceptedCancellationState> {
  using R = tc::state::AcceptedCancellationState;
  static constexpr std::string_view name = "AcceptedCancellationState";
  static constexpr auto fields = Fields{req("command_digest", &R::command_digest), req("input_id", &R::input_id),
                                        tc::config::fields::u64("step_seq", &R::step_seq)};
};
template <>
struct RecordSpec<tc::effect::CommittedPlan> {
  using R = tc::effect::CommittedPlan;
  static constexpr std::string_view name = "CommittedPlan";
  static constexpr auto fields = Fields{
      opt("root_kind", &R::root_kind).always(),
      opt("focus", &R::focus).read_with(&tc::json::as_content<std::optional<tc::effect::ExecutionFocus>>).always()};
};
template <>
struct RecordSpec<tc::state::TransitionState> {
  using R = tc::state::TransitionState;
  static constexpr std::string_view name = "TransitionState";
  static constexpr auto fields = Fields{
      req("lifecycle", &R::lifecycle),
      req("resolved_config", &R::resolved_config),
      flat(&R::committed),
      tc::config::fields::u64("last_observed_at_ms", &R::last_observed_at_ms),
      def("pending_effects", &R::pending_effects).always(),
      def("resolved_effects", &R::resolved_effects).always(),
      def("launch_tokens", &R::launch_tokens).always(),
      def("accepted_inputs", &R::accepted_inputs).always(),
      opt("accepted_cancellation", &R::accepted_cancellation).always(),
      opt("terminal", &R::terminal).read_with(&tc::json::as_content<std::optional<tc::effect::KernelTerminal>>).always(),
      // Last and left out while empty: checkpoints of operations that withdrew nothing keep
      // their bytes, and an array form written before it still reads.
      def("withdrawn_effects", &R::withdrawn_effects)};
};

}  // namespace tc::json
