// The context execution input: the digest-level record of what one provider dispatch
// executes, naming its plan by the plan's identity and carrying its own identity
// `input_digest` (the digest of its other eleven members). Read from JSON text only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/formats/candidate.hpp"
#include "context/formats/common.hpp"
#include "context/formats/digest.hpp"

namespace tc::context {

struct ContextExecutionInput {
  std::string schema;
  ContentDigest input_digest;
  std::string operation_id;
  std::string step_id;
  std::uint64_t input_sequence = 0;
  ContentDigest state_digest;
  ContentDigest policy_digest;
  ContentDigest plan_digest;
  ContentDigest rendered_snapshot;
  ContentDigest prompt_measurement;
  ContentDigest provider_route;
  std::optional<CachePrefixBoundary> cache_prefix;
  friend bool operator==(const ContextExecutionInput&, const ContextExecutionInput&) = default;
};

json::Read<ContextExecutionInput> parse_context_execution_input(json::TextReader& r);
// Compact text: the twelve members in declaration order, an absent cache prefix as null.
void write_context_execution_input_json(json::CompactWriter& w, const ContextExecutionInput& input);
json::Json context_execution_input_to_json(const ContextExecutionInput& input);
// The object whose canonical text the input identity digests: the eleven members other
// than input_digest, cache_prefix always present (null when absent).
json::Json context_execution_input_identity_value(const ContextExecutionInput& input);

}  // namespace tc::context

namespace tc::json {

template <>
struct RecordSpec<tc::context::ContextExecutionInput> {
  using X = tc::context::ContextExecutionInput;
  static constexpr std::string_view name = "ContextExecutionInput";
  static constexpr auto fields = Fields{
      req("schema", &X::schema),
      req("input_digest", &X::input_digest),
      req("operation_id", &X::operation_id),
      req("step_id", &X::step_id),
      req("input_sequence", &X::input_sequence),
      req("state_digest", &X::state_digest),
      req("policy_digest", &X::policy_digest),
      req("plan_digest", &X::plan_digest),
      req("rendered_snapshot", &X::rendered_snapshot),
      req("prompt_measurement", &X::prompt_measurement),
      req("provider_route", &X::provider_route),
      opt("cache_prefix", &X::cache_prefix).always()};
};
template <>
struct Codec<tc::context::ContextExecutionInput>
    : tc::context::StrictRecordCodec<tc::context::ContextExecutionInput> {};

}  // namespace tc::json
