// The digests of the context documents: "sha256:" and 64 lower-case hex digits over the
// canonical JSON of a document's value form. A document that carries its own digest (a
// state's `digest`, a plan's `plan_id`, an execution input's `input_digest`) is digested
// with that member left out. Integers are plain JSON integers in these value forms, so a
// document holding one beyond ±9007199254740991 has no digest: the canonical writer's
// refusal comes back as a serialisation failure.
#pragma once

#include <string>

#include "context/formats/context_error.hpp"
#include "context/formats/execution_input.hpp"
#include "context/formats/measurement.hpp"
#include "context/formats/plan.hpp"
#include "context/formats/state.hpp"
#include "util/result.hpp"

namespace tc::context {

Result<std::string, ContextError> digest_context_state(const ContextState& state);
Result<std::string, ContextError> digest_context_prompt_measurement(const ContextPromptMeasurement& m);
Result<std::string, ContextError> digest_context_plan(const ContextPlan& plan);
Result<std::string, ContextError> digest_context_execution_input(const ContextExecutionInput& input);

// The digest of any context value form, a failure reported as a serialisation failure.
Result<std::string, ContextError> digest_context_value(const json::Json& value);

}  // namespace tc::context
