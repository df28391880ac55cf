// The entry of the verifiable runtime: one JSON request in, one JSON document or one error
// text out. Keeps nothing between calls.
#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tc::verifiable {

// Reads the request, runs its command (verify, replay, fork, inspect) and writes the result
// document as compact JSON text; or the error text ("invalid verifiable request: {}",
// "unknown verifiable command: {}", "fork requires at_step", or the fork's own refusal).
Result<std::string, std::string> run_verifiable_command(std::string_view request);

}  // namespace tc::verifiable
