// Arbitrary text into the input-document reader: an envelope or a refusal, never a crash.
// An accepted input is normalized, written canonically and read back; writing what was read
// back must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json/reader.hpp"
#include "runtime/kernel/wire/input/kernel_input.hpp"
#include "runtime/kernel/wire/input/normalized.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto env = tc::input::read_wire_envelope(text);
  if (env.ok()) {
    tc::input::NormalizedInput n{env->operation_id, env->input_id, env->observed_at_ms, {}};
    bool normalizable = true;
    std::visit([&](const auto& p) {
      if constexpr (std::is_same_v<std::decay_t<decltype(p)>, tc::config::ConfigureOperation>) normalizable = false;
      else n.input = p;
    }, static_cast<const tc::input::KernelInput::variant&>(env->input));
    if (normalizable) {
      auto first = tc::wire::canonical_json_text(tc::input::write_normalized_input(n));
      if (first.ok()) {
        auto back = tc::input::read_normalized_input_text(*first);
        if (!back.ok()) __builtin_trap();
        auto second = tc::wire::canonical_json_text(tc::input::write_normalized_input(*back));
        if (!second.ok() || *second != *first) __builtin_trap();
        auto value = tc::json::parse_value_text(*first);
        if (!value.ok() || !tc::input::read_normalized_input_value(*value).ok()) __builtin_trap();
      }
    }
  }
  // The normalized readers take the same text without crashing either.
  (void)tc::input::read_normalized_input_text(text);
  if (auto v = tc::json::parse_value_text(text); v.ok()) (void)tc::input::read_normalized_input_value(*v);
  return 0;
}
