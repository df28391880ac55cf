// The documents with which the host freezes a provider dispatch and later verifies it:
// the dispatch request (argument of context_prepare_json), the dispatch preparation (its
// answer) and the verification request (argument of context_verify_json), with their text
// readers, the preparation's writers and its digest.
#pragma once

#include <string>
#include <string_view>

#include "context/formats/call_provider.hpp"
#include "context/formats/common.hpp"
#include "context/formats/context_error.hpp"
#include "context/formats/digest.hpp"
#include "context/formats/execution_input.hpp"
#include "context/formats/measurement.hpp"
#include "context/formats/plan.hpp"
#include "context/formats/state.hpp"
#include "evolution/binding.hpp"

namespace tc::context {

using evolution::EvaluationContextBinding;

// Nesting allowed in a whole request: at most this many arrays and objects open at once.
inline constexpr unsigned kContextRequestMaxDepth = 127;

struct ContextDispatchRequest {
  CallProviderEffect effect;
  ContentDigest request_fingerprint;
  json::Json provider_route;  // any JSON value, held as a value (keys sorted, last repeat wins)
  ContextPromptMeasurement prompt_measurement;
  friend bool operator==(const ContextDispatchRequest&, const ContextDispatchRequest&) = default;
};

struct ContextDispatchPreparation {
  ContextExecutionInput execution_input;
  ContextPlan plan;
  EvaluationContextBinding binding;
  ContextState state;
  json::Json provider_route;
  ContextPromptMeasurement prompt_measurement;
  friend bool operator==(const ContextDispatchPreparation&, const ContextDispatchPreparation&) = default;
};

// The argument of context_verify_json.
struct Request {
  CallProviderEffect effect;
  ContextDispatchPreparation preparation;
  friend bool operator==(const Request&, const Request&) = default;
};

// A preparation at the reader's position; top-level members it does not name are skipped.
json::Read<ContextDispatchPreparation> parse_context_dispatch_preparation(json::TextReader& r);

// The reading steps of context_prepare_json and context_verify_json: the whole argument
// text, nothing but whitespace after the document, at most 127 open arrays and objects.
// Failures carry the reader's position (Error::to_string gives "{} at line {} column {}").
json::Read<ContextDispatchRequest> read_context_dispatch_request_text(std::string_view text);
json::Read<Request> read_context_verify_request_text(std::string_view text);

// The answer of context_prepare_json: execution_input, plan, binding, state, provider_route,
// prompt_measurement, each in its own compact form.
void write_context_dispatch_preparation_json(json::CompactWriter& w, const ContextDispatchPreparation& p);
// The value form of all six members, and its digest.
json::Json context_dispatch_preparation_to_json(const ContextDispatchPreparation& p);
Result<std::string, ContextError> digest_context_dispatch_preparation(const ContextDispatchPreparation& p);

}  // namespace tc::context

namespace tc::json {

template <>
struct RecordSpec<tc::context::ContextDispatchRequest> {
  using D = tc::context::ContextDispatchRequest;
  static constexpr std::string_view name = "ContextDispatchRequest";
  static constexpr auto fields =
      Fields{req("effect", &D::effect), req("request_fingerprint", &D::request_fingerprint),
             req("provider_route", &D::provider_route), req("prompt_measurement", &D::prompt_measurement)};
};
template <>
struct Codec<tc::context::ContextDispatchRequest> : tc::context::StrictRecordCodec<tc::context::ContextDispatchRequest> {};

template <>
struct RecordSpec<tc::context::ContextDispatchPreparation> {
  using P = tc::context::ContextDispatchPreparation;
  static constexpr std::string_view name = "ContextDispatchPreparation";
  static constexpr auto fields =
      Fields{req("execution_input", &P::execution_input), req("plan", &P::plan), req("binding", &P::binding),
             req("state", &P::state), req("provider_route", &P::provider_route),
             req("prompt_measurement", &P::prompt_measurement)};
  static constexpr Unknown unknown = Unknown::Skip;
};
template <>
struct Codec<tc::context::ContextDispatchPreparation>
    : tc::context::StrictRecordCodec<tc::context::ContextDispatchPreparation> {};

template <>
struct RecordSpec<tc::context::Request> {
  using R = tc::context::Request;
  static constexpr std::string_view name = "Request";
  static constexpr auto fields = Fields{req("effect", &R::effect), req("preparation", &R::preparation)};
};
template <>
struct Codec<tc::context::Request> : tc::context::StrictRecordCodec<tc::context::Request> {};

}  // namespace tc::json
