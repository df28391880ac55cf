/*
 * Reads whole dispatch and verification requests through strict record codecs, writes a
 * preparation as compact JSON and digests its value form. The codecs that the reader, `to_value`
 * and the digest rely on are registered by the macros at the end. Failures carry the reader's
 * position.
 */
#include "context/dispatch_request.hpp"

#include "context/formats/digests.hpp"
#include "json/record_impl.hpp"
#include "runtime/kernel/wire/record/digest.hpp"

namespace tc::context {

namespace {

template <class T>
json::Read<T> read_whole(std::string_view text) {
  // Each read uses a fresh reader that allows at most 127 nested arrays and objects.
  json::TextReader reader(text, kContextRequestMaxDepth);
  json::TextSource src(reader);
  T out{};
  // Codec errors pass through `reader.fix` so they carry the reader's position.
  if (auto r = json::Codec<T>::read(src, out); !r) return Err{reader.fix(std::move(r).error())};
  // Anything but whitespace after the document fails the read.
  TC_TRY(reader.end_document());
  return out;
}

}  // namespace

json::Read<ContextDispatchPreparation> parse_context_dispatch_preparation(json::TextReader& r) {
  return parse_with_codec<ContextDispatchPreparation>(r);
}

json::Read<ContextDispatchRequest> read_context_dispatch_request_text(std::string_view text) {
  return read_whole<ContextDispatchRequest>(text);
}

json::Read<Request> read_context_verify_request_text(std::string_view text) { return read_whole<Request>(text); }

// Each member is written by its own type's writer, and the route is written as the held JSON
// value.
void write_context_dispatch_preparation_json(json::CompactWriter& w, const ContextDispatchPreparation& p) {
  w.begin_object();
  w.key("execution_input");
  write_context_execution_input_json(w, p.execution_input);
  w.key("plan");
  write_context_plan_json(w, p.plan);
  w.key("binding");
  evolution::write_evaluation_context_binding_json(p.binding, w);
  w.key("state");
  write_context_state_json(w, p.state);
  w.key("provider_route");
  w.value(p.provider_route);
  w.key("prompt_measurement");
  write_context_prompt_measurement_json(w, p.prompt_measurement);
  w.end_object();
}

json::Json context_dispatch_preparation_to_json(const ContextDispatchPreparation& p) { return json::to_value(p); }

// The digest is taken over the value form, not over the compact text written above.
Result<std::string, ContextError> digest_context_dispatch_preparation(const ContextDispatchPreparation& p) {
  return digest_context_value(context_dispatch_preparation_to_json(p));
}

}  // namespace tc::context

// These definitions supply the codecs used by `read_whole`, `parse_with_codec` and `to_value`.
TC_JSON_RECORD_CODEC(tc::context::ContextDispatchRequest)
TC_JSON_RECORD_CODEC(tc::context::ContextDispatchPreparation)
TC_JSON_RECORD_CODEC(tc::context::Request)
