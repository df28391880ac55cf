// The module function verifiable_operation_json: verifies, replays, forks or inspects a
// recorded operation from its evidence given as a JSON request, and returns the result
// document's JSON text; a refused request raises ValueError.
#pragma once

#include <string>

#include "binding/errors.hpp"

namespace tc::py {

inline constexpr const char* kVerifiableOperationJsonDoc =
    "Framework verifiable-runtime bridge: verify, replay, fork or inspect a recorded operation from its evidence "
    "and return the result as JSON. The native kernel remains the single semantic implementation.";

PyResult<std::string> verifiable_operation_json(std::string request);

}  // namespace tc::py
