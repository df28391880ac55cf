/*
 * Turns an accepted wire envelope into a normalized input. A configure_operation's configuration
 * is resolved against the defaults and absolute bounds; every other payload is moved across
 * unchanged by its variant index. The configuration is resolved before anything is written to
 * `out`, so a refusal leaves `out` untouched. `normalize_input` builds a placeholder and fills it
 * through the same path.
 */
#include "runtime/kernel/wire/transaction/normalize.hpp"

#include "runtime/kernel/wire/config/resolve.hpp"

namespace tc::transaction {

namespace {

// The payload of an input other than a configuration, moved over as it is into its place.
void carry_payload(input::KernelInput& input, input::NormalizedPayload& out) {
  // Relies on `KernelInput`'s alternative order: indices 1 to 3 map by name, and every other index
  // is taken as a host control.
  switch (input.index()) {
    case 1: out.emplace<input::StartOperation>(std::move(std::get<input::StartOperation>(input))); return;
    case 2: out.emplace<input::ResolveEffect>(std::move(std::get<input::ResolveEffect>(input))); return;
    case 3: out.emplace<input::DeliverExternalEvent>(std::move(std::get<input::DeliverExternalEvent>(input))); return;
    default: out.emplace<input::HostControl>(std::move(std::get<input::HostControl>(input))); return;
  }
}

}  // namespace

Status<wire::KernelFault> normalize_input_into(input::WireEnvelope&& envelope, const config::ResolvedOperationConfig& defaults,
                                               const config::AbsoluteInputBounds& bounds, input::NormalizedInput& out) {
  if (auto* configure = std::get_if<config::ConfigureOperation>(&envelope.input)) {
    auto resolved = config::resolve_operation_config(configure->config, defaults, bounds);
    // Returning here, before any write, is what leaves `out` as it was on a refusal.
    if (!resolved) return Err{wire::KernelFault{wire::FaultCode::InvalidConfig, std::move(resolved).error().message}};
    out.input.emplace<config::ResolvedConfiguration>(config::ResolvedConfiguration{std::move(*resolved)});
  } else {
    carry_payload(envelope.input, out.input);
  }
  // Identity fields are moved after the payload, so they are written only on success.
  out.operation_id = std::move(envelope.operation_id);
  out.input_id = std::move(envelope.input_id);
  out.observed_at_ms = envelope.observed_at_ms;
  return Ok{};
}

Result<input::NormalizedInput, wire::KernelFault> normalize_input(input::WireEnvelope envelope,
                                                           const config::ResolvedOperationConfig& defaults,
                                                           const config::AbsoluteInputBounds& bounds) {
  // A host control stands in until the payload is moved in (a default payload would be a
  // whole configuration).
  input::NormalizedInput out{{}, {}, 0, input::NormalizedPayload{std::in_place_type<input::HostControl>}};
  TC_TRY(normalize_input_into(std::move(envelope), defaults, bounds, out));
  return out;
}

}  // namespace tc::transaction
