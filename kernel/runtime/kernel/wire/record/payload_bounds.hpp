// Bounds on free JSON payloads the kernel carries without interpreting them (task and run
// metadata, signal payloads, tool call arguments, tool schema parameters): nesting up to
// depth 64, at most 1024 entries per container, finite numbers.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/source.hpp"
#include "json/value.hpp"
#include "util/result.hpp"

namespace tc::wire {

inline constexpr std::uint64_t kPayloadMaxDepth = 64;
inline constexpr std::uint64_t kPayloadMaxEntries = 1024;

// The first violation in visiting order (array elements in order, object members in key
// byte order), as its message; callers pass depth 1.
Status<std::string> check_payload_bounds(const json::Json& value, std::uint64_t depth);

// Reads a free JSON value from buffered content and checks its bounds; a violation is the
// read error "wire scalar rejected: <message>".
json::Read<json::Json> read_bounded_payload(const json::Json& content);
// The same over the next value of any source (for record members declared with the
// toolkit: `.read_with(read_bounded_payload_member)`).
Status<json::Error> read_bounded_payload_member(json::Source& s, json::Json& out);

}  // namespace tc::wire
