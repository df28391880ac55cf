/*
 * Encodes and decodes the transition member of the logical state, and reads its single members
 * from a parsed value. Whole-state reads and writes go through the TransitionState record codec.
 * Its spec flattens the committed plan's root_kind and focus into the same object and writes
 * withdrawn_effects last, only when that list is non-empty. read_launch_token_value decodes a
 * launch token from JSON, while make_launch_token parses the same branded scalar from raw text.
 */
#include "runtime/kernel/wire/state/transition.hpp"

#include "json/record_impl.hpp"

namespace tc::state {

TC_COPY_RECORD_MEMBERS_DEFINE(TransitionState);

json::Json write_transition_state(const TransitionState& state) { return json::to_value(state); }

json::Read<TransitionState> read_transition_state(const json::Json& value) {
  return json::read_value<TransitionState>(value);
}

json::Read<std::vector<effect::KernelEffect>> read_kernel_effect_list_value(const json::Json& value) {
  return json::read_value<std::vector<effect::KernelEffect>>(value);
}
json::Read<std::vector<ResolvedEffectState>> read_resolved_effect_list_value(const json::Json& value) {
  return json::read_value<std::vector<ResolvedEffectState>>(value);
}
json::Read<std::vector<LaunchTokenState>> read_launch_token_state_list_value(const json::Json& value) {
  return json::read_value<std::vector<LaunchTokenState>>(value);
}
json::Read<std::vector<AcceptedInputState>> read_accepted_input_list_value(const json::Json& value) {
  return json::read_value<std::vector<AcceptedInputState>>(value);
}
json::Read<std::optional<AcceptedCancellationState>> read_accepted_cancellation_value(const json::Json& value) {
  // This reads a std::optional, so a null value yields an absent cancellation rather than an
  // error.
  return json::read_value<std::optional<AcceptedCancellationState>>(value);
}
json::Read<wire::LaunchToken> read_launch_token_value(const json::Json& value) {
  return wire::read_branded_value<wire::LaunchToken>(value);
}
Result<wire::LaunchToken, wire::WireScalarError> make_launch_token(std::string_view text) {
  // The text is validated directly under the branded rule, so a failure comes back as a
  // WireScalarError, not as a JSON error.
  return wire::parse_branded<wire::LaunchToken>(text);
}

}  // namespace tc::state

// WithdrawnEffectState has no list reader above; it is decoded as part of TransitionState's
// withdrawn_effects.
TC_JSON_RECORD_CODEC(tc::state::ResolvedEffectState)
TC_JSON_RECORD_CODEC(tc::state::WithdrawnEffectState)
TC_JSON_RECORD_CODEC(tc::state::LaunchTokenState)
TC_JSON_RECORD_CODEC(tc::state::AcceptedInputState)
TC_JSON_RECORD_CODEC(tc::state::AcceptedCancellationState)
TC_JSON_RECORD_CODEC(tc::state::TransitionState)
