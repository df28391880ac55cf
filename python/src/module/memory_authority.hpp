// `memory_authority_json`: memory write admission and recall bookkeeping for a host with no
// live operation, over the kernel's memory authority answer.
#pragma once

#include <string>
#include <string_view>

#include "binding/errors.hpp"

namespace tc::py {

inline constexpr std::string_view kMemoryAuthorityJsonDoc =
    "\u00a722.13 memory authority for a host with no live operation: write admission and the recall\n"
    "lifecycle, answered by the same kernel functions the in-operation paths use.";

// The answer's compact JSON text; ValueError with the answer's error text otherwise.
PyResult<std::string> memory_authority_json(std::string request);

}  // namespace tc::py
