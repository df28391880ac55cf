// Canonical JSON: the one byte form in which values are stored and hashed. UTF-8, no
// whitespace, object keys in ascending UTF-8 byte order, integers only within
// ±9007199254740991, whole floats in that range written as integers, other floats in their
// shortest round-trip digits (positional for a first-digit exponent from -5 to 15, else
// "e+"/"e-" exponent form), nesting up to depth 128.
//
// Writers build a json::Json tree (with the entry helpers below or json::to_value of a
// declared record) and hand it to write_canonical_json; nothing else prints canonical text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "runtime/kernel/wire/record/record_chain_error.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "util/result.hpp"

namespace tc::json {
class BlockOutput;
}  // namespace tc::json

namespace tc::wire {

inline constexpr std::uint64_t kCanonicalMaxDepth = 128;
inline constexpr std::uint64_t kExactIntegerMax = json::kExactIntegerMax;

// Appends the canonical text of `value` at nesting `depth` (callers pass 1). Refusals are
// NotCanonical; on failure the text appended so far stays in `out`.
Status<RecordChainError> write_canonical_json(const json::Json& value, std::uint64_t depth, std::string& out);
// The same bytes handed to a block output as they are written (a digest hashes them in
// blocks instead of holding the whole text).
Status<RecordChainError> write_canonical_json(const json::Json& value, std::uint64_t depth, json::BlockOutput& out);
// Convenience: the canonical text of a value written at depth 1.
Result<std::string, RecordChainError> canonical_json_text(const json::Json& value);

// Appends one quoted string with the canonical escapes.
void write_canonical_json_string(std::string_view text, std::string& out);

// The canonical text of a finite float (exposed for tests and messages).
std::string canonical_float_text(double x);

// Entry helpers: insert (or replace) one entry of an object under construction.
void write_operation_id_field(json::Json& obj, const OperationId& id);
template <BrandedKind T>
void write_id_field(json::Json& obj, std::string_view key, const T& id) { obj.set(std::string(key), json::Json(id.text())); }
void write_u64_decimal_field(json::Json& obj, std::string_view key, std::uint64_t n);
void write_digest_field(json::Json& obj, std::string_view key, const Digest& d);
void write_operation_id_hashed_field(json::Json& obj, const OperationId& id);
void write_digest_hashed_field(json::Json& obj, std::string_view key, const Digest& d);

// A new object holding the single entry tag_key -> variant name.
json::Json write_enum_tag_entry(std::string_view tag_key, std::string_view variant);

}  // namespace tc::wire
