/*
 * Prepares a provider dispatch from a committed context and verifies a recorded preparation.
 * Preparation first re-derives the effect's projection and checks it against the candidate's
 * recorded snapshot, measurement fingerprint and cache-prefix boundary, and checks the route. Only
 * then does it digest the measurement and route and build the plan, execution input and binding.
 * The JSON entry points wrap this with the request readers and the preparation writer.
 * Verification rebuilds a preparation from the recorded route and measurement and compares
 * whole-preparation digests.
 */
#include "context/dispatch.hpp"

#include "context/content_digest.hpp"
#include "context/formats/provider_request.hpp"
#include "evolution/binding.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "types/message.hpp"
#include "util/invariant.hpp"

namespace tc::context {

namespace {

// Encoder failures are reported as serialization failures carrying this prefix.
ContextError rejected(std::string_view message) {
  return ContextError::serialization_failed("kernel record rejected: " + std::string(message));
}

// The effect's own projection must be what the candidate committed: the request digest,
// and the cache prefix boundary derived from the rendered context's frozen prefix.
Status<ContextError> check_committed_projection(const ContextDispatchRequest& request) {
  const CallProviderEffect& effect = request.effect;
  const ContextCandidate& candidate = effect.context_candidate;

  // The rendered context and tools are re-encoded and hashed, so any change to the turns or tools
  // after commit fails the snapshot comparison.
  auto encoded = context::encode_call_provider_request(effect.context, effect.tools);
  if (!encoded) return Err{rejected(encoded.error())};
  const std::string snapshot = wire::format_sha256_tag(*encoded);
  if (snapshot != candidate.rendered_snapshot.text())
    return Err{ContextError::digest_mismatch("provider projection", candidate.rendered_snapshot.text(), snapshot)};

  // The measurement must have been taken for this very request.
  if (request.prompt_measurement.request_fingerprint != request.request_fingerprint)
    return Err{ContextError::field_mismatch("measurement request fingerprint")};

  const RenderedContext& rendered = effect.context;
  // With no frozen prefix, the candidate must not claim one either.
  if (!rendered.frozen_prefix_len) {
    if (candidate.cache_prefix) return Err{ContextError::field_mismatch("cache_prefix")};
    return Ok{};
  }
  const std::uint32_t n = *rendered.frozen_prefix_len;
  // The boundary is checked before slicing, because a count past the turns would run beyond their
  // end.
  if (n > rendered.turns.size()) return Err{ContextError::field_mismatch("cache prefix boundary")};
  const std::vector<ProviderMessage> prefix_turns(rendered.turns.begin(), rendered.turns.begin() + n);
  // For n = 3, the prefix covers the stable and knowledge system parts and the first three turns.
  // The candidate's entry count and digest must both match it.
  auto prefix = encode_provider_fingerprint_input(rendered.system_stable, rendered.system_knowledge, prefix_turns);
  if (!prefix) return Err{rejected(prefix.error().message)};
  const std::string prefix_digest = wire::format_sha256_tag(*prefix);
  if (!candidate.cache_prefix || candidate.cache_prefix->entries != n ||
      candidate.cache_prefix->digest.text() != prefix_digest)
    return Err{ContextError::field_mismatch("cache_prefix")};
  return Ok{};
}

}  // namespace

Result<ContextDispatchPreparation, ContextError> build_context_dispatch_preparation(const ContextDispatchRequest& request) {
  // All consistency checks run before anything is digested or built.
  TC_TRY(check_committed_projection(request));
  // An empty object, an array or a scalar route is rejected.
  if (!request.provider_route.is_object() || request.provider_route.as_object().empty())
    return Err{ContextError::field_mismatch("provider_route")};

  TC_TRY_ASSIGN(std::string measurement_digest, digest_prompt_measurement(request.prompt_measurement));
  TC_TRY_ASSIGN(std::string route_digest, digest_context_value(request.provider_route));
  // The digests computed here must parse as content digests; `as_content_digest` asserts this as
  // an invariant.
  TC_TRY_ASSIGN(BuiltContextPlan built,
                build_context_plan(request.effect.context_candidate, as_content_digest(std::move(measurement_digest)),
                                   as_content_digest(std::move(route_digest))));

  ContextDispatchPreparation out;
  out.binding = evolution::digest_context_input_projection(built.input);
  out.execution_input = std::move(built.input);
  out.plan = std::move(built.plan);
  // State, route and measurement are copied unchanged from the request, so they are recorded
  // alongside the plan.
  out.state = request.effect.context_candidate.state;
  out.provider_route = request.provider_route;
  out.prompt_measurement = request.prompt_measurement;
  return out;
}

Result<std::string, std::string> prepare_context_dispatch_json(std::string_view text) {
  auto request = read_context_dispatch_request_text(text);
  if (!request) return Err{request.error().to_string()};
  auto preparation = build_context_dispatch_preparation(*request);
  if (!preparation) return Err{format_context_error(preparation.error())};
  json::CompactWriter w;
  write_context_dispatch_preparation_json(w, *preparation);
  return w.take();
}

Status<ContextError> verify_context_dispatch(const Request& request) {
  const ContextDispatchPreparation& recorded = request.preparation;
  // The recorded measurement's own fingerprint is reused as the request fingerprint, so the
  // fingerprint check holds by construction. The projection and prefix checks still run against
  // the effect.
  ContextDispatchRequest replay{request.effect, recorded.prompt_measurement.request_fingerprint,
                                recorded.provider_route, recorded.prompt_measurement};
  TC_TRY_ASSIGN(ContextDispatchPreparation replayed, build_context_dispatch_preparation(replay));
  TC_TRY_ASSIGN(std::string expected, digest_context_dispatch_preparation(replayed));
  TC_TRY_ASSIGN(std::string got, digest_context_dispatch_preparation(recorded));
  // Any differing member, such as the plan, the binding or the state, changes the recorded digest
  // and fails here.
  if (expected != got) return Err{ContextError::digest_mismatch("replayed context execution", expected, got)};
  return Ok{};
}

Result<std::string, std::string> verify_context_dispatch_json(std::string_view text) {
  auto request = read_context_verify_request_text(text);
  if (!request) return Err{request.error().to_string()};
  if (auto verified = verify_context_dispatch(*request); !verified) return Err{format_context_error(verified.error())};
  // Success is the literal text "true".
  return std::string("true");
}

void write_context_selections_json(json::CompactWriter& w, const std::vector<ContextSelection>& selections) {
  json::Codec<std::vector<ContextSelection>>::write(w, selections);
}

}  // namespace tc::context
