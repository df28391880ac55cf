/*
 * Reads, writes and digests evaluation context bindings. Reading goes to the record codec
 * generated at the end of the file. Writing goes through one shared writer, whose projection flag
 * decides whether `digest` is written and how an absent cache prefix appears.
 * digest_context_input_projection copies an execution input's digests into a binding, hashes its
 * projection and stores the parsed tag as the binding's own `digest`. Because the projection
 * leaves `digest` out, the stored value never feeds back into its own hash.
 */
#include "evolution/binding.hpp"

#include "json/record_impl.hpp"

namespace tc::evolution {

Status<json::Error> parse_evaluation_context_binding(json::Source& s, EvaluationContextBinding& out) {
  return json::Codec<EvaluationContextBinding>::read(s, out);
}

Status<json::Error> read_evaluation_context_binding_list(json::Source& s, std::vector<EvaluationContextBinding>& out) {
  return json::Codec<std::vector<EvaluationContextBinding>>::read(s, out);
}

namespace {

// The binding as one object in member order. The projection leaves out `digest` and writes
// an absent cache prefix as null; the binding itself leaves an absent cache prefix out.
void write_binding(json::CompactWriter& w, const EvaluationContextBinding& b, bool projection) {
  w.begin_object();
  if (!projection) write_string_entry(w, "digest", b.digest.text());
  write_string_entry(w, "operation_id", b.operation_id);
  write_string_entry(w, "execution_input", b.execution_input.text());
  write_string_entry(w, "context_state", b.context_state.text());
  write_string_entry(w, "context_policy", b.context_policy.text());
  write_string_entry(w, "context_plan", b.context_plan.text());
  write_string_entry(w, "rendered_snapshot", b.rendered_snapshot.text());
  write_string_entry(w, "prompt_measurement", b.prompt_measurement.text());
  write_string_entry(w, "provider_route", b.provider_route.text());
  // With the projection flag set, an absent prefix is written as null, so the projection always
  // carries the same nine keys. The stored object form drops the key instead.
  if (b.cache_prefix) {
    write_string_entry(w, "cache_prefix", b.cache_prefix->text());
  } else if (projection) {
    w.key("cache_prefix");
    w.null();
  }
  w.end_object();
}

}  // namespace

void write_evaluation_context_binding_json(const EvaluationContextBinding& b, json::CompactWriter& w) {
  write_binding(w, b, false);
}

std::string context_input_projection_json(const EvaluationContextBinding& b) {
  json::CompactWriter w;
  write_binding(w, b, true);
  return w.take();
}

Result<std::string, wire::EvolutionError> digest_evaluation_context_binding(const EvaluationContextBinding& b) {
  // Writing into memory cannot fail, so the serialization variant never arises here.
  return wire::format_sha256_tag(context_input_projection_json(b));
}

EvaluationContextBinding digest_context_input_projection(const context::ContextExecutionInput& input) {
  EvaluationContextBinding b;
  b.operation_id = input.operation_id;
  b.execution_input = input.input_digest;
  b.context_state = input.state_digest;
  b.context_policy = input.policy_digest;
  b.context_plan = input.plan_digest;
  b.rendered_snapshot = input.rendered_snapshot;
  b.prompt_measurement = input.prompt_measurement;
  b.provider_route = input.provider_route;
  // Only the prefix boundary's digest is kept. With no prefix the member stays empty, and the
  // projection writes null.
  if (input.cache_prefix) b.cache_prefix = input.cache_prefix->digest;
  auto digest = digest_evaluation_context_binding(b);
  // A failed digest is turned into an invariant failure. Its sentence quotes the Serialization
  // message when the error is that variant, and otherwise the error's own text.
  if (!digest) {
    const auto* failure = std::get_if<wire::EvolutionError::Serialization>(&digest.error().value);
    std::string sentence = "context input projection is canonical: Serialization(\"" +
                           (failure ? failure->message : digest.error().to_string()) + "\")";
    invariant_failed(sentence.c_str(), __FILE__, __LINE__);
  }
  // The hex tag is parsed back into a ContentDigest before it is stored, so the binding holds the
  // same type that its readers produce.
  auto parsed = wire::parse_content_digest(std::move(digest).value());
  TC_INVARIANT(parsed.ok(), "a SHA-256 tag is always a content digest");
  b.digest = std::move(parsed).value();
  return b;
}

}  // namespace tc::evolution

// Generates the record codec that both readers above call, following the header's field
// specification: ten fields with cache_prefix optional, and unknown keys skipped.
TC_JSON_RECORD_CODEC(tc::evolution::EvaluationContextBinding)
