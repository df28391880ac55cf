// The module function evolution_validate_json: validates an evolution bundle given as JSON
// text and returns the evolution report's JSON text; an unreadable bundle raises ValueError.
#pragma once

#include <string>

#include "binding/errors.hpp"

namespace tc::py {

inline constexpr const char* kEvolutionValidateJsonDoc =
    "Framework evolution-runtime bridge: validate an evolution bundle and return its evolution report as JSON. "
    "The native kernel remains the single authority for the E1\u2013E8 validation.";

PyResult<std::string> evolution_validate_json(std::string request);

}  // namespace tc::py
