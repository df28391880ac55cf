// Freezing a committed context candidate into a context plan and an execution input, and
// the checks that bind the two records to each other and to the context state. Both
// records carry their own digest (plan_id, input_digest) over their other members.
// Everything here is pure: the first failure met is returned, nothing is kept.
#pragma once

#include "context/formats/candidate.hpp"
#include "context/formats/context_error.hpp"
#include "context/formats/digests.hpp"
#include "context/formats/execution_input.hpp"
#include "context/formats/plan.hpp"
#include "context/formats/state.hpp"
#include "util/result.hpp"

namespace tc::context {

struct BuiltContextPlan {
  ContextPlan plan;
  ContextExecutionInput input;
  friend bool operator==(const BuiltContextPlan&, const BuiltContextPlan&) = default;
};

// The plan and execution input of a candidate, bound to the prompt measurement digest and
// the provider route digest of the dispatch. A candidate whose schema is not "context/v1"
// is refused before anything else is looked at.
Result<BuiltContextPlan, ContextError> build_context_plan(const ContextCandidate& candidate,
                                                         const ContentDigest& measurement_digest,
                                                         const ContentDigest& provider_route_digest);

// The plan against the state it claims: schema, unique entry ids across the four entry
// lists, the state's own digest, generation, state digest, every selection naming an
// entry; then check_context_plan.
Status<ContextError> verify_plan_against_state(const ContextPlan& plan, const ContextState& state);

// The plan on its own: schema, identity and pressure (at most 1000000 ppm), unique
// selections, and plan_id against the recomputed digest.
Status<ContextError> check_context_plan(const ContextPlan& plan);

// An execution input against its plan: schema, the plan itself, route, measurement, the
// shared identity members, cache prefix, the plan's identity and the input's own digest.
Status<ContextError> verify_execution_input(const ContextExecutionInput& input, const ContextPlan& plan);

}  // namespace tc::context
