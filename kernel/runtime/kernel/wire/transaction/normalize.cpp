#include "runtime/kernel/wire/transaction/normalize.hpp"

#include "runtime/kernel/wire/config/resolve.hpp"

namespace tc::runtime {

Result<NormalizedInput, wire::KernelFault> normalize_input(WireEnvelope envelope,
                                                           const config::ResolvedOperationConfig& defaults,
                                                           const config::AbsoluteInputBounds& bounds) {
  NormalizedInput out{std::move(envelope.operation_id), std::move(envelope.input_id), envelope.observed_at_ms, {}};
  if (auto* configure = std::get_if<config::ConfigureOperation>(&envelope.input)) {
    auto resolved = config::resolve_operation_config(configure->config, defaults, bounds);
    if (!resolved) return Err{wire::KernelFault{wire::FaultCode::InvalidConfig, std::move(resolved).error().message}};
    out.input = config::ResolvedConfiguration{std::move(*resolved)};
  } else if (auto* start = std::get_if<StartOperation>(&envelope.input)) {
    out.input = std::move(*start);
  } else if (auto* resolve = std::get_if<ResolveEffect>(&envelope.input)) {
    out.input = std::move(*resolve);
  } else if (auto* event = std::get_if<DeliverExternalEvent>(&envelope.input)) {
    out.input = std::move(*event);
  } else {
    out.input = std::move(std::get<HostControl>(envelope.input));
  }
  return out;
}

}  // namespace tc::runtime
