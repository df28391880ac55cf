// The evaluation context binding: the digests of everything that went into one provider
// dispatch (execution input, context state, policy, plan, rendered snapshot, prompt
// measurement, provider route, cache prefix), its reader, its writer and its digest.
//
// The binding's own `digest` is the SHA-256 tag of its context input projection: the nine
// other members as compact JSON in member order, an absent cache prefix written null.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "context/formats/execution_input.hpp"
#include "evolution/digests.hpp"
#include "json/record.hpp"

namespace tc::evolution {

struct EvaluationContextBinding {
  ContentDigest digest;
  std::string operation_id;  // any text
  ContentDigest execution_input;
  ContentDigest context_state;
  ContentDigest context_policy;
  ContentDigest context_plan;
  ContentDigest rendered_snapshot;
  ContentDigest prompt_measurement;
  ContentDigest provider_route;
  std::optional<ContentDigest> cache_prefix;

  friend bool operator==(const EvaluationContextBinding&, const EvaluationContextBinding&) = default;
};

// Reads a binding at the source's next value: object form (unknown keys skipped, repeated
// members refused, the first missing required member named) or array form of the ten
// values in member order (the tenth may be left out). Usable as a record field reader.
Status<json::Error> parse_evaluation_context_binding(json::Source& s, EvaluationContextBinding& out);
// An array of bindings (a run's `contexts`).
Status<json::Error> read_evaluation_context_binding_list(json::Source& s, std::vector<EvaluationContextBinding>& out);

// Appends the binding as one object: `digest` first, `cache_prefix` only when present.
void write_evaluation_context_binding_json(const EvaluationContextBinding& b, json::CompactWriter& w);

// The compact bytes of the context input projection (the binding without `digest`).
std::string context_input_projection_json(const EvaluationContextBinding& b);
// The digest of the context input projection; the binding's own `digest` takes no part.
Result<std::string, wire::EvolutionError> digest_evaluation_context_binding(const EvaluationContextBinding& b);

// The binding of one prepared dispatch, copied from its execution input (the cache prefix
// is the digest of the input's cache prefix boundary), with its digest filled.
EvaluationContextBinding digest_context_input_projection(const context::ContextExecutionInput& input);

}  // namespace tc::evolution

template <>
struct tc::json::RecordSpec<tc::evolution::EvaluationContextBinding> {
  using B = tc::evolution::EvaluationContextBinding;
  static constexpr std::string_view name = "EvaluationContextBinding";
  static constexpr auto fields = Fields{
      req("digest", &B::digest),
      req("operation_id", &B::operation_id),
      req("execution_input", &B::execution_input),
      req("context_state", &B::context_state),
      req("context_policy", &B::context_policy),
      req("context_plan", &B::context_plan),
      req("rendered_snapshot", &B::rendered_snapshot),
      req("prompt_measurement", &B::prompt_measurement),
      req("provider_route", &B::provider_route),
      opt("cache_prefix", &B::cache_prefix)};
  static constexpr Unknown unknown = Unknown::Skip;
};
