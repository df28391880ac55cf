/*
 * Runs the strict record codecs for the context candidate and the cache prefix boundary, and adds
 * hand-written compact writers for both. The compact candidate writer lists the thirteen members
 * in the same order as the RecordSpec. Reordering either one without the other changes the written
 * text. The value forms go through the generic record codec instead.
 */
#include "context/formats/candidate.hpp"

#include "json/record_impl.hpp"

namespace tc::context {

TC_COPY_RECORD_MEMBERS_DEFINE(ContextCandidate);

json::Read<ContextCandidate> read_context_candidate(const json::Json& content) {
  return read_with_codec<ContextCandidate>(content);
}
json::Read<ContextCandidate> parse_context_candidate(json::TextReader& r) {
  return parse_with_codec<ContextCandidate>(r);
}

json::Read<CachePrefixBoundary> read_cache_prefix_boundary(const json::Json& content) {
  return read_with_codec<CachePrefixBoundary>(content);
}
json::Read<std::optional<CachePrefixBoundary>> parse_optional_cache_prefix_boundary(json::TextReader& r) {
  return parse_with_codec<std::optional<CachePrefixBoundary>>(r);
}

// Each element reader returns an outer nullopt once the enclosing array has no further element.
// The two cache prefix readers run the same codec.
json::Read<std::optional<ContentDigest>> next_content_digest_element(json::Source& s) {
  return next_element_with_codec<ContentDigest>(s);
}
json::Read<std::optional<std::optional<CachePrefixBoundary>>> next_optional_cache_prefix_element(json::Source& s) {
  return next_element_with_codec<std::optional<CachePrefixBoundary>>(s);
}
json::Read<std::optional<std::optional<CachePrefixBoundary>>> next_optional_cache_prefix_json_element(json::Source& s) {
  return next_element_with_codec<std::optional<CachePrefixBoundary>>(s);
}
json::Read<std::optional<std::uint32_t>> next_u32_json_element(json::Source& s) {
  return next_element_with_codec<std::uint32_t>(s);
}

void write_cache_prefix_json(json::CompactWriter& w, const std::optional<CachePrefixBoundary>& b) {
  if (!b) {
    // An absent boundary is written as null rather than left out, mirroring
    // opt("cache_prefix").always() in the spec.
    w.null();
    return;
  }
  w.begin_object();
  w.key("digest");
  w.string(b->digest.text());
  w.key("entries");
  // entries is a uint32 widened for the u64 writer.
  w.u64(b->entries);
  w.end_object();
}

void write_context_candidate_json(json::CompactWriter& w, const ContextCandidate& c) {
  w.key("context_candidate");
  w.begin_object();
  w.key("schema");
  w.string(c.schema);
  w.key("operation_id");
  w.string(c.operation_id);
  w.key("step_id");
  w.string(c.step_id);
  w.key("input_sequence");
  w.u64(c.input_sequence);
  w.key("state");
  // The state is written by its own writer, nested inside this object.
  write_context_state_json(w, c.state);
  w.key("runtime_inputs");
  // Digests are written through their text form.
  w.string(c.runtime_inputs.text());
  w.key("policy_digest");
  w.string(c.policy_digest.text());
  w.key("rendered_snapshot");
  w.string(c.rendered_snapshot.text());
  w.key("selections");
  json::Codec<std::vector<ContextSelection>>::write(w, c.selections);
  w.key("input_budget_tokens");
  // The three token counts are uint32 members widened for the u64 writer.
  w.u64(c.input_budget_tokens);
  w.key("projected_tokens");
  w.u64(c.projected_tokens);
  w.key("pressure_ppm");
  w.u64(c.pressure_ppm);
  w.key("cache_prefix");
  // cache_prefix is the last member, and its absence still writes "cache_prefix":null.
  write_cache_prefix_json(w, c.cache_prefix);
  w.end_object();
}

json::Json context_candidate_to_json(const ContextCandidate& c) { return json::to_value(c); }
json::Json cache_prefix_to_json(const CachePrefixBoundary& b) { return json::to_value(b); }

}  // namespace tc::context

TC_JSON_RECORD_CODEC(tc::context::CachePrefixBoundary)
TC_JSON_RECORD_CODEC(tc::context::ContextCandidate)
