#include "runtime/kernel/wire/transaction/normalize.hpp"

#include "runtime/kernel/wire/config/resolve.hpp"

namespace tc::runtime {

namespace {

// The payload of an input other than a configuration, moved over as it is.
NormalizedPayload carried_payload(KernelInput& input) {
  switch (input.index()) {
    case 1: return std::move(std::get<StartOperation>(input));
    case 2: return std::move(std::get<ResolveEffect>(input));
    case 3: return std::move(std::get<DeliverExternalEvent>(input));
    default: return std::move(std::get<HostControl>(input));
  }
}

}  // namespace

Result<NormalizedInput, wire::KernelFault> normalize_input(WireEnvelope envelope,
                                                           const config::ResolvedOperationConfig& defaults,
                                                           const config::AbsoluteInputBounds& bounds) {
  if (auto* configure = std::get_if<config::ConfigureOperation>(&envelope.input)) {
    auto resolved = config::resolve_operation_config(configure->config, defaults, bounds);
    if (!resolved) return Err{wire::KernelFault{wire::FaultCode::InvalidConfig, std::move(resolved).error().message}};
    return NormalizedInput{std::move(envelope.operation_id), std::move(envelope.input_id), envelope.observed_at_ms,
                           config::ResolvedConfiguration{std::move(*resolved)}};
  }
  // The payload is made in its place in the input (no default payload assigned over).
  return NormalizedInput{std::move(envelope.operation_id), std::move(envelope.input_id), envelope.observed_at_ms,
                         carried_payload(envelope.input)};
}

}  // namespace tc::runtime
