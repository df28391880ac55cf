/*
 * Maps a workflow task's name to a node id. A "wf-node" name with a numeric suffix is looked up
 * among the declared ids; any other name is parsed as the id itself, and a parse failure becomes a
 * malformed_envelope fault.
 */
#include "runtime/kernel/wire/effect/agent_id.hpp"

#include <charconv>
#include <cstdint>
#include <string>

namespace tc::effect {

Result<wire::NodeId, wire::KernelFault> derive_internal_agent_id(const std::vector<std::string>& node_ids,
                                                                 std::string_view name) {
  constexpr std::string_view prefix = "wf-node";
  // The name must be longer than the prefix, so a bare "wf-node" is parsed as given. With ids [a,
  // b], "wf-node1x" reads the digits "1", ignores the trailing "x" and becomes "b".
  if (name.size() > prefix.size() && name.starts_with(prefix)) {
    const std::string_view rest = name.substr(prefix.size());
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    std::uint64_t index = 0;
    if (n > 0) {
      const auto [end, ec] = std::from_chars(rest.data(), rest.data() + n, index);
      if (ec == std::errc{} && end == rest.data() + n && index < node_ids.size()) name = node_ids[index];
    }
  }
  auto id = wire::NodeId::parse(std::string(name));
  if (!id) return Err{wire::KernelFault{wire::FaultCode::MalformedEnvelope, id.error().message}};
  return std::move(*id);
}

}  // namespace tc::effect
