// SHA-256 digests ("sha256:" + 64 lower-case hex digits, 71 bytes), digests of canonical
// values, and content digests handed in from outside (artifact, evaluation and context
// bindings) with their error, EvolutionError.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "json/error.hpp"
#include "json/record.hpp"
#include "json/source.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "util/result.hpp"
#include "util/thread_rule.hpp"

namespace tc::wire {

inline constexpr std::size_t kDigestTextBytes = 71;

// "sha256:" and the lower-case hex of SHA-256(bytes). Never fails.
std::string format_sha256_tag(std::string_view bytes);
// The same text as a Digest. Never fails.
Digest compute_digest(std::string_view bytes);

// The digest of a value's canonical JSON written at depth 1, hashed as it is written.
Result<Digest, RecordChainError> compute_canonical_digest(const json::Json& value);

// The digest text of a value's canonical JSON; failures read "kernel record rejected: ...".
Result<std::string, std::string> digest_canonical_value(const json::Json& value);
// For a writer that can fail: its failure reads
// "kernel record rejected: value is not serialisable: {}".
Result<std::string, std::string> digest_canonical_value(const Result<json::Json, std::string>& built);
// For any type with a json::Codec (records, unions, scalars).
template <class T>
  requires(!std::is_same_v<T, json::Json>)
Result<std::string, std::string> digest_canonical_value(const T& v) {
  return digest_canonical_value(json::Codec<T>::to_value(v));
}

// A content digest: exactly "sha256:" and 64 hex digits, held lower-cased. A host's text
// (a preparation, an evolution bundle, a configuration) may spell the hex in either case;
// a checkpoint is read only as the kernel writes it, in lower case (LowerCaseContentDigests).
class ContentDigest {
 public:
  ContentDigest() = default;
  const std::string& text() const { return text_; }
  friend bool operator==(const ContentDigest&, const ContentDigest&) = default;
  friend auto operator<=>(const ContentDigest&, const ContentDigest&) = default;

 private:
  friend struct ContentDigestAccess;
  explicit ContentDigest(std::string t) : text_(std::move(t)) {}
  std::string text_;
};

// The reading rule of a checkpoint: while a scope is open on this thread, content digests
// are taken in lower-case hex only, and one with an upper-case hex digit is refused, so that
// a checkpoint has one spelling (its digests cover the re-encoded text, which lower-cases
// every content digest, so a case change would otherwise restore unnoticed). The checkpoint
// decoder opens it around the whole document: the rule has to reach every member reader,
// some of which read a bare json::Json through a Source of their own.
using LowerCaseContentDigests = ThreadRule<struct LowerCaseContentDigestsRule>;

struct EvolutionError {
  struct InvalidDigest { std::string text; };
  // Upper-case hex read while LowerCaseContentDigests is in force.
  struct UpperCaseDigest { std::string text; };
  struct Serialization { std::string message; };
  struct DuplicateArtifact { ContentDigest digest; };
  struct EmptyArtifactSet {};
  std::variant<InvalidDigest, UpperCaseDigest, Serialization, DuplicateArtifact, EmptyArtifactSet> value;

  // "invalid content digest: {}", "invalid content digest: {} (a checkpoint's content
  // digests are lower-case hex)", "canonical evolution object could not be serialized: {}",
  // "duplicate artifact reference: {}", "artifact set must contain at least one artifact".
  std::string to_string() const;
};

// Takes the text over; on failure InvalidDigest holds it unchanged (UpperCaseDigest for
// hex that is only refused under LowerCaseContentDigests).
Result<ContentDigest, EvolutionError> parse_content_digest(std::string text);
// The JSON reader's error carrying the variant's text.
json::Error convert_evolution_error(const EvolutionError& e);

// Reads a content digest from a JSON string (anything else: invalid type, "a string").
Status<json::Error> read_content_digest_member(json::Source& s, ContentDigest& out);

}  // namespace tc::wire

template <>
struct tc::json::Codec<tc::wire::ContentDigest> {
  static constexpr std::string_view expecting = "a string";
  static Status<Error> read(Source& s, tc::wire::ContentDigest& out) { return tc::wire::read_content_digest_member(s, out); }
  static Json to_value(const tc::wire::ContentDigest& v) { return Json(v.text()); }
  static void write(CompactWriter& w, const tc::wire::ContentDigest& v) { w.string(v.text()); }
};
