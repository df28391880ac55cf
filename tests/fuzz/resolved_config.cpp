// Arbitrary bytes as a resolved configuration: read in the record form (buffered content)
// and in the state form (parsed value); whatever reads back is written and read again and
// must give the same configuration. A value or a refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/reader.hpp"
#include "runtime/kernel/wire/config/resolved.hpp"
#include "runtime/kernel/wire/config/writer.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tc;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto content = json::parse_content_text(text)) {
    (void)config::read_resolved_configuration(*content);
    if (auto c = config::read_resolved_operation_config(*content)) {
      auto bytes = wire::canonical_json_text(config::write_operation_config(*c));
      if (bytes) {
        auto again = config::read_resolved_operation_config_value(json::parse_value_text(*bytes).value());
        if (!again || !(*again == *c)) std::abort();
      }
    }
  }
  if (auto value = json::parse_value_text(text)) (void)config::read_resolved_operation_config_value(*value);
  return 0;
}
