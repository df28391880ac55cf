// The context candidate: the context the kernel commits for one provider call (carried by
// every call_provider effect), and the cache prefix boundary that candidates, plans and
// execution inputs may carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/formats/common.hpp"
#include "context/formats/digest.hpp"
#include "context/formats/selection.hpp"
#include "context/formats/state.hpp"
#include "util/special_members.hpp"

namespace tc::context {

struct CachePrefixBoundary {
  ContentDigest digest;
  std::uint32_t entries = 0;
  friend bool operator==(const CachePrefixBoundary&, const CachePrefixBoundary&) = default;
};

struct ContextCandidate {
  std::string schema;
  std::string operation_id;
  std::string step_id;
  std::uint64_t input_sequence = 0;
  ContextState state;
  ContentDigest runtime_inputs;
  ContentDigest policy_digest;
  ContentDigest rendered_snapshot;
  std::vector<ContextSelection> selections;
  std::uint32_t input_budget_tokens = 0;
  std::uint32_t projected_tokens = 0;
  std::uint32_t pressure_ppm = 0;
  std::optional<CachePrefixBoundary> cache_prefix;
  TC_COPY_RECORD_MEMBERS(ContextCandidate);
};

// Readers: over buffered content (an object or array value) and straight from JSON text.
json::Read<ContextCandidate> read_context_candidate(const json::Json& content);
json::Read<ContextCandidate> parse_context_candidate(json::TextReader& r);

// A boundary from buffered content (the caller has taken null as absent), and an optional
// boundary from JSON text (null gives absent).
json::Read<CachePrefixBoundary> read_cache_prefix_boundary(const json::Json& content);
json::Read<std::optional<CachePrefixBoundary>> parse_optional_cache_prefix_boundary(json::TextReader& r);

// Element readers for the positional forms, taking the enclosing record's source: the
// outer nullopt means the enclosing array has no further element.
json::Read<std::optional<ContentDigest>> next_content_digest_element(json::Source& s);
json::Read<std::optional<std::optional<CachePrefixBoundary>>> next_optional_cache_prefix_element(json::Source& s);
json::Read<std::optional<std::optional<CachePrefixBoundary>>> next_optional_cache_prefix_json_element(json::Source& s);
json::Read<std::optional<std::uint32_t>> next_u32_json_element(json::Source& s);

// Appends the member "context_candidate" with the candidate as compact text: all thirteen
// members in declaration order, an absent cache prefix written null. Cannot fail.
void write_context_candidate_json(json::CompactWriter& w, const ContextCandidate& c);
// The compact text of a boundary, or "null".
void write_cache_prefix_json(json::CompactWriter& w, const std::optional<CachePrefixBoundary>& b);

// Value forms: the candidate with its thirteen members (cache_prefix null when absent),
// and a boundary {"digest","entries"}.
json::Json context_candidate_to_json(const ContextCandidate& c);
json::Json cache_prefix_to_json(const CachePrefixBoundary& b);

}  // namespace tc::context

namespace tc::json {

template <>
struct RecordSpec<tc::context::CachePrefixBoundary> {
  using B = tc::context::CachePrefixBoundary;
  static constexpr std::string_view name = "CachePrefixBoundary";
  static constexpr auto fields = Fields{req("digest", &B::digest), req("entries", &B::entries)};
};
template <>
struct Codec<tc::context::CachePrefixBoundary> : tc::context::StrictRecordCodec<tc::context::CachePrefixBoundary> {};

template <>
struct RecordSpec<tc::context::ContextCandidate> {
  using C = tc::context::ContextCandidate;
  static constexpr std::string_view name = "ContextCandidate";
  static constexpr auto fields = Fields{
      req("schema", &C::schema),
      req("operation_id", &C::operation_id),
      req("step_id", &C::step_id),
      req("input_sequence", &C::input_sequence),
      req("state", &C::state),
      req("runtime_inputs", &C::runtime_inputs),
      req("policy_digest", &C::policy_digest),
      req("rendered_snapshot", &C::rendered_snapshot),
      req("selections", &C::selections),
      req("input_budget_tokens", &C::input_budget_tokens),
      req("projected_tokens", &C::projected_tokens),
      req("pressure_ppm", &C::pressure_ppm),
      opt("cache_prefix", &C::cache_prefix).always()};
};
template <>
struct Codec<tc::context::ContextCandidate> : tc::context::StrictRecordCodec<tc::context::ContextCandidate> {};

}  // namespace tc::json
