// Arbitrary bytes as a checkpoint's logical state and bounded tail: a record or a refusal,
// never a crash. A state that reads and encodes gives bytes that read back and encode to
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/reader.hpp"
#include "runtime/kernel/wire/state/logical_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tc::json::parse_value_text(text);
  if (!value.ok()) return 0;
  auto state = tc::state::read_logical_kernel_state(*value);
  if (state.ok()) {
    auto bytes = tc::state::encode_logical_state(*state);
    if (bytes.ok()) {
      auto again = tc::json::parse_value_text(*bytes);
      if (!again.ok()) __builtin_trap();
      auto back = tc::state::read_logical_kernel_state(*again);
      if (!back.ok()) __builtin_trap();
      auto rebytes = tc::state::encode_logical_state(*back);
      if (!rebytes.ok() || *rebytes != *bytes) __builtin_trap();
    }
  }
  (void)tc::state::read_canonical_input(*value);
  return 0;
}
