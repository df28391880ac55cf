// Validation of an evolution bundle against the rules E1 to E8, the evolution report, and
// the entry that reads a bundle from JSON text and answers with the report's JSON text.
//
// The validation never refuses a bundle: every breach becomes one violation, collected in
// a fixed order (artifacts, lineage, artifact sets, proposals, evaluations, facts,
// decisions, activations; records in list order). Nothing is kept between calls.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "evolution/records.hpp"
#include "util/result.hpp"

namespace tc::evolution {

enum class EvolutionVerdict : std::uint8_t { Pass, Fail, Unavailable };
std::string_view evolution_verdict_name(EvolutionVerdict v);  // "pass", "fail", "unavailable"

struct EvolutionViolation {
  std::string code;    // "E1" .. "E8"
  std::string detail;  // the sentence naming the offending records
  friend bool operator==(const EvolutionViolation&, const EvolutionViolation&) = default;
};

struct EvolutionReport {
  std::string schema = "evolution-report/v1";
  EvolutionVerdict verdict = EvolutionVerdict::Pass;
  std::vector<EvolutionViolation> violations;
};

// The digest bodies that E1 hashes: each record's own compact JSON in its own member order
// (never the canonical writer), the record's `digest` left out.
std::string artifact_version_digest_body(const ArtifactVersion& a);
std::string artifact_set_digest_body(const ArtifactSet& s);
std::string evolution_proposal_digest_body(const EvolutionProposal& p);
std::string evaluation_run_digest_body(const EvaluationRun& r);
std::string evaluation_fact_digest_body(const EvaluationFact& f);
std::string promotion_decision_digest_body(const PromotionDecision& d);
std::string activation_binding_digest_body(const ActivationBinding& a);

void add_evolution_violation(std::vector<EvolutionViolation>& out, std::string_view code, std::string detail);

// Artifacts by digest; a later artifact with the same digest replaces an earlier one.
using ArtifactIndex = std::unordered_map<std::string_view, const ArtifactVersion*>;

// Whether a lineage cycle can be reached from `digest` by following manifest parents
// through the index. `on_path` holds the digests of the path being searched; `finished`
// holds the digests already judged with their result and may be shared between starts
// (the result of a digest does not depend on where the search started). The walk keeps
// its path on an explicit stack, so a chain of any length costs memory, not call depth.
bool lineage_reaches_cycle(std::string_view digest, const ArtifactIndex& index,
                           std::unordered_set<std::string_view>& on_path,
                           std::unordered_map<std::string_view, bool>& finished);

// Judges a bundle that was read in full. Cannot fail.
EvolutionReport validate_evolution_bundle(const EvolutionBundle& bundle);

// {"schema":...,"verdict":...,"violations":[{"code":...,"detail":...},...]}
std::string write_evolution_report_json(const EvolutionReport& report);

// Reads the request text as a bundle, validates it and returns the report text; or the
// error text "invalid evolution bundle: {}" with the reading error and its position.
Result<std::string, std::string> validate_evolution_bundle_json(std::string_view request);

}  // namespace tc::evolution
