// The module functions context_prepare_json and context_verify_json: a provider dispatch
// frozen against the committed context candidate, and a recorded one verified by replay.
#pragma once

#include <string>
#include <string_view>

#include "binding/errors.hpp"

namespace tc::py {

inline constexpr std::string_view kContextPrepareJsonDoc =
    "Freeze host route and measurement against the kernel's committed Context candidate.";
inline constexpr std::string_view kContextVerifyJsonDoc =
    "Verify recorded execution evidence against a replayed Context candidate.";

// The preparation's compact JSON text; ValueError with the failure text otherwise.
PyResult<std::string> context_prepare_json(std::string request);
// "true"; ValueError with the reader's or the context error's message otherwise.
PyResult<std::string> context_verify_json(std::string request);

}  // namespace tc::py
