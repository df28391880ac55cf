/*
 * Implements the token-measurement format by handing each reader and writer to the generic JSON
 * codecs that the RecordSpec, UnionSpec and EnumSpec specializations describe. The codecs
 * themselves are instantiated by the macros at the end. Kind and confidence words are looked up by
 * position in the spec name arrays, so each array's order must match the order of the variant
 * alternatives or enumerators.
 */
#include "context/formats/measurement.hpp"

#include "json/record_impl.hpp"

namespace tc::context {

TC_VARIANT_MEMBERS_DEFINE(MeasurementSource)

json::Read<std::size_t> parse_measurement_source_kind(std::string_view kind) {
  // The returned position doubles as the variant's alternative index, because names lists the
  // alternatives in declaration order: "local_exact" gives 1, which is LocalExactMeasurement.
  return json::identify_variant(json::Json(kind), json::UnionSpec<MeasurementSource>::names, false,
                                json::NullWord::Null);
}

// Gives exactly the same result as parse_measurement_source_kind, since it only forwards to it.
json::Read<std::size_t> identify_measurement_source_kind(std::string_view kind) {
  return parse_measurement_source_kind(kind);
}

json::Read<MeasurementConfidence> identify_measurement_confidence(std::string_view name) {
  TC_TRY_ASSIGN(std::size_t i, json::identify_variant(json::Json(name), json::EnumSpec<MeasurementConfidence>::names,
                                                      false, json::NullWord::Null));
  // The cast relies on names following enumerator order: "high_confidence" is at position 1 and
  // becomes HighConfidence.
  return static_cast<MeasurementConfidence>(i);
}

json::Read<MeasurementSource> read_measurement_source_value(const json::Json& value) {
  return json::read_content<MeasurementSource>(value);
}
json::Read<MeasurementConfidence> read_measurement_confidence_value(const json::Json& value) {
  return json::read_value<MeasurementConfidence>(value);
}
json::Read<NativeMeasurement> read_native_measurement_source(const json::Json& content) {
  return json::read_content<NativeMeasurement>(content);
}
json::Read<LocalExactMeasurement> read_local_exact_measurement_source(const json::Json& content) {
  return json::read_content<LocalExactMeasurement>(content);
}

json::Read<MeasurementSource> parse_measurement_source(json::TextReader& r) {
  return parse_with_codec<MeasurementSource>(r);
}

json::Read<MeasurementConfidence> parse_measurement_confidence(json::TextReader& r) {
  return parse_with_codec<MeasurementConfidence>(r);
}

json::Read<ContextPromptMeasurement> parse_context_prompt_measurement(json::TextReader& r) {
  return parse_with_codec<ContextPromptMeasurement>(r);
}

void write_context_prompt_measurement_json(json::CompactWriter& w, const ContextPromptMeasurement& m) {
  json::Codec<ContextPromptMeasurement>::write(w, m);
}

json::Json context_prompt_measurement_to_json(const ContextPromptMeasurement& m) { return json::to_value(m); }

std::string_view measurement_source_kind_name(const MeasurementSource& s) {
  // Uses the held alternative's index straight into names: a LocalExactMeasurement has index 1, so
  // the result is "local_exact".
  return json::UnionSpec<MeasurementSource>::names[s.index()];
}
std::string_view measurement_confidence_name(MeasurementConfidence c) { return json::enum_name(c); }
std::string_view overflow_kind_name(ContextOverflowKind k) { return json::enum_name(k); }
std::string_view compaction_action_name(CompactionAction a) { return json::enum_name(a); }

void write_overflow_kind_json(json::CompactWriter& w, ContextOverflowKind k) {
  // Only writes a key and a string, so the caller must already have an object open.
  w.key("overflow_kind");
  w.string(json::enum_name(k));
}

void write_compaction_action_json(json::CompactWriter& w, CompactionAction a) {
  // Same shape as the overflow writer, under the key "action".
  w.key("action");
  w.string(json::enum_name(a));
}

}  // namespace tc::context

// The ContextPromptMeasurement codec reads its source member through the MeasurementSource union
// codec declared here.
TC_JSON_RECORD_CODEC(tc::context::NativeMeasurement)
TC_JSON_RECORD_CODEC(tc::context::LocalExactMeasurement)
TC_JSON_RECORD_CODEC(tc::context::PostflightMeasurement)
TC_JSON_RECORD_CODEC(tc::context::HeuristicMeasurement)
TC_JSON_RECORD_CODEC(tc::context::HostProvidedMeasurement)
TC_JSON_UNION_CODEC(tc::context::MeasurementSource)
TC_JSON_RECORD_CODEC(tc::context::ContextPromptMeasurement)
