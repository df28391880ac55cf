/*
 * Names and readers for the two evolution enums, thin list readers over the record codecs, and the
 * codec instantiations for every evolution record. Both enums are read by read_word, which maps a
 * word to its index in a names table and casts that index straight to the enum. Each table's order
 * must therefore match its enum's declaration order. The name functions index the same tables in
 * the other direction. The list readers and read_evolution_bundle hand off to json::Codec and
 * json::read_text, whose record code comes from the macros at the end.
 */
#include "evolution/records.hpp"

#include "json/record_impl.hpp"

namespace tc::evolution {

namespace {

// A word of `names`: a string, or a one-key object whose value is null.
Status<json::Error> read_word(json::Source& s, std::span<const std::string_view> names, std::size_t& out) {
  TC_TRY_ASSIGN(json::Type t, s.peek());
  if (t == json::Type::String) {
    // A bare string is matched against `names`, case-sensitively. An unknown word comes back as an
    // error passed through s.fix.
    auto idx = json::identify_variant(s.take_scalar(), names, false, s.null_word);
    if (!idx) return Err{s.fix(std::move(idx).error())};
    out = *idx;
    return Ok{};
  }
  // Any other type is refused with "expected value". A null, number or boolean is consumed first;
  // an array is left unread.
  if (t != json::Type::Object) {
    if (t != json::Type::Array) (void)s.take_scalar();
    return Err{s.fix(json::custom("expected value"))};
  }
  TC_TRY(s.begin_object());
  auto body = [&]() -> Status<json::Error> {
    TC_TRY_ASSIGN(std::optional<std::string_view> key, s.next_key());
    // An empty object `{}` names no word and is refused.
    if (!key) return Err{json::custom("expected value")};
    auto idx = json::identify_variant(json::Json(*key), names, false, s.null_word);
    if (!idx) return Err{s.fix(std::move(idx).error())};
    TC_TRY_ASSIGN(json::Type vt, s.peek());
    // The single value must be null. Anything else is refused as unexpected where a unit is
    // expected.
    if (vt != json::Type::Null) return Err{json::unexpected_here(s, "unit")};
    (void)s.take_scalar();
    TC_TRY_ASSIGN(std::optional<std::string_view> second, s.next_key());
    // A second key is refused, so the object form names exactly one word.
    if (second) return Err{s.fix(json::custom("expected value"))};
    out = *idx;
    return Ok{};
  };
  // Errors raised inside the object go through fail_in_container before they are returned.
  // end_object closes the object only once the body has succeeded.
  if (auto r = body(); !r) return Err{s.fail_in_container(std::move(r).error(), true)};
  if (auto r = s.end_object(); !r) return Err{s.fix(std::move(r).error())};
  return Ok{};
}

}  // namespace

// The enum's underlying value is the table index, the inverse of the cast in read_artifact_kind.
std::string_view artifact_kind_name(ArtifactKind k) { return kArtifactKindNames[static_cast<std::size_t>(k)]; }

std::string_view promotion_outcome_name(PromotionOutcome o) {
  return kPromotionOutcomeNames[static_cast<std::size_t>(o)];
}

Status<json::Error> read_artifact_kind(json::Source& s, ArtifactKind& out) {
  std::size_t idx = 0;
  TC_TRY(read_word(s, kArtifactKindNames, idx));
  out = static_cast<ArtifactKind>(idx);
  return Ok{};
}

// A linear, exact-match scan over a plain word rather than a JSON value. On failure the error
// lists every accepted name.
json::Read<PromotionOutcome> identify_promotion_outcome(std::string_view word) {
  for (std::size_t i = 0; i < kPromotionOutcomeNames.size(); ++i)
    if (kPromotionOutcomeNames[i] == word) return static_cast<PromotionOutcome>(i);
  return Err{json::unknown_variant(word, kPromotionOutcomeNames)};
}

Status<json::Error> read_promotion_outcome(json::Source& s, PromotionOutcome& out) {
  std::size_t idx = 0;
  TC_TRY(read_word(s, kPromotionOutcomeNames, idx));
  out = static_cast<PromotionOutcome>(idx);
  return Ok{};
}

Status<json::Error> read_artifact_manifest(json::Source& s, ArtifactManifest& out) {
  return json::Codec<ArtifactManifest>::read(s, out);
}
Status<json::Error> read_artifact_version_list(json::Source& s, std::vector<ArtifactVersion>& out) {
  return json::Codec<std::vector<ArtifactVersion>>::read(s, out);
}
Status<json::Error> read_artifact_ref_list(json::Source& s, std::vector<ArtifactRef>& out) {
  return json::Codec<std::vector<ArtifactRef>>::read(s, out);
}
Status<json::Error> read_artifact_set_list(json::Source& s, std::vector<ArtifactSet>& out) {
  return json::Codec<std::vector<ArtifactSet>>::read(s, out);
}
Status<json::Error> read_evolution_proposal_list(json::Source& s, std::vector<EvolutionProposal>& out) {
  return json::Codec<std::vector<EvolutionProposal>>::read(s, out);
}
Status<json::Error> read_string_list(json::Source& s, std::vector<std::string>& out) {
  return json::Codec<std::vector<std::string>>::read(s, out);
}
Status<json::Error> read_evaluation_run_list(json::Source& s, std::vector<EvaluationRun>& out) {
  return json::Codec<std::vector<EvaluationRun>>::read(s, out);
}
Status<json::Error> read_evaluation_fact_list(json::Source& s, std::vector<EvaluationFact>& out) {
  return json::Codec<std::vector<EvaluationFact>>::read(s, out);
}
Status<json::Error> read_evaluation_metric_list(json::Source& s, std::vector<EvaluationMetric>& out) {
  return json::Codec<std::vector<EvaluationMetric>>::read(s, out);
}
Status<json::Error> read_evaluation_gate_list(json::Source& s, std::vector<EvaluationGate>& out) {
  return json::Codec<std::vector<EvaluationGate>>::read(s, out);
}
Status<json::Error> read_promotion_decision_list(json::Source& s, std::vector<PromotionDecision>& out) {
  return json::Codec<std::vector<PromotionDecision>>::read(s, out);
}
Status<json::Error> read_activation_binding_list(json::Source& s, std::vector<ActivationBinding>& out) {
  return json::Codec<std::vector<ActivationBinding>>::read(s, out);
}

// Parses the whole text as one EvolutionBundle through its record codec.
json::Read<EvolutionBundle> read_evolution_bundle(std::string_view text) {
  return json::read_text<EvolutionBundle>(text);
}

// Writes the member "kind" with the same word that read_artifact_kind accepts.
void write_artifact_kind_entry(json::CompactWriter& w, ArtifactKind kind) {
  write_string_entry(w, "kind", artifact_kind_name(kind));
}

}  // namespace tc::evolution

// Generates the record codecs that the list readers and read_evolution_bundle above rely on.
TC_JSON_RECORD_CODEC(tc::evolution::ArtifactManifest)
TC_JSON_RECORD_CODEC(tc::evolution::ArtifactVersion)
TC_JSON_RECORD_CODEC(tc::evolution::ArtifactRef)
TC_JSON_RECORD_CODEC(tc::evolution::ArtifactSet)
TC_JSON_RECORD_CODEC(tc::evolution::EvolutionProposal)
TC_JSON_RECORD_CODEC(tc::evolution::EvaluationRun)
TC_JSON_RECORD_CODEC(tc::evolution::EvaluationMetric)
TC_JSON_RECORD_CODEC(tc::evolution::EvaluationGate)
TC_JSON_RECORD_CODEC(tc::evolution::EvaluationFact)
TC_JSON_RECORD_CODEC(tc::evolution::PromotionDecision)
TC_JSON_RECORD_CODEC(tc::evolution::ActivationBinding)
TC_JSON_RECORD_CODEC(tc::evolution::EvolutionBundle)
