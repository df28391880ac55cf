#include "context/formats/digests.hpp"

#include <algorithm>

#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::context {

Result<std::string, ContextError> digest_context_value(const json::Json& value) {
  auto d = wire::digest_canonical_value(value);
  if (!d) return Err{ContextError::serialization_failed(d.error())};
  return std::move(d).value();
}

Result<std::string, ContextError> digest_context_state(const ContextState& state) {
  json::Json v = context_state_to_json(state);
  auto& members = v.as_object();
  members.erase(std::remove_if(members.begin(), members.end(), [](const json::Member& m) { return m.key == "digest"; }),
                members.end());
  return digest_context_value(v);
}

Result<std::string, ContextError> digest_context_prompt_measurement(const ContextPromptMeasurement& m) {
  return digest_context_value(context_prompt_measurement_to_json(m));
}

Result<std::string, ContextError> digest_context_plan(const ContextPlan& plan) {
  return digest_context_value(context_plan_identity_value(plan));
}

Result<std::string, ContextError> digest_context_execution_input(const ContextExecutionInput& input) {
  return digest_context_value(context_execution_input_identity_value(input));
}

}  // namespace tc::context
