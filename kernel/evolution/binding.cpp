#include "evolution/binding.hpp"

namespace tc::evolution {

Status<json::Error> parse_evaluation_context_binding(json::Source& s, EvaluationContextBinding& out) {
  return json::Codec<EvaluationContextBinding>::read(s, out);
}

Status<json::Error> read_evaluation_context_binding_list(json::Source& s, std::vector<EvaluationContextBinding>& out) {
  return json::Codec<std::vector<EvaluationContextBinding>>::read(s, out);
}

void write_evaluation_context_binding_json(const EvaluationContextBinding& b, json::CompactWriter& w) {
  w.begin_object();
  write_string_entry(w, "digest", b.digest.text());
  write_string_entry(w, "operation_id", b.operation_id);
  write_string_entry(w, "execution_input", b.execution_input.text());
  write_string_entry(w, "context_state", b.context_state.text());
  write_string_entry(w, "context_policy", b.context_policy.text());
  write_string_entry(w, "context_plan", b.context_plan.text());
  write_string_entry(w, "rendered_snapshot", b.rendered_snapshot.text());
  write_string_entry(w, "prompt_measurement", b.prompt_measurement.text());
  write_string_entry(w, "provider_route", b.provider_route.text());
  if (b.cache_prefix) write_string_entry(w, "cache_prefix", b.cache_prefix->text());
  w.end_object();
}

std::string context_input_projection_json(const EvaluationContextBinding& b) {
  json::CompactWriter w;
  w.begin_object();
  write_string_entry(w, "operation_id", b.operation_id);
  write_string_entry(w, "execution_input", b.execution_input.text());
  write_string_entry(w, "context_state", b.context_state.text());
  write_string_entry(w, "context_policy", b.context_policy.text());
  write_string_entry(w, "context_plan", b.context_plan.text());
  write_string_entry(w, "rendered_snapshot", b.rendered_snapshot.text());
  write_string_entry(w, "prompt_measurement", b.prompt_measurement.text());
  write_string_entry(w, "provider_route", b.provider_route.text());
  w.key("cache_prefix");
  if (b.cache_prefix) write_json_string(w, b.cache_prefix->text());
  else w.null();
  w.end_object();
  return w.take();
}

Result<std::string, wire::EvolutionError> digest_evaluation_context_binding(const EvaluationContextBinding& b) {
  // Writing into memory cannot fail, so the serialization variant never arises here.
  return wire::format_sha256_tag(context_input_projection_json(b));
}

}  // namespace tc::evolution
