// Decoding the canonical input of a journal record back into the accepted NormalizedInput.
#pragma once

#include <string_view>

#include "runtime/kernel/wire/input/normalized.hpp"
#include "runtime/kernel/wire/journal/kernel_record.hpp"
#include "util/result.hpp"

namespace tc::wire {

// UTF-8 first ("canonical input is not UTF-8: ..."), then one NormalizedInput surrounded by
// nothing but JSON whitespace ("canonical input does not decode: <reader message>"); both
// failures are NotCanonical.
Result<input::NormalizedInput, RecordChainError> decode_canonical_input(std::string_view bytes);

}  // namespace tc::wire
