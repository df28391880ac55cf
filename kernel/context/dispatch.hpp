// Provider dispatch against the committed context: the host's route and prompt measurement
// are frozen against the call_provider effect's candidate into a plan, an execution input
// and their evaluation binding (the preparation the host records as evidence), and a
// recorded preparation is later verified by preparing it again and comparing digests.
// Nothing here keeps state between calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "context/dispatch_request.hpp"
#include "context/formats/context_error.hpp"
#include "context/formats/digests.hpp"
#include "context/formats/selection.hpp"
#include "context/plan.hpp"
#include "util/result.hpp"

namespace tc::context {

// Checks the effect's provider projection, the measurement's request fingerprint, the cache
// prefix boundary and the route, then builds the plan, the execution input and the binding.
Result<ContextDispatchPreparation, ContextError> build_context_dispatch_preparation(const ContextDispatchRequest& request);

// The digest of a prompt measurement's value form.
inline Result<std::string, ContextError> digest_prompt_measurement(const ContextPromptMeasurement& m) {
  return digest_context_prompt_measurement(m);
}

// The message of a context error.
inline std::string format_context_error(const ContextError& e) { return e.to_string(); }

// The whole of context preparation over text: the request read from `text`, the
// preparation written as compact JSON; a failure is the reader's message with its position
// or the context error's message.
Result<std::string, std::string> prepare_context_dispatch_json(std::string_view text);

// Prepares again from the effect and the recorded route and measurement, then compares the
// digests of the replayed (expected) and the recorded (got) preparation.
Status<ContextError> verify_context_dispatch(const Request& request);

// The same over text: "true", or the reader's message with its position, or the context
// error's message.
Result<std::string, std::string> verify_context_dispatch_json(std::string_view text);

// The compact array of selections, each {"entry_id", "action", "reason"}.
void write_context_selections_json(json::CompactWriter& w, const std::vector<ContextSelection>& selections);

}  // namespace tc::context
