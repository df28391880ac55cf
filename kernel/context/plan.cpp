/*
 * Builds and checks the plan and execution input that tie a context step to a verified state.
 * build_context_plan copies the candidate into a plan, derives plan_id from the plan's digest and
 * verifies the plan against the state. It then derives the execution input from the plan and
 * verifies that too. verify_plan_against_state checks the state and that each selection names one
 * of its entries, then defers to check_context_plan. verify_execution_input runs
 * check_context_plan again before comparing each input field with the plan.
 */
#include "context/plan.hpp"

#include <string_view>
#include <unordered_set>

#include "util/invariant.hpp"

namespace tc::context {

namespace {

constexpr std::string_view kSchema = "context/v1";
// Pressure is in parts per million, so 1000000 is the whole budget and any larger value is
// rejected.
constexpr std::uint32_t kMaxPressurePpm = 1000000;

ContentDigest as_content_digest(std::string text) {
  auto d = wire::parse_content_digest(std::move(text));
  // The text comes from this module's own digest functions, so a parse failure breaks an invariant
  // rather than reporting bad input.
  TC_INVARIANT(d.ok(), "a computed context digest is a content digest");
  return std::move(d).value();
}

bool same_prefix(const std::optional<CachePrefixBoundary>& a, const std::optional<CachePrefixBoundary>& b) {
  // Two absent boundaries match, but one absent and one present do not.
  if (!a || !b) return !a && !b;
  return a->digest == b->digest && a->entries == b->entries;
}

}  // namespace

Result<BuiltContextPlan, ContextError> build_context_plan(const ContextCandidate& candidate,
                                                         const ContentDigest& measurement_digest,
                                                         const ContentDigest& provider_route_digest) {
  if (candidate.schema != kSchema) return Err{ContextError::unsupported_schema(candidate.schema)};

  BuiltContextPlan out;
  ContextPlan& plan = out.plan;
  plan.schema = std::string(kSchema);
  plan.operation_id = candidate.operation_id;
  plan.step_id = candidate.step_id;
  plan.state_digest = candidate.state.digest;
  plan.state_generation = candidate.state.generation;
  plan.runtime_inputs = candidate.runtime_inputs;
  plan.policy_digest = candidate.policy_digest;
  plan.provider_profile_digest = provider_route_digest;
  // The built plan lists only the measurement it was built with, while verify_execution_input
  // accepts any fingerprint listed.
  plan.measurement_fingerprints = {measurement_digest};
  plan.selections = candidate.selections;
  plan.input_budget_tokens = candidate.input_budget_tokens;
  plan.projected_tokens = candidate.projected_tokens;
  plan.pressure_ppm = candidate.pressure_ppm;
  plan.cache_prefix = candidate.cache_prefix;
  // plan_id is still unset here, and check_context_plan later recomputes the digest with plan_id
  // set and requires a match. So the plan digest must not depend on plan_id for the build to pass.
  TC_TRY_ASSIGN(std::string plan_id, digest_context_plan(plan));
  plan.plan_id = as_content_digest(std::move(plan_id));
  TC_TRY(verify_plan_against_state(plan, candidate.state));

  ContextExecutionInput& input = out.input;
  input.schema = std::string(kSchema);
  input.operation_id = candidate.operation_id;
  input.step_id = candidate.step_id;
  input.input_sequence = candidate.input_sequence;
  input.state_digest = candidate.state.digest;
  input.policy_digest = plan.policy_digest;
  input.plan_digest = plan.plan_id;
  input.rendered_snapshot = candidate.rendered_snapshot;
  input.prompt_measurement = measurement_digest;
  input.provider_route = provider_route_digest;
  input.cache_prefix = plan.cache_prefix;
  // The same holds for input_digest, which verify_execution_input recomputes on the finished
  // input.
  TC_TRY_ASSIGN(std::string input_digest, digest_context_execution_input(input));
  input.input_digest = as_content_digest(std::move(input_digest));
  TC_TRY(verify_execution_input(input, plan));
  return out;
}

Status<ContextError> verify_plan_against_state(const ContextPlan& plan, const ContextState& state) {
  if (state.schema != kSchema) return Err{ContextError::unsupported_schema(state.schema)};

  // The views point into the state's entry ids and stay valid for this call. An id may appear once
  // across all four lists, so the same id in system and history is a duplicate.
  std::unordered_set<std::string_view> entries;
  entries.reserve(state.system.size() + state.knowledge.size() + state.history.size() + state.state.size());
  for (const auto* list : {&state.system, &state.knowledge, &state.history, &state.state}) {
    for (const ContextEntryRef& e : *list) {
      if (!entries.insert(e.entry_id).second) return Err{ContextError::duplicate_entry(e.entry_id)};
    }
  }

  // The state's own digest is checked first, so a state changed after hashing fails before the
  // plan's copies of its generation and digest are compared.
  TC_TRY_ASSIGN(std::string recomputed, digest_context_state(state));
  if (recomputed != state.digest.text())
    return Err{ContextError::digest_mismatch("state", recomputed, state.digest.text())};
  if (plan.state_generation != state.generation)
    return Err{ContextError::generation_mismatch(state.generation, plan.state_generation)};
  if (plan.state_digest != state.digest)
    return Err{ContextError::digest_mismatch("plan state", state.digest.text(), plan.state_digest.text())};

  for (const ContextSelection& s : plan.selections) {
    if (!entries.contains(s.entry_id)) return Err{ContextError::unknown_plan_entry(s.entry_id)};
  }
  // Membership is checked here against the state, and uniqueness of the selections is left to
  // check_context_plan.
  return check_context_plan(plan);
}

Status<ContextError> check_context_plan(const ContextPlan& plan) {
  if (plan.schema != kSchema) return Err{ContextError::unsupported_schema(plan.schema)};
  // An empty operation or step id, or pressure above 1000000 ppm, fails as a single field
  // mismatch.
  if (plan.operation_id.empty() || plan.step_id.empty() || plan.pressure_ppm > kMaxPressurePpm)
    return Err{ContextError::field_mismatch("plan identity or pressure")};

  std::unordered_set<std::string_view> seen;
  seen.reserve(plan.selections.size());
  for (const ContextSelection& s : plan.selections) {
    if (!seen.insert(s.entry_id).second) return Err{ContextError::duplicate_entry(s.entry_id)};
  }

  TC_TRY_ASSIGN(std::string recomputed, digest_context_plan(plan));
  if (recomputed != plan.plan_id.text())
    return Err{ContextError::digest_mismatch("plan", recomputed, plan.plan_id.text())};
  return Ok{};
}

Status<ContextError> verify_execution_input(const ContextExecutionInput& input, const ContextPlan& plan) {
  if (input.schema != kSchema) return Err{ContextError::unsupported_schema(input.schema)};
  TC_TRY(check_context_plan(plan));

  if (input.provider_route != plan.provider_profile_digest)
    return Err{ContextError::field_mismatch("provider_route")};
  bool measured = false;
  // Any fingerprint the plan lists counts, and an empty list rejects every input.
  for (const ContentDigest& f : plan.measurement_fingerprints) measured = measured || f == input.prompt_measurement;
  if (!measured) return Err{ContextError::field_mismatch("prompt_measurement")};
  if (input.operation_id != plan.operation_id) return Err{ContextError::field_mismatch("operation_id")};
  if (input.step_id != plan.step_id) return Err{ContextError::field_mismatch("step_id")};
  if (input.state_digest != plan.state_digest) return Err{ContextError::field_mismatch("state_digest")};
  if (input.policy_digest != plan.policy_digest) return Err{ContextError::field_mismatch("policy_digest")};
  if (!same_prefix(input.cache_prefix, plan.cache_prefix)) return Err{ContextError::field_mismatch("cache_prefix")};
  if (input.plan_digest != plan.plan_id)
    return Err{ContextError::digest_mismatch("input plan", plan.plan_id.text(), input.plan_digest.text())};

  // The field comparisons run first, so a mismatch names its field before this digest check could
  // report it.
  TC_TRY_ASSIGN(std::string recomputed, digest_context_execution_input(input));
  if (recomputed != input.input_digest.text())
    return Err{ContextError::digest_mismatch("execution input", recomputed, input.input_digest.text())};
  return Ok{};
}

}  // namespace tc::context
