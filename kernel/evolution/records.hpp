// The records of an evolution bundle: artifact versions and their manifests, artifact sets,
// proposals, evaluation runs, facts with their metrics and gates, promotion decisions and
// activations, and the bundle that carries them all.
//
// Every record reads from a JSON object of its members or from a JSON array of its member
// values in member order. Object keys that name no member are skipped with their value
// (however deep), a member given twice is refused at once, and after the object closes the
// first missing member is named. Records name one another only by content digest.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "evolution/binding.hpp"
#include "evolution/digests.hpp"
#include "json/record.hpp"

namespace tc::evolution {

enum class ArtifactKind : std::uint8_t { Runtime, Skill, Prompt, Policy, Toolset, Bundle };
inline constexpr std::array<std::string_view, 6> kArtifactKindNames = {"runtime", "skill",   "prompt",
                                                                       "policy",  "toolset", "bundle"};

enum class PromotionOutcome : std::uint8_t { Promote, Reject, Hold };
inline constexpr std::array<std::string_view, 3> kPromotionOutcomeNames = {"promote", "reject", "hold"};

struct ArtifactManifest {
  ArtifactKind kind = ArtifactKind::Runtime;
  ContentDigest payload_digest;
  std::vector<ContentDigest> parents;
  ContentDigest toolchain_digest;
  std::string scope;
};

struct ArtifactVersion {
  ContentDigest digest;
  ArtifactManifest manifest;
};

struct ArtifactRef {
  ArtifactKind kind = ArtifactKind::Runtime;
  ContentDigest digest;
};

struct ArtifactSet {
  ContentDigest digest;
  std::vector<ArtifactRef> artifacts;
};

struct EvolutionProposal {
  ContentDigest digest;
  ContentDigest base_artifact_set;
  ContentDigest candidate_artifact_set;
  std::string objective;
  ContentDigest change_manifest;
  std::string proposer;
  std::vector<std::string> constraints;
};

struct EvaluationRun {
  ContentDigest digest;
  ContentDigest proposal;
  ContentDigest baseline_artifact_set;
  ContentDigest candidate_artifact_set;
  ContentDigest evaluator;
  ContentDigest dataset;
  std::vector<std::string> operation_ids;
  std::vector<EvaluationContextBinding> contexts;
  std::vector<ContentDigest> evidence_refs;
};

struct EvaluationMetric {
  std::string name;
  std::string baseline;
  std::string candidate;
  bool improved = false;
};

struct EvaluationGate {
  std::string name;
  bool required = false;
  bool passed = false;
};

struct EvaluationFact {
  ContentDigest digest;
  ContentDigest evaluation;
  std::vector<EvaluationMetric> metrics;
  std::vector<EvaluationGate> gates;
  bool replay_passed = false;
};

struct PromotionDecision {
  ContentDigest digest;
  ContentDigest proposal;
  std::vector<ContentDigest> evaluation_facts;
  ContentDigest policy;
  PromotionOutcome outcome = PromotionOutcome::Promote;
  ContentDigest selected_artifact_set;
};

struct ActivationBinding {
  ContentDigest digest;
  std::string operation_id;  // any text
  ContentDigest artifact_set;
  ContentDigest promotion_decision;
};

struct EvolutionBundle {
  std::vector<ArtifactVersion> artifacts;
  std::vector<ArtifactSet> artifact_sets;
  std::vector<EvolutionProposal> proposals;
  std::vector<EvaluationRun> evaluations;
  std::vector<EvaluationFact> facts;
  std::vector<PromotionDecision> decisions;
  std::vector<ActivationBinding> activations;
};

std::string_view artifact_kind_name(ArtifactKind k);
std::string_view promotion_outcome_name(PromotionOutcome o);

// Word readers: a JSON string naming the word, or an object holding exactly that one key
// with the value null ({"skill": null}). An unknown word is refused "unknown variant `{}`,
// expected one of ..."; a value after the key other than null "invalid type: {}, expected
// unit"; any other JSON value, an empty object or a second key "expected value".
Status<json::Error> read_artifact_kind(json::Source& s, ArtifactKind& out);
Status<json::Error> read_promotion_outcome(json::Source& s, PromotionOutcome& out);
// The index of `word` among the three outcome names, byte for byte.
json::Read<PromotionOutcome> identify_promotion_outcome(std::string_view word);

// One reader per record or list, each at the source's next value.
Status<json::Error> read_artifact_manifest(json::Source& s, ArtifactManifest& out);
Status<json::Error> read_artifact_version_list(json::Source& s, std::vector<ArtifactVersion>& out);
Status<json::Error> read_artifact_ref_list(json::Source& s, std::vector<ArtifactRef>& out);
Status<json::Error> read_artifact_set_list(json::Source& s, std::vector<ArtifactSet>& out);
Status<json::Error> read_evolution_proposal_list(json::Source& s, std::vector<EvolutionProposal>& out);
Status<json::Error> read_string_list(json::Source& s, std::vector<std::string>& out);
Status<json::Error> read_evaluation_run_list(json::Source& s, std::vector<EvaluationRun>& out);
Status<json::Error> read_evaluation_fact_list(json::Source& s, std::vector<EvaluationFact>& out);
Status<json::Error> read_evaluation_metric_list(json::Source& s, std::vector<EvaluationMetric>& out);
Status<json::Error> read_evaluation_gate_list(json::Source& s, std::vector<EvaluationGate>& out);
Status<json::Error> read_promotion_decision_list(json::Source& s, std::vector<PromotionDecision>& out);
Status<json::Error> read_activation_binding_list(json::Source& s, std::vector<ActivationBinding>& out);

// The whole request text as a bundle: white space may stand around it, nothing else. The
// error carries its position (Error::to_string gives "... at line {} column {}").
json::Read<EvolutionBundle> read_evolution_bundle(std::string_view text);

// "kind":"<name>"
void write_artifact_kind_entry(json::CompactWriter& w, ArtifactKind kind);

}  // namespace tc::evolution

template <>
struct tc::json::Codec<tc::evolution::ArtifactKind> {
  static Status<Error> read(Source& s, tc::evolution::ArtifactKind& out) { return tc::evolution::read_artifact_kind(s, out); }
  static Json to_value(tc::evolution::ArtifactKind k) { return Json(tc::evolution::artifact_kind_name(k)); }
  static void write(CompactWriter& w, tc::evolution::ArtifactKind k) { w.string(tc::evolution::artifact_kind_name(k)); }
};

template <>
struct tc::json::Codec<tc::evolution::PromotionOutcome> {
  static Status<Error> read(Source& s, tc::evolution::PromotionOutcome& out) {
    return tc::evolution::read_promotion_outcome(s, out);
  }
  static Json to_value(tc::evolution::PromotionOutcome o) { return Json(tc::evolution::promotion_outcome_name(o)); }
  static void write(CompactWriter& w, tc::evolution::PromotionOutcome o) {
    w.string(tc::evolution::promotion_outcome_name(o));
  }
};

#define TC_EVOLUTION_RECORD(Type, ...)                            \
  template <>                                                     \
  struct tc::json::RecordSpec<tc::evolution::Type> {              \
    using R = tc::evolution::Type;                                \
    static constexpr std::string_view name = #Type;               \
    static constexpr auto fields = Fields{__VA_ARGS__};       \
    static constexpr Unknown unknown = Unknown::Skip;             \
  }

TC_EVOLUTION_RECORD(ArtifactManifest, req("kind", &R::kind), req("payload_digest", &R::payload_digest),
                    req("parents", &R::parents), req("toolchain_digest", &R::toolchain_digest),
                    req("scope", &R::scope));
TC_EVOLUTION_RECORD(ArtifactVersion, req("digest", &R::digest), req("manifest", &R::manifest));
TC_EVOLUTION_RECORD(ArtifactRef, req("kind", &R::kind), req("digest", &R::digest));
TC_EVOLUTION_RECORD(ArtifactSet, req("digest", &R::digest), req("artifacts", &R::artifacts));
TC_EVOLUTION_RECORD(EvolutionProposal, req("digest", &R::digest), req("base_artifact_set", &R::base_artifact_set),
                    req("candidate_artifact_set", &R::candidate_artifact_set), req("objective", &R::objective),
                    req("change_manifest", &R::change_manifest), req("proposer", &R::proposer),
                    req("constraints", &R::constraints));
TC_EVOLUTION_RECORD(EvaluationRun, req("digest", &R::digest), req("proposal", &R::proposal),
                    req("baseline_artifact_set", &R::baseline_artifact_set),
                    req("candidate_artifact_set", &R::candidate_artifact_set), req("evaluator", &R::evaluator),
                    req("dataset", &R::dataset), req("operation_ids", &R::operation_ids),
                    req("contexts", &R::contexts), req("evidence_refs", &R::evidence_refs));
TC_EVOLUTION_RECORD(EvaluationMetric, req("name", &R::name), req("baseline", &R::baseline),
                    req("candidate", &R::candidate), req("improved", &R::improved));
TC_EVOLUTION_RECORD(EvaluationGate, req("name", &R::name), req("required", &R::required),
                    req("passed", &R::passed));
TC_EVOLUTION_RECORD(EvaluationFact, req("digest", &R::digest), req("evaluation", &R::evaluation),
                    req("metrics", &R::metrics), req("gates", &R::gates), req("replay_passed", &R::replay_passed));
TC_EVOLUTION_RECORD(PromotionDecision, req("digest", &R::digest), req("proposal", &R::proposal),
                    req("evaluation_facts", &R::evaluation_facts), req("policy", &R::policy),
                    req("outcome", &R::outcome), req("selected_artifact_set", &R::selected_artifact_set));
TC_EVOLUTION_RECORD(ActivationBinding, req("digest", &R::digest), req("operation_id", &R::operation_id),
                    req("artifact_set", &R::artifact_set), req("promotion_decision", &R::promotion_decision));
TC_EVOLUTION_RECORD(EvolutionBundle, req("artifacts", &R::artifacts), req("artifact_sets", &R::artifact_sets),
                    req("proposals", &R::proposals), req("evaluations", &R::evaluations), req("facts", &R::facts),
                    req("decisions", &R::decisions), req("activations", &R::activations));

#undef TC_EVOLUTION_RECORD
