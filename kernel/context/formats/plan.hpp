// The context plan: what the context engine decided for one provider dispatch, bound to
// the provider route and the prompt measurement by their digests, and carrying its own
// identity `plan_id` (the digest of its other fourteen members). Read from JSON text only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/formats/candidate.hpp"
#include "context/formats/common.hpp"
#include "context/formats/digest.hpp"
#include "context/formats/selection.hpp"
#include "util/special_members.hpp"

namespace tc::context {

struct ContextPlan {
  std::string schema;
  ContentDigest plan_id;
  std::string operation_id;
  std::string step_id;
  ContentDigest state_digest;
  std::uint64_t state_generation = 0;
  ContentDigest runtime_inputs;
  ContentDigest policy_digest;
  ContentDigest provider_profile_digest;
  std::vector<ContentDigest> measurement_fingerprints;
  std::vector<ContextSelection> selections;
  std::uint32_t input_budget_tokens = 0;
  std::uint32_t projected_tokens = 0;
  std::uint32_t pressure_ppm = 0;
  std::optional<CachePrefixBoundary> cache_prefix;
  TC_COPY_RECORD_MEMBERS(ContextPlan);
};

json::Read<ContextPlan> parse_context_plan(json::TextReader& r);
// Compact text: the fifteen members in declaration order, an absent cache prefix as null.
void write_context_plan_json(json::CompactWriter& w, const ContextPlan& plan);
// The value form of all fifteen members.
json::Json context_plan_to_json(const ContextPlan& plan);
// The object whose canonical text the plan identity digests: the fourteen members other
// than plan_id, cache_prefix always present (null when absent).
json::Json context_plan_identity_value(const ContextPlan& plan);

}  // namespace tc::context

namespace tc::json {

template <>
struct RecordSpec<tc::context::ContextPlan> {
  using P = tc::context::ContextPlan;
  static constexpr std::string_view name = "ContextPlan";
  static constexpr auto fields = Fields{
      req("schema", &P::schema),
      req("plan_id", &P::plan_id),
      req("operation_id", &P::operation_id),
      req("step_id", &P::step_id),
      req("state_digest", &P::state_digest),
      req("state_generation", &P::state_generation),
      req("runtime_inputs", &P::runtime_inputs),
      req("policy_digest", &P::policy_digest),
      req("provider_profile_digest", &P::provider_profile_digest),
      req("measurement_fingerprints", &P::measurement_fingerprints),
      req("selections", &P::selections),
      req("input_budget_tokens", &P::input_budget_tokens),
      req("projected_tokens", &P::projected_tokens),
      req("pressure_ppm", &P::pressure_ppm),
      opt("cache_prefix", &P::cache_prefix).always()};
};
template <>
struct Codec<tc::context::ContextPlan> : tc::context::StrictRecordCodec<tc::context::ContextPlan> {};

}  // namespace tc::json
