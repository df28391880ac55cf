#include "runtime/kernel/wire/state/logical_state.hpp"

#include "json/record_impl.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"

namespace tc::state {

json::Json write_logical_kernel_state(const LogicalKernelState& state) { return json::to_value(state); }

Result<std::string, std::string> encode_logical_state(const LogicalKernelState& state) {
  auto text = wire::canonical_json_text(write_logical_kernel_state(state));
  if (!text) return Err{std::move(text).error().message};
  return std::move(text).value();
}

json::Read<LogicalKernelState> read_logical_kernel_state(const json::Json& value) {
  return json::read_value<LogicalKernelState>(value);
}

json::Json write_canonical_inputs(const std::vector<CanonicalInput>& tail) { return json::to_value(tail); }

json::Read<std::vector<CanonicalInput>> read_canonical_input(const json::Json& value) {
  return json::read_value<std::vector<CanonicalInput>>(value);
}

}  // namespace tc::state

TC_JSON_RECORD_CODEC(tc::state::LogicalKernelState)
TC_JSON_RECORD_CODEC(tc::state::CanonicalInput)
