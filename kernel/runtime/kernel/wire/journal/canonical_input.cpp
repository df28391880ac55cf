#include "runtime/kernel/wire/journal/canonical_input.hpp"

namespace tc::wire {

Result<input::NormalizedInput, RecordChainError> decode_canonical_input(std::string_view bytes) {
  if (auto bad = describe_utf8_error(bytes)) return Err{RecordChainError::not_canonical("canonical input is not UTF-8: " + *bad)};
  // The input formats' own text reader (one object or array, then only whitespace).
  auto r = input::read_normalized_input_text(bytes);
  if (!r) return Err{RecordChainError::not_canonical("canonical input does not decode: " + r.error().to_string())};
  return std::move(r).value();
}

}  // namespace tc::wire
