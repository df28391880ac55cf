#include "types/agent.hpp"

#include "runtime/kernel/wire/record/payload_bounds.hpp"

namespace tc::detail {

Status<json::Error> read_payload_member(json::Source& s, json::Json& out) {
  return wire::read_bounded_payload_member(s, out);
}

}  // namespace tc::detail
