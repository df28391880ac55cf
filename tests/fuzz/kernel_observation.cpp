// Arbitrary text into the kernel observation reader: an observation or a refusal, never a
// crash. An accepted observation is written compactly and read back; writing it again must
// give the same bytes, and its canonical value must match the compact text's members.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = tc::json::read_text<tc::obs::KernelObservation>(text);
  if (!read.ok()) return 0;
  std::string first;
  tc::obs::write_kernel_observation_json(*read, first);
  auto back = tc::json::read_text<tc::obs::KernelObservation>(first);
  if (!back.ok()) __builtin_trap();
  std::string second;
  tc::obs::write_kernel_observation_json(*back, second);
  if (second != first) __builtin_trap();
  auto value = tc::json::parse_value_text(first);
  if (!value.ok() || !(*value == tc::obs::write_kernel_observation(*read))) __builtin_trap();
  return 0;
}
