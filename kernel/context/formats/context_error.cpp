/*
 * Builds ContextError values. Each named constructor pairs a Kind with a fixed message prefix and
 * appends the caller's details. message therefore holds the full text, and equality compares both
 * kind and text.
 */
#include "context/formats/context_error.hpp"

namespace tc::context {

namespace {
ContextError make(ContextError::Kind k, std::string m) { return ContextError{k, std::move(m)}; }
std::string owned(std::string_view v) { return std::string(v); }
}  // namespace

ContextError ContextError::serialization_failed(std::string_view detail) {
  // detail is appended after the colon without change.
  return make(Kind::SerializationFailed, "context canonical value could not be serialized: " + owned(detail));
}
ContextError ContextError::digest_mismatch(std::string_view what, std::string_view expected, std::string_view got) {
  // For example, what "plan", expected "x" and got "y" give "context plan digest mismatch:
  // expected x, got y".
  return make(Kind::DigestMismatch,
              "context " + owned(what) + " digest mismatch: expected " + owned(expected) + ", got " + owned(got));
}
ContextError ContextError::unknown_plan_entry(std::string_view entry_id) {
  return make(Kind::UnknownPlanEntry, "context plan references an entry that is not in state: " + owned(entry_id));
}
ContextError ContextError::generation_mismatch(std::uint64_t expected, std::uint64_t got) {
  // Generations are formatted in decimal by std::to_string: expected 3 and got 4 give "expected 3,
  // got 4".
  return make(Kind::GenerationMismatch, "context plan state generation mismatch: expected " + std::to_string(expected) +
                                            ", got " + std::to_string(got));
}
ContextError ContextError::field_mismatch(std::string_view label) {
  return make(Kind::FieldMismatch, "context execution input field mismatch: " + owned(label));
}
ContextError ContextError::unsupported_schema(std::string_view schema) {
  return make(Kind::UnsupportedSchema, "unsupported context schema: " + owned(schema));
}
ContextError ContextError::duplicate_entry(std::string_view entry_id) {
  // The same kind covers both a repeated entry and a repeated selection, with only the id to tell
  // them apart.
  return make(Kind::DuplicateEntry, "duplicate context entry or selection: " + owned(entry_id));
}

}  // namespace tc::context
