// Arbitrary bytes as an evolution bundle request: read, validate and write the report; a
// report or a refusal, never a crash. A bundle that reads must also validate, and its
// report must be JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "evolution/records.hpp"
#include "evolution/validate.hpp"
#include "json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tc;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bundle = evolution::read_evolution_bundle(text);
  auto answer = evolution::validate_evolution_bundle_json(text);
  if (bundle.ok() != answer.ok()) std::abort();
  if (!bundle) return 0;
  const std::string report = evolution::write_evolution_report_json(evolution::validate_evolution_bundle(*bundle));
  if (report != *answer) std::abort();
  if (!json::parse_value_text(report)) std::abort();
  return 0;
}
