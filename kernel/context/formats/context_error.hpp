// The error of context plans, dispatch and their digests, with its seven texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tc::context {

struct ContextError {
  enum class Kind : std::uint8_t {
    SerializationFailed,  // "context canonical value could not be serialized: {}"
    DigestMismatch,       // "context {} digest mismatch: expected {}, got {}"
    UnknownPlanEntry,     // "context plan references an entry that is not in state: {}"
    GenerationMismatch,   // "context plan state generation mismatch: expected {}, got {}"
    FieldMismatch,        // "context execution input field mismatch: {}"
    UnsupportedSchema,    // "unsupported context schema: {}"
    DuplicateEntry,       // "duplicate context entry or selection: {}"
  };
  Kind kind;
  std::string message;  // the full text

  const std::string& to_string() const { return message; }
  friend bool operator==(const ContextError&, const ContextError&) = default;

  static ContextError serialization_failed(std::string_view detail);
  static ContextError digest_mismatch(std::string_view what, std::string_view expected, std::string_view got);
  static ContextError unknown_plan_entry(std::string_view entry_id);
  static ContextError generation_mismatch(std::uint64_t expected, std::uint64_t got);
  static ContextError field_mismatch(std::string_view label);
  static ContextError unsupported_schema(std::string_view schema);
  static ContextError duplicate_entry(std::string_view entry_id);
};

}  // namespace tc::context
