#include "context/formats/digests.hpp"

#include "runtime/kernel/wire/record/declared_canonical.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/record/written_digest.hpp"

namespace tc::context {

Result<std::string, ContextError> digest_context_value(const json::Json& value) {
  auto d = wire::digest_canonical_value(value);
  if (!d) return Err{ContextError::serialization_failed(d.error())};
  return std::move(d).value();
}

Result<std::string, ContextError> digest_context_state(const ContextState& state) {
  // Written from the state's members as they are hashed, without a value of it: the bytes
  // and refusals of its value form with "digest" left out.
  auto digest = wire::digest_of_written_or_refusal(
      [&](json::BlockOutput& out) { return wire::declared::write_record_without(state, "digest", 1, out); });
  if (!digest) return Err{ContextError::serialization_failed("kernel record rejected: " + digest.error().message)};
  return std::string(digest->text());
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
