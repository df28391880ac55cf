/*
 * Checks validate_evolution_bundle against a passing bundle and against single changes to it, each
 * expected to yield an exact, ordered list of coded violations. Records link to each other by
 * content digest, so valid_bundle builds them in dependency order and seals each with the digest
 * of its own body. seal_all reseals after a change and rewrites every reference to a renamed
 * digest, so only the intended breach remains. Other tests spell out the bytes each seal covers
 * and cover lineage cycles, duplicate digests and a parent chain of 100000 artifacts that must be
 * searched in linear time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "evolution/validate.hpp"

namespace tc::evolution::validate_test {
namespace {

ContentDigest cd(std::string text) { return wire::parse_content_digest(std::move(text)).value(); }
ContentDigest h(char c) { return cd("sha256:" + std::string(64, c)); }
// The content digest of a body, as each seal uses.
ContentDigest tag(const std::string& body) { return cd(wire::format_sha256_tag(body)); }

// Each record sealed with the digest of its own body.
void seal(ArtifactVersion& a) { a.digest = tag(artifact_version_digest_body(a)); }
void seal(ArtifactSet& s) { s.digest = tag(artifact_set_digest_body(s)); }
void seal(EvolutionProposal& p) { p.digest = tag(evolution_proposal_digest_body(p)); }
// A binding is sealed through digest_evaluation_context_binding, over its projection rather than a
// separate digest body.
void seal(EvaluationContextBinding& b) { b.digest = cd(digest_evaluation_context_binding(b).value()); }
void seal(EvaluationRun& r) { r.digest = tag(evaluation_run_digest_body(r)); }
void seal(EvaluationFact& f) { f.digest = tag(evaluation_fact_digest_body(f)); }
void seal(PromotionDecision& d) { d.digest = tag(promotion_decision_digest_body(d)); }
void seal(ActivationBinding& a) { a.digest = tag(activation_binding_digest_body(a)); }

ArtifactVersion artifact(std::vector<ContentDigest> parents, std::string scope) {
  ArtifactVersion a;
  // Kind, payload digest, parents, toolchain digest, scope; every artifact built here shares
  // payload and toolchain, so parents and scope tell them apart.
  a.manifest = {ArtifactKind::Skill, h('1'), std::move(parents), h('2'), std::move(scope)};
  seal(a);
  return a;
}

// A bundle that passes: base artifact and set, a candidate derived from it, one proposal,
// one evaluation run with one bound operation, one fact, a promotion and its activation.
EvolutionBundle valid_bundle() {
  EvolutionBundle b;
  // The candidate is built after the base so its parent can name the base's sealed digest.
  b.artifacts = {artifact({}, "base"), {}};
  b.artifacts[1] = artifact({b.artifacts[0].digest}, "candidate");
  b.artifact_sets.resize(2);
  for (int i = 0; i < 2; ++i) {
    // Set i holds only artifact i, so set 0 is the base set and set 1 the candidate.
    b.artifact_sets[i].artifacts = {{ArtifactKind::Skill, b.artifacts[i].digest}};
    seal(b.artifact_sets[i]);
  }
  // Digest (set by seal), base set, candidate set, objective, change manifest, proposer,
  // constraints.
  EvolutionProposal p{{}, b.artifact_sets[0].digest, b.artifact_sets[1].digest, "faster", h('3'), "me", {"c1"}};
  seal(p);
  b.proposals = {p};
  // Execution input through prompt measurement are a..f, provider route 0 and cache prefix 9.
  EvaluationContextBinding c{{}, "op-1", h('a'), h('b'), h('c'), h('d'), h('e'), h('f'), h('0'), h('9')};
  seal(c);
  // Evaluator h('4'), dataset h('5'); the evidence refs name every digest the binding points at,
  // cache prefix included.
  EvaluationRun r{{}, p.digest, p.base_artifact_set, p.candidate_artifact_set, h('4'), h('5'), {"op-1"}, {c},
                  {h('a'), h('b'), h('c'), h('d'), h('e'), h('f'), h('0'), h('9')}};
  seal(r);
  b.evaluations = {r};
  // One improved metric, a required gate that passed, an optional gate that failed, and a passed
  // replay.
  EvaluationFact f{{}, r.digest, {{"latency", "10", "8", true}}, {{"safety", true, true}, {"style", false, false}}, true};
  seal(f);
  b.facts = {f};
  // Policy h('6'); the decision promotes and selects the candidate set, which the activation then
  // names.
  PromotionDecision d{{}, p.digest, {f.digest}, h('6'), PromotionOutcome::Promote, p.candidate_artifact_set};
  seal(d);
  b.decisions = {d};
  ActivationBinding a{{}, "op-live", d.selected_artifact_set, d.digest};
  seal(a);
  b.activations = {a};
  return b;
}

using Violations = std::vector<EvolutionViolation>;

}  // namespace

// Prints a violation as its code, a space and its detail.
void PrintTo(const EvolutionViolation& v, std::ostream* os) { *os << v.code << " " << v.detail; }

namespace {

std::string t(const ContentDigest& d) { return d.text(); }

TEST(EvolutionValidation, EmptyAndValidBundlesPass) {
  // An empty bundle passes, and its report serialises with an empty violations list.
  EvolutionReport empty = validate_evolution_bundle(EvolutionBundle{});
  EXPECT_EQ(empty.verdict, EvolutionVerdict::Pass);
  EXPECT_EQ(write_evolution_report_json(empty), R"({"schema":"evolution-report/v1","verdict":"pass","violations":[]})");
  EvolutionReport valid = validate_evolution_bundle(valid_bundle());
  EXPECT_EQ(valid.violations, Violations{});
  EXPECT_EQ(valid.verdict, EvolutionVerdict::Pass);
}

// The bytes each record's digest covers, written out by hand.
TEST(EvolutionValidation, DigestBodiesFollowEachRecordsOwnOrder) {
  EvolutionBundle b = valid_bundle();
  const std::string H1 = t(h('1')), H2 = t(h('2'));
  // The body is the manifest alone, so an artifact's stored digest is not part of what it seals.
  EXPECT_EQ(artifact_version_digest_body(b.artifacts[1]),
            R"({"kind":"skill","payload_digest":")" + H1 + R"(","parents":[")" + t(b.artifacts[0].digest) +
                R"("],"toolchain_digest":")" + H2 + R"(","scope":"candidate"})");
  // A set's body is an array of kind and digest objects, [] when empty.
  EXPECT_EQ(artifact_set_digest_body(ArtifactSet{}), "[]");
  EXPECT_EQ(artifact_set_digest_body(b.artifact_sets[0]),
            R"([{"kind":"skill","digest":")" + t(b.artifacts[0].digest) + R"("}])");
  const EvolutionProposal& p = b.proposals[0];
  EXPECT_EQ(evolution_proposal_digest_body(p), R"({"base_artifact_set":")" + t(p.base_artifact_set) +
                                                   R"(","candidate_artifact_set":")" + t(p.candidate_artifact_set) +
                                                   R"(","objective":"faster","change_manifest":")" + t(h('3')) +
                                                   R"(","proposer":"me","constraints":["c1"]})");
  const EvaluationRun& r = b.evaluations[0];
  json::CompactWriter binding;
  // The run's body embeds each binding as its full written JSON, digest included.
  write_evaluation_context_binding_json(r.contexts[0], binding);
  std::string refs;
  // Joins the evidence digests as quoted strings in stored order.
  for (const ContentDigest& e : r.evidence_refs) refs += (refs.empty() ? "\"" : ",\"") + t(e) + "\"";
  EXPECT_EQ(evaluation_run_digest_body(r),
            R"({"proposal":")" + t(p.digest) + R"(","baseline_artifact_set":")" + t(p.base_artifact_set) +
                R"(","candidate_artifact_set":")" + t(p.candidate_artifact_set) + R"(","evaluator":")" + t(h('4')) +
                R"(","dataset":")" + t(h('5')) + R"(","operation_ids":["op-1"],"contexts":[)" + binding.text() +
                R"(],"evidence_refs":[)" + refs + "]}");
  EXPECT_EQ(evaluation_fact_digest_body(b.facts[0]),
            R"({"evaluation":")" + t(r.digest) +
                R"(","metrics":[{"name":"latency","baseline":"10","candidate":"8","improved":true}],"gates":[{"name":"safety","required":true,"passed":true},{"name":"style","required":false,"passed":false}],"replay_passed":true})");
  const PromotionDecision& d = b.decisions[0];
  EXPECT_EQ(promotion_decision_digest_body(d), R"({"proposal":")" + t(p.digest) + R"(","evaluation_facts":[")" +
                                                   t(b.facts[0].digest) + R"("],"policy":")" + t(h('6')) +
                                                   R"(","outcome":"promote","selected_artifact_set":")" +
                                                   t(d.selected_artifact_set) + R"("})");
  // The activation body is an array of its three members, not an object.
  EXPECT_EQ(activation_binding_digest_body(b.activations[0]),
            R"(["op-live",")" + t(d.selected_artifact_set) + R"(",")" + t(d.digest) + R"("])");
}

// Reseals every record after a change, in dependency order, carrying each record's new
// digest into the references to its old one, so that a change breaks only what it aims at.
void seal_all(EvolutionBundle& b, bool bindings = true) {
  // Old digest text to the record's new digest.
  std::map<std::string, ContentDigest> renamed;
  auto fix = [&](ContentDigest& ref) {
    // References to digests that were not resealed stay as they are, so a deliberately broken
    // reference survives.
    if (auto it = renamed.find(ref.text()); it != renamed.end()) ref = it->second;
  };
  auto reseal = [&](auto& record) {
    std::string old = record.digest.text();
    seal(record);
    if (old != record.digest.text()) renamed.insert_or_assign(old, record.digest);
  };
  // Each record type is resealed before the types that point at it; a parent listed after its
  // child would not be renamed in time, so bundles here list parents first.
  for (ArtifactVersion& a : b.artifacts) {
    for (ContentDigest& p : a.manifest.parents) fix(p);
    reseal(a);
  }
  for (ArtifactSet& s : b.artifact_sets) {
    for (ArtifactRef& r : s.artifacts) fix(r.digest);
    reseal(s);
  }
  for (EvolutionProposal& p : b.proposals) {
    fix(p.base_artifact_set);
    fix(p.candidate_artifact_set);
    reseal(p);
  }
  for (EvaluationRun& r : b.evaluations) {
    fix(r.proposal);
    fix(r.baseline_artifact_set);
    fix(r.candidate_artifact_set);
    // Bindings live inside the run, whose reseal then covers them; with bindings false a broken
    // binding digest is kept.
    if (bindings)
      for (EvaluationContextBinding& c : r.contexts) seal(c);
    reseal(r);
  }
  for (EvaluationFact& f : b.facts) {
    fix(f.evaluation);
    reseal(f);
  }
  for (PromotionDecision& d : b.decisions) {
    fix(d.proposal);
    for (ContentDigest& f : d.evaluation_facts) fix(f);
    fix(d.selected_artifact_set);
    reseal(d);
  }
  for (ActivationBinding& a : b.activations) {
    fix(a.artifact_set);
    fix(a.promotion_decision);
    reseal(a);
  }
}

// change runs before seal_all; then runs after, for breaks resealing would repair; expected reads
// the final bundle because digests change.
struct Case {
  const char* name;
  std::function<void(EvolutionBundle&)> change;  // followed by seal_all
  std::function<void(EvolutionBundle&)> then;    // after sealing: breaks that must stay
  std::function<Violations(const EvolutionBundle&)> expected;
};

// Builds violations from code and detail pairs in the order given.
Violations v(std::initializer_list<std::pair<const char*, std::string>> items) {
  Violations out;
  for (const auto& [code, detail] : items) out.push_back({code, detail});
  return out;
}

void none(EvolutionBundle&) {}

TEST(EvolutionValidation, RuleBreaches) {
  const std::vector<Case> cases = {
      {"wrong artifact digest", none, [](EvolutionBundle& b) { b.artifacts[0].manifest.scope = "changed"; },
       [](const EvolutionBundle& b) { return v({{"E1", "artifact " + t(b.artifacts[0].digest) + " digest mismatch"}}); }},
      {"missing parent, no cycle", [](EvolutionBundle& b) { b.artifacts[0].manifest.parents = {h('7')}; }, none,
       [](const EvolutionBundle& b) {
         // An absent parent gives one missing-parent E2 and no cycle.
         return v({{"E2", "artifact " + t(b.artifacts[0].digest) + " has missing parent " + t(h('7'))}});
       }},
      {"artifact set names a missing artifact",
       [](EvolutionBundle& b) { b.artifact_sets[0].artifacts.push_back({ArtifactKind::Runtime, h('7')}); }, none,
       [](const EvolutionBundle& b) {
         // A runtime reference whose digest names no artifact.
         return v({{"E2", "artifact set " + t(b.artifact_sets[0].digest) + " references missing " + t(h('7'))}});
       }},
      {"proposal with both sets absent: one E3", none, [](EvolutionBundle& b) { b.artifact_sets.clear(); },
       [](const EvolutionBundle& b) {
         // Clearing sets after sealing leaves both proposal references dangling, reported as a
         // single E3.
         return v({{"E3", "proposal " + t(b.proposals[0].digest) + " references an unknown artifact set"}});
       }},
      {"evaluation of another base set", [](EvolutionBundle& b) { b.evaluations[0].baseline_artifact_set = h('8'); },
       none,
       [](const EvolutionBundle& b) {
         // The run's baseline no longer equals its proposal's base set.
         return v({{"E4", "evaluation " + t(b.evaluations[0].digest) + " does not match its proposal"}});
       }},
      {"evaluation of an unknown proposal", [](EvolutionBundle& b) { b.evaluations[0].proposal = h('7'); }, none,
       [](const EvolutionBundle& b) {
         return v({{"E4", "evaluation " + t(b.evaluations[0].digest) + " references an unknown proposal"}});
       }},
      {"empty evidence: incomplete, and no operation left unbound",
       [](EvolutionBundle& b) {
         EvaluationRun& r = b.evaluations[0];
         r.operation_ids.clear();
         r.contexts.clear();
         r.evidence_refs.clear();
       },
       none,
       [](const EvolutionBundle& b) {
         // With no operations nothing is left unbound, so only the incomplete-evidence E5 appears.
         return v({{"E5", "evaluation " + t(b.evaluations[0].digest) + " has incomplete evidence"}});
       }},
      {"an operation without binding", [](EvolutionBundle& b) { b.evaluations[0].operation_ids.push_back("op-2"); },
       none,
       [](const EvolutionBundle& b) {
         return v({{"E5", "evaluation " + t(b.evaluations[0].digest) + " does not bind every operation to a context"}});
       }},
      {"a binding of an unlisted operation, with none of its evidence",
       [](EvolutionBundle& b) {
         EvaluationRun& r = b.evaluations[0];
         r.contexts[0].operation_id = "op-\"x\"";
         r.evidence_refs = {h('7')};
       },
       none,
       [](const EvolutionBundle& b) {
         // The binding names an unlisted operation and the evidence holds only h('7'), so its
         // seven digests and cache prefix are reported in member order, then the run's unbound
         // op-1.
         const EvaluationContextBinding& c = b.evaluations[0].contexts[0];
         std::string pre = "evaluation context " + t(c.digest);
         Violations out = v({{"E5", pre + " references an unknown operation op-\"x\""}});
         for (const ContentDigest* m : {&c.execution_input, &c.context_state, &c.context_policy, &c.context_plan,
                                        &c.rendered_snapshot, &c.prompt_measurement, &c.provider_route})
           out.push_back({"E5", pre + " is missing evidence reference " + t(*m)});
         out.push_back({"E5", pre + " is missing cache evidence reference " + t(*c.cache_prefix)});
         out.push_back({"E5", "evaluation " + t(b.evaluations[0].digest) + " does not bind every operation to a context"});
         return out;
       }},
      {"a repeated context input (a second input of the same operation is fine); a binding digest mismatch",
       [](EvolutionBundle& b) {
         EvaluationRun& r = b.evaluations[0];
         EvaluationContextBinding other = r.contexts[0];
         other.execution_input = h('b');
         r.contexts.push_back(r.contexts[0]);
         r.contexts.push_back(other);
       },
       [](EvolutionBundle& b) {
         // Resealing without bindings keeps h('7') while carrying the run's new digest onward; the
         // copied binding repeats input a for op-1, and the E5 precedes the E1.
         b.evaluations[0].contexts[1].digest = h('7');
         seal_all(b, false);
       },
       [](const EvolutionBundle& b) {
         const EvaluationRun& r = b.evaluations[0];
         return v({{"E5", "evaluation " + t(r.digest) + " repeats context input " + t(h('a')) + " for operation op-1"},
                   {"E1", "evaluation context " + t(r.contexts[1].digest) + " digest mismatch"}});
       }},
      {"an unknown evaluation; incomplete metrics give one E6, an empty name is fine",
       [](EvolutionBundle& b) {
         // An empty name passes, but an empty baseline and an empty candidate together give one
         // E6.
         b.facts[0].metrics = {{"", "1", "2", false}, {"a", "", "2", false}, {"b", "1", "", false}};
         b.facts[0].evaluation = h('7');
       },
       none,
       [](const EvolutionBundle& b) {
         return v({{"E5", "fact " + t(b.facts[0].digest) + " references an unknown evaluation"},
                   {"E6", "fact " + t(b.facts[0].digest) + " contains an incomplete metric"}});
       }},
      {"a promotion with no facts", [](EvolutionBundle& b) { b.decisions[0].evaluation_facts.clear(); }, none,
       [](const EvolutionBundle& b) {
         std::string pre = "decision " + t(b.decisions[0].digest);
         // An empty fact list also yields the gate E7.
         return v({{"E7", pre + " has no evaluation facts"}, {"E7", pre + " promotes without passing required gates"}});
       }},
      {"a promotion on a failed required gate, a missing fact, a non-candidate selection",
       [](EvolutionBundle& b) {
         b.facts[0].gates[0].passed = false;
         PromotionDecision& d = b.decisions[0];
         // The real fact is repeated around a missing h('7'), and the base set is selected while
         // the activation still names the candidate set.
         d.evaluation_facts = {b.facts[0].digest, h('7'), b.facts[0].digest};
         d.selected_artifact_set = b.artifact_sets[0].digest;
       },
       none,
       [](const EvolutionBundle& b) {
         std::string pre = "decision " + t(b.decisions[0].digest);
         return v({{"E7", pre + " references missing facts"},
                   {"E7", pre + " promotes without passing required gates"},
                   {"E7", pre + " selects a non-candidate artifact set"},
                   {"E8", "activation " + t(b.activations[0].digest) + " is not backed by a promotion decision"}});
       }},
      {"a promotion whose fact failed replay", [](EvolutionBundle& b) { b.facts[0].replay_passed = false; }, none,
       [](const EvolutionBundle& b) {
         // A failed replay gets the same message as a failed required gate.
         return v({{"E7", "decision " + t(b.decisions[0].digest) + " promotes without passing required gates"}});
       }},
      {"a reject selecting the base set; it backs no activation",
       [](EvolutionBundle& b) {
         b.decisions[0].outcome = PromotionOutcome::Reject;
         b.decisions[0].selected_artifact_set = b.artifact_sets[0].digest;
       },
       none,
       [](const EvolutionBundle& b) {
         return v({{"E7", "decision " + t(b.decisions[0].digest) + " selects a non-candidate artifact set"},
                   {"E8", "activation " + t(b.activations[0].digest) + " is not backed by a promotion decision"}});
       }},
      {"a hold decision backs no activation", [](EvolutionBundle& b) { b.decisions[0].outcome = PromotionOutcome::Hold; },
       none,
       [](const EvolutionBundle& b) {
         // The selection is unchanged, so the E8 follows from the hold outcome alone.
         return v({{"E8", "activation " + t(b.activations[0].digest) + " is not backed by a promotion decision"}});
       }},
      {"a decision on an absent proposal skips its other checks",
       [](EvolutionBundle& b) {
         b.decisions[0].proposal = h('7');
         b.decisions[0].evaluation_facts.clear();
       },
       [](EvolutionBundle& b) { b.decisions[0].digest = h('8'); },
       [](const EvolutionBundle& b) {
         // The digest is forced to h('8') after sealing, so it mismatches and the activation finds
         // no decision; with the proposal absent, the empty fact list is not reported.
         std::string pre = "decision " + t(h('8'));
         return v({{"E1", pre + " digest mismatch"},
                   {"E7", pre + " references an unknown proposal"},
                   {"E8", "activation " + t(b.activations[0].digest) + " references an unknown decision"}});
       }},
      {"an activation digest mismatch", none, [](EvolutionBundle& b) { b.activations[0].operation_id = "other"; },
       [](const EvolutionBundle& b) {
         // Changing the operation id after sealing breaks only the activation's own digest.
         return v({{"E1", "activation " + t(b.activations[0].digest) + " digest mismatch"}});
       }},
  };
  for (const Case& c : cases) {
    EvolutionBundle b = valid_bundle();
    c.change(b);
    seal_all(b);
    c.then(b);
    EvolutionReport report = validate_evolution_bundle(b);
    // Violations must match exactly, order included.
    EXPECT_EQ(report.violations, c.expected(b)) << c.name;
    EXPECT_EQ(report.verdict, EvolutionVerdict::Fail) << c.name;
  }
}

TEST(EvolutionValidation, StoredUpperCaseDigestMatches) {
  EvolutionBundle b = valid_bundle();
  std::string upper = t(b.artifacts[0].digest);
  // Upper-cases only the hex after the seven-character prefix, which must stay lower case.
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  b.artifacts[0].digest = cd(upper);
  EXPECT_EQ(validate_evolution_bundle(b).violations, Violations{});
}

TEST(EvolutionValidation, LineageCycles) {
  EvolutionBundle b;
  const ContentDigest A = h('a'), B = h('b'), C = h('c');
  // These digests do not match their bodies, so each artifact also gets an E1.
  auto art = [](ContentDigest d, std::vector<ContentDigest> parents) {
    ArtifactVersion a;
    a.digest = std::move(d);
    a.manifest.parents = std::move(parents);
    return a;
  };
  // A and B are each other's parent; C lies outside the loop but reaches it, and is reported too.
  b.artifacts = {art(A, {B}), art(B, {A}), art(C, {A})};
  Violations expected;
  for (const ContentDigest& d : {A, B, C}) expected.push_back({"E1", "artifact " + t(d) + " digest mismatch"});
  // All E1s come first, then the cycle E2s, each in artifact order.
  for (const ContentDigest& d : {A, B, C}) expected.push_back({"E2", "artifact lineage contains a cycle at " + t(d)});
  EXPECT_EQ(validate_evolution_bundle(b).violations, expected);

  // Its own parent: present, and a cycle.
  ArtifactVersion self = artifact({}, "self");
  // The parent is the digest sealed before this change, so it is present and the stored digest no
  // longer matches the body.
  self.manifest.parents = {self.digest};
  b.artifacts = {self};
  b.artifacts[0].digest = self.digest;
  EvolutionReport r = validate_evolution_bundle(b);
  ASSERT_FALSE(r.violations.empty());
  EXPECT_EQ(r.violations.back(), (EvolutionViolation{"E2", "artifact lineage contains a cycle at " + t(self.digest)}));

  // Two artifacts with one digest: lookups take the second's parents (here into a cycle,
  // through D -> X -> D), while each is judged on its own parents for E2 missing-parent.
  const ContentDigest D = h('d'), X = h('e');
  b.artifacts = {art(D, {}), art(X, {D}), art(D, {X})};
  Violations lineage;
  // Only lineage messages are counted; the E1s for these digests are left out.
  for (const EvolutionViolation& e : validate_evolution_bundle(b).violations)
    if (e.detail.starts_with("artifact lineage")) lineage.push_back(e);
  EXPECT_EQ(lineage.size(), 3u);
}

TEST(EvolutionValidation, LongParentChainNeedsNoDeepStack) {
  constexpr int kLength = 100000;
  EvolutionBundle b;
  b.artifacts.resize(kLength);
  // 72 bytes hold the prefix, 64 hex digits of i and the terminator.
  auto digest_of = [](int i) {
    char buf[72];
    std::snprintf(buf, sizeof buf, "sha256:%064x", i);
    return cd(buf);
  };
  for (int i = 0; i < kLength; ++i) {
    b.artifacts[i].digest = digest_of(i);
    // Artifact i's parent is i + 1 and the last has none, a single long path.
    if (i + 1 < kLength) b.artifacts[i].manifest.parents = {digest_of(i + 1)};
  }
  ArtifactIndex index;
  // Points into b.artifacts, which must not be resized while the index is in use.
  for (const ArtifactVersion& a : b.artifacts) index.emplace(a.digest.text(), &a);
  // Every start, as the validation searches them: linear work, where a search that judged
  // each start afresh would take minutes.
  auto search_all = [&] {
    // finished is shared across starts so each artifact is judged once; on_path is fresh per start
    // and must be empty when the search returns.
    std::unordered_map<std::string_view, bool> finished;
    std::size_t cycles = 0;
    for (const ArtifactVersion& a : b.artifacts) {
      std::unordered_set<std::string_view> on_path;
      cycles += lineage_reaches_cycle(a.digest.text(), index, on_path, finished);
      EXPECT_TRUE(on_path.empty());
    }
    return cycles;
  };
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(search_all(), 0u);
  // Closing the chain into a loop makes every artifact reach the cycle.
  b.artifacts.back().manifest.parents = {b.artifacts[0].digest};
  EXPECT_EQ(search_all(), static_cast<std::size_t>(kLength));
  // The bound covers both searches.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

  EvolutionReport r = validate_evolution_bundle(b);
  EXPECT_EQ(r.violations.size(), 2u * kLength);  // E1 for each, then a cycle for each
  // Index kLength is the first violation after the E1s: the cycle at the first artifact.
  EXPECT_EQ(r.violations[kLength].detail, "artifact lineage contains a cycle at " + t(b.artifacts[0].digest));
}

}  // namespace
}  // namespace tc::evolution::validate_test
