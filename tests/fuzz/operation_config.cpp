// Arbitrary bytes as a configuration document: read, resolve against the defaults, write
// canonically, and read each resolved capability list back; a value or a refusal, never a
// crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/reader.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "runtime/kernel/wire/config/readers.hpp"
#include "runtime/kernel/wire/config/resolve.hpp"
#include "runtime/kernel/wire/config/writer.hpp"
#include "runtime/kernel/wire/input/live_patch.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "types/capability.hpp"

// Parses arbitrary text as JSON content and tries it as a capability, as a resource budget when it
// also parses as a value, and then as an operation configuration. A configuration that reads is
// resolved against the defaults and the absolute input bounds, written canonically, and given a
// quota-tightening policy patch. Each stage returns early on a refusal and every result is
// discarded, so only a crash or a sanitizer report counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tc;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto content = json::parse_content_text(text);
  if (!content) return 0;
  (void)read_capability(*content);
  if (auto value = json::parse_value_text(text)) (void)read_resource_budget_value(*value);
  auto config = config::read_operation_config(*content);
  if (!config) return 0;
  auto resolved = config::resolve_operation_config(*config, config::default_operation_config(),
                                                   config::absolute_input_bounds());
  if (!resolved) return 0;
  (void)wire::canonical_json_text(config::write_operation_config(*resolved));
  std::uint64_t revision = 0;
  // The patch works on a copy, starting from revision zero, so the resolved configuration is left
  // as it was.
  config::ResolvedOperationConfig live = *resolved;
  (void)input::apply_policy_patch(live, revision,
                                  input::ApplyPolicyPatchCommand{0, input::TightenResourceQuota{1, 1, 1, 1}});
  return 0;
}
