/*
 * Checks a parsed evolution bundle against rules E1 to E8 and turns the outcome into a report. A
 * Run indexes each record list by digest once, then its check methods, called in a fixed order by
 * validate_evolution_bundle, walk one list each and append violations to one shared vector. The
 * digest checks rebuild each record's compact JSON body and compare its SHA-256 tag with the
 * stored digest. Lineage cycles are found by an explicit-stack depth-first search whose results
 * are memoised across starting artifacts. validate_evolution_bundle_json chains reading,
 * validation and report writing.
 */
#include "evolution/validate.hpp"

#include <optional>
#include <set>
#include <utility>

namespace tc::evolution {

namespace {

std::string_view digest_text(const ContentDigest& d) { return d.text(); }

// Joins the parts in order with no separator; every violation detail sentence is built this way.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// The E1 test: the tag that wire::format_sha256_tag gives for the body must equal the stored
// digest text byte for byte.
bool matches(const ContentDigest& stored, const std::string& body) {
  return wire::format_sha256_tag(body) == stored.text();
}

// Values point into the bundle's vectors, so an index is usable only while that bundle is alive
// and its lists are not resized.
template <class T>
using Index = std::unordered_map<std::string_view, const T*>;

// Keyed by each record's own digest, in list order: a later record replaces an earlier one.
template <class T>
Index<T> index_by_digest(const std::vector<T>& records) {
  Index<T> index;
  index.reserve(records.size());
  for (const T& r : records) index.insert_or_assign(digest_text(r.digest), &r);
  return index;
}

// Null means no record of that list carries the digest; each check treats null as a dangling
// reference.
template <class T>
const T* lookup(const Index<T>& index, const ContentDigest& d) {
  auto it = index.find(digest_text(d));
  return it == index.end() ? nullptr : it->second;
}

// The indexes are member initializers that read `bundle`, so `bundle` must stay declared before
// them. Activations get no index because no record refers to one.
struct Run {
  explicit Run(const EvolutionBundle& b) : bundle(b) {}

  const EvolutionBundle& bundle;
  Index<ArtifactVersion> artifacts = index_by_digest(bundle.artifacts);
  Index<ArtifactSet> sets = index_by_digest(bundle.artifact_sets);
  Index<EvolutionProposal> proposals = index_by_digest(bundle.proposals);
  Index<EvaluationRun> evaluations = index_by_digest(bundle.evaluations);
  Index<EvaluationFact> facts = index_by_digest(bundle.facts);
  Index<PromotionDecision> decisions = index_by_digest(bundle.decisions);
  std::vector<EvolutionViolation> found;

  // Violations are appended in the order the checks find them; that order is the report's order.
  void add(std::string_view code, std::string detail) { add_evolution_violation(found, code, std::move(detail)); }

  // E1 for a wrong artifact digest, and one E2 for each parent digest that names no artifact of
  // the bundle.
  void check_artifacts() {
    for (const ArtifactVersion& a : bundle.artifacts) {
      if (!matches(a.digest, artifact_version_digest_body(a)))
        add("E1", cat({"artifact ", digest_text(a.digest), " digest mismatch"}));
      for (const ContentDigest& parent : a.manifest.parents)
        if (!lookup(artifacts, parent)) add("E2", cat({"artifact ", digest_text(a.digest), " has missing parent ", digest_text(parent)}));
    }
  }

  // `on_path` is fresh for each start while `finished` is shared. Every artifact that can reach a
  // cycle is reported, not only those on it: with A→B→A and C→A, starts A, B and C each add an E2,
  // B and C answered from `finished`. A parent missing from the bundle counts as a dead end here;
  // check_artifacts reports it.
  void check_lineage() {
    // Shared by every start: a digest's result does not depend on where the search began.
    std::unordered_map<std::string_view, bool> finished;
    finished.reserve(artifacts.size());
    for (const ArtifactVersion& a : bundle.artifacts) {
      std::unordered_set<std::string_view> on_path;
      if (lineage_reaches_cycle(digest_text(a.digest), artifacts, on_path, finished))
        add("E2", cat({"artifact lineage contains a cycle at ", digest_text(a.digest)}));
    }
  }

  // Each ref is checked only for a known artifact digest; one E2 per missing ref.
  void check_artifact_sets() {
    for (const ArtifactSet& s : bundle.artifact_sets) {
      if (!matches(s.digest, artifact_set_digest_body(s)))
        add("E1", cat({"artifact set ", digest_text(s.digest), " digest mismatch"}));
      for (const ArtifactRef& ref : s.artifacts)
        if (!lookup(artifacts, ref.digest))
          add("E2", cat({"artifact set ", digest_text(s.digest), " references missing ", digest_text(ref.digest)}));
    }
  }

  // One E3 whether the base set, the candidate set or both are unknown.
  void check_proposals() {
    for (const EvolutionProposal& p : bundle.proposals) {
      if (!matches(p.digest, evolution_proposal_digest_body(p)))
        add("E1", cat({"proposal ", digest_text(p.digest), " digest mismatch"}));
      if (!lookup(sets, p.base_artifact_set) || !lookup(sets, p.candidate_artifact_set))
        add("E3", cat({"proposal ", digest_text(p.digest), " references an unknown artifact set"}));
    }
  }

  // Checks one context of run `r`. `seen_inputs` is shared by all contexts of the run, so the same
  // operation with the same execution input twice gives E5 at the second. The seven digest members
  // must each appear among the run's evidence refs, each absence its own E5; the cache prefix is
  // checked only when present.
  void check_binding(const EvaluationRun& r, const EvaluationContextBinding& c,
                     const std::unordered_set<std::string_view>& operations,
                     const std::unordered_set<std::string_view>& evidence,
                     std::set<std::pair<std::string_view, std::string_view>>& seen_inputs) {
    if (!seen_inputs.emplace(c.operation_id, digest_text(c.execution_input)).second)
      add("E5", cat({"evaluation ", digest_text(r.digest), " repeats context input ", digest_text(c.execution_input),
                     " for operation ", c.operation_id}));
    auto digest = digest_evaluation_context_binding(c);
    // An empty result from digest_evaluation_context_binding is reported as the same E1 mismatch.
    if (!digest || *digest != digest_text(c.digest))
      add("E1", cat({"evaluation context ", digest_text(c.digest), " digest mismatch"}));
    if (!operations.contains(c.operation_id))
      add("E5", cat({"evaluation context ", digest_text(c.digest), " references an unknown operation ", c.operation_id}));
    for (const ContentDigest* member : {&c.execution_input, &c.context_state, &c.context_policy, &c.context_plan,
                                        &c.rendered_snapshot, &c.prompt_measurement, &c.provider_route})
      if (!evidence.contains(digest_text(*member)))
        add("E5", cat({"evaluation context ", digest_text(c.digest), " is missing evidence reference ", digest_text(*member)}));
    if (c.cache_prefix && !evidence.contains(digest_text(*c.cache_prefix)))
      add("E5", cat({"evaluation context ", digest_text(c.digest), " is missing cache evidence reference ",
                     digest_text(*c.cache_prefix)}));
  }

  // E4 needs the cited proposal to exist and to name the same base and candidate sets. Any empty
  // list among operation ids, contexts and evidence refs gives one E5.
  void check_evaluations() {
    for (const EvaluationRun& r : bundle.evaluations) {
      if (!matches(r.digest, evaluation_run_digest_body(r)))
        add("E1", cat({"evaluation ", digest_text(r.digest), " digest mismatch"}));
      if (const EvolutionProposal* p = lookup(proposals, r.proposal); !p)
        add("E4", cat({"evaluation ", digest_text(r.digest), " references an unknown proposal"}));
      else if (r.baseline_artifact_set != p->base_artifact_set || r.candidate_artifact_set != p->candidate_artifact_set)
        add("E4", cat({"evaluation ", digest_text(r.digest), " does not match its proposal"}));
      if (r.operation_ids.empty() || r.contexts.empty() || r.evidence_refs.empty())
        add("E5", cat({"evaluation ", digest_text(r.digest), " has incomplete evidence"}));

      std::unordered_set<std::string_view> operations(r.operation_ids.begin(), r.operation_ids.end());
      std::unordered_set<std::string_view> bound;
      for (const EvaluationContextBinding& c : r.contexts) bound.insert(c.operation_id);
      std::unordered_set<std::string_view> evidence;
      for (const ContentDigest& e : r.evidence_refs) evidence.insert(digest_text(e));
      std::set<std::pair<std::string_view, std::string_view>> seen_inputs;
      for (const EvaluationContextBinding& c : r.contexts) check_binding(r, c, operations, evidence, seen_inputs);
      // The sets are equal only with the same members: operation ids {a, b} with contexts only for
      // a give {a} here and this E5. A context naming an unlisted operation fails both here and in
      // check_binding. With no ids and no contexts both sets are empty, so only the
      // incomplete-evidence E5 appears.
      if (operations != bound)
        add("E5", cat({"evaluation ", digest_text(r.digest), " does not bind every operation to a context"}));
    }
  }

  // An unknown evaluation is reported as E5; E6 is added at most once per fact, at the first
  // metric with an empty baseline or candidate.
  void check_facts() {
    for (const EvaluationFact& f : bundle.facts) {
      if (!matches(f.digest, evaluation_fact_digest_body(f))) add("E1", cat({"fact ", digest_text(f.digest), " digest mismatch"}));
      if (!lookup(evaluations, f.evaluation))
        add("E5", cat({"fact ", digest_text(f.digest), " references an unknown evaluation"}));
      for (const EvaluationMetric& m : f.metrics) {
        if (m.baseline.empty() || m.candidate.empty()) {
          add("E6", cat({"fact ", digest_text(f.digest), " contains an incomplete metric"}));
          break;
        }
      }
    }
  }

  // A decision whose proposal is unknown gets that one E7 and no further checks, since the set
  // comparison below needs the proposal.
  void check_decisions() {
    for (const PromotionDecision& d : bundle.decisions) {
      if (!matches(d.digest, promotion_decision_digest_body(d)))
        add("E1", cat({"decision ", digest_text(d.digest), " digest mismatch"}));
      const EvolutionProposal* p = lookup(proposals, d.proposal);
      if (!p) {
        add("E7", cat({"decision ", digest_text(d.digest), " references an unknown proposal"}));
        continue;
      }
      std::vector<const EvaluationFact*> cited;
      // Cited facts that are found are kept even when others are missing, and one E7 covers all
      // missing ones.
      if (d.evaluation_facts.empty()) {
        add("E7", cat({"decision ", digest_text(d.digest), " has no evaluation facts"}));
      } else {
        bool missing = false;
        for (const ContentDigest& e : d.evaluation_facts) {
          if (const EvaluationFact* f = lookup(facts, e)) cited.push_back(f);
          else missing = true;
        }
        if (missing) add("E7", cat({"decision ", digest_text(d.digest), " references missing facts"}));
      }
      // Only a promotion is gated: it needs at least one found fact, every found fact replayed,
      // and every required gate passed; gates not required are ignored. With no found facts
      // `passing` starts false, so this E7 joins the earlier one.
      if (d.outcome == PromotionOutcome::Promote) {
        bool passing = !cited.empty();
        for (const EvaluationFact* f : cited) {
          if (!f->replay_passed) passing = false;
          for (const EvaluationGate& g : f->gates)
            if (g.required && !g.passed) passing = false;
        }
        if (!passing) add("E7", cat({"decision ", digest_text(d.digest), " promotes without passing required gates"}));
      }
      // Applies to every outcome, including reject and hold.
      if (d.selected_artifact_set != p->candidate_artifact_set)
        add("E7", cat({"decision ", digest_text(d.digest), " selects a non-candidate artifact set"}));
    }
  }

  // E8 needs a known decision whose outcome is promote and whose selected set equals the
  // activation's set; the operation id is not compared.
  void check_activations() {
    for (const ActivationBinding& a : bundle.activations) {
      if (!matches(a.digest, activation_binding_digest_body(a)))
        add("E1", cat({"activation ", digest_text(a.digest), " digest mismatch"}));
      if (const PromotionDecision* d = lookup(decisions, a.promotion_decision); !d)
        add("E8", cat({"activation ", digest_text(a.digest), " references an unknown decision"}));
      else if (d->outcome != PromotionOutcome::Promote || d->selected_artifact_set != a.artifact_set)
        add("E8", cat({"activation ", digest_text(a.digest), " is not backed by a promotion decision"}));
    }
  }
};

void write_string_member(json::CompactWriter& w, std::string_view key, const ContentDigest& d) {
  write_string_entry(w, key, d.text());
}

}  // namespace

// The final return covers a value outside the three enumerators.
std::string_view evolution_verdict_name(EvolutionVerdict v) {
  switch (v) {
    case EvolutionVerdict::Pass: return "pass";
    case EvolutionVerdict::Fail: return "fail";
    case EvolutionVerdict::Unavailable: return "unavailable";
  }
  return "unavailable";
}

// Only the manifest is hashed, in struct member order: kind, payload digest, parents, toolchain
// digest, scope.
std::string artifact_version_digest_body(const ArtifactVersion& a) {
  const ArtifactManifest& m = a.manifest;
  json::CompactWriter w;
  w.begin_object();
  write_artifact_kind_entry(w, m.kind);
  write_string_member(w, "payload_digest", m.payload_digest);
  write_string_list_entry(w, "parents", m.parents);
  write_string_member(w, "toolchain_digest", m.toolchain_digest);
  write_string_entry(w, "scope", m.scope);
  w.end_object();
  return w.take();
}

// A bare array of {kind, digest} objects in list order, so reordering the same refs changes the
// expected digest.
std::string artifact_set_digest_body(const ArtifactSet& s) {
  json::CompactWriter w;
  w.begin_array();
  for (const ArtifactRef& ref : s.artifacts) {
    w.begin_object();
    write_artifact_kind_entry(w, ref.kind);
    write_string_member(w, "digest", ref.digest);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

std::string evolution_proposal_digest_body(const EvolutionProposal& p) {
  json::CompactWriter w;
  w.begin_object();
  write_string_member(w, "base_artifact_set", p.base_artifact_set);
  write_string_member(w, "candidate_artifact_set", p.candidate_artifact_set);
  write_string_entry(w, "objective", p.objective);
  write_string_member(w, "change_manifest", p.change_manifest);
  write_string_entry(w, "proposer", p.proposer);
  write_string_seq_entry(w, "constraints", p.constraints);
  w.end_object();
  return w.take();
}

// Each context is written whole by write_evaluation_context_binding_json, between the operation
// ids and the evidence refs.
std::string evaluation_run_digest_body(const EvaluationRun& r) {
  json::CompactWriter w;
  w.begin_object();
  write_string_member(w, "proposal", r.proposal);
  write_string_member(w, "baseline_artifact_set", r.baseline_artifact_set);
  write_string_member(w, "candidate_artifact_set", r.candidate_artifact_set);
  write_string_member(w, "evaluator", r.evaluator);
  write_string_member(w, "dataset", r.dataset);
  write_string_seq_entry(w, "operation_ids", r.operation_ids);
  w.key("contexts");
  w.begin_array();
  for (const EvaluationContextBinding& c : r.contexts) write_evaluation_context_binding_json(c, w);
  w.end_array();
  write_string_list_entry(w, "evidence_refs", r.evidence_refs);
  w.end_object();
  return w.take();
}

// Metric values stay strings and the three flags are written as JSON booleans, in the order
// metrics, gates, replay flag.
std::string evaluation_fact_digest_body(const EvaluationFact& f) {
  json::CompactWriter w;
  w.begin_object();
  write_string_member(w, "evaluation", f.evaluation);
  w.key("metrics");
  w.begin_array();
  for (const EvaluationMetric& m : f.metrics) {
    w.begin_object();
    write_string_entry(w, "name", m.name);
    write_string_entry(w, "baseline", m.baseline);
    write_string_entry(w, "candidate", m.candidate);
    w.key("improved");
    w.boolean(m.improved);
    w.end_object();
  }
  w.end_array();
  w.key("gates");
  w.begin_array();
  for (const EvaluationGate& g : f.gates) {
    w.begin_object();
    write_string_entry(w, "name", g.name);
    w.key("required");
    w.boolean(g.required);
    w.key("passed");
    w.boolean(g.passed);
    w.end_object();
  }
  w.end_array();
  w.key("replay_passed");
  w.boolean(f.replay_passed);
  w.end_object();
  return w.take();
}

// The outcome enters the body as its word, so "promote", "reject" and "hold" hash differently.
std::string promotion_decision_digest_body(const PromotionDecision& d) {
  json::CompactWriter w;
  w.begin_object();
  write_string_member(w, "proposal", d.proposal);
  write_string_list_entry(w, "evaluation_facts", d.evaluation_facts);
  write_string_member(w, "policy", d.policy);
  write_string_entry(w, "outcome", promotion_outcome_name(d.outcome));
  write_string_member(w, "selected_artifact_set", d.selected_artifact_set);
  w.end_object();
  return w.take();
}

// Unlike the other bodies this is an array without keys: operation id, artifact set text, decision
// text, in that order.
std::string activation_binding_digest_body(const ActivationBinding& a) {
  json::CompactWriter w;
  w.begin_array();
  write_string_seq_element(w, a.operation_id);
  write_string_seq_element(w, a.artifact_set.text());
  write_string_seq_element(w, a.promotion_decision.text());
  w.end_array();
  return w.take();
}

void add_evolution_violation(std::vector<EvolutionViolation>& out, std::string_view code, std::string detail) {
  out.push_back(EvolutionViolation{std::string(code), std::move(detail)});
}

// Iterative depth-first search over parents. A digest already on the path is a back edge, so a
// cycle; a digest in `finished` answers at once; a digest not in the index becomes a frame with no
// parents.
bool lineage_reaches_cycle(std::string_view digest, const ArtifactIndex& index,
                           std::unordered_set<std::string_view>& on_path,
                           std::unordered_map<std::string_view, bool>& finished) {
  struct Frame {
    std::string_view digest;
    const std::vector<ContentDigest>* parents;  // null: not an artifact of the bundle
    std::size_t next;
  };
  std::vector<Frame> path;
  // Enters a digest: a result at once (judged before, or met again on the path), or a new
  // frame on the path whose parents are searched next.
  auto enter = [&](std::string_view n) -> std::optional<bool> {
    if (auto it = finished.find(n); it != finished.end()) return it->second;
    if (!on_path.insert(n).second) return true;
    auto it = index.find(n);
    path.push_back({n, it == index.end() ? nullptr : &it->second->manifest.parents, 0});
    return std::nullopt;
  };
  // Leaves the top frame with its result.
  auto leave = [&](bool result) {
    on_path.erase(path.back().digest);
    finished.insert_or_assign(path.back().digest, result);
    path.pop_back();
  };

  // A start already judged returns its stored result without searching.
  if (auto r = enter(digest)) return *r;
  while (!path.empty()) {
    // `top` may dangle once enter pushes a frame, so it is only used before the call to enter.
    Frame& top = path.back();
    // A frame with no parents left to try cannot reach a cycle through any of them, so it is
    // stored as false.
    if (!top.parents || top.next == top.parents->size()) {
      leave(false);
      continue;
    }
    // Trace A→B, B with no parents: A enters, B enters, B leaves false, A's next reaches its end,
    // A leaves false, result false.
    std::string_view parent = (*top.parents)[top.next++].text();
    // A false from enter means the parent is already known clean and the next parent is tried; an
    // empty result means a new frame is on top and the loop descends into it.
    if (auto r = enter(parent); r && *r) {
      // Everything on the path leads into the cycle.
      while (!path.empty()) leave(true);
      return true;
    }
  }
  return false;
}

// The order of the calls fixes the order of violations. The verdict is fail exactly when any
// violation was found; this path never gives unavailable.
EvolutionReport validate_evolution_bundle(const EvolutionBundle& bundle) {
  Run run(bundle);
  run.check_artifacts();
  run.check_lineage();
  run.check_artifact_sets();
  run.check_proposals();
  run.check_evaluations();
  run.check_facts();
  run.check_decisions();
  run.check_activations();
  EvolutionReport report;
  report.verdict = run.found.empty() ? EvolutionVerdict::Pass : EvolutionVerdict::Fail;
  report.violations = std::move(run.found);
  return report;
}

// Members are written schema, verdict, violations, with violations in the report's order.
std::string write_evolution_report_json(const EvolutionReport& report) {
  json::CompactWriter w;
  w.begin_object();
  write_string_entry(w, "schema", report.schema);
  write_string_entry(w, "verdict", evolution_verdict_name(report.verdict));
  w.key("violations");
  w.begin_array();
  for (const EvolutionViolation& v : report.violations) {
    w.begin_object();
    write_string_entry(w, "code", v.code);
    write_string_entry(w, "detail", v.detail);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// Only reading can fail here; the Err text is the prefix followed by the reading error with its
// line and column.
Result<std::string, std::string> validate_evolution_bundle_json(std::string_view request) {
  auto bundle = read_evolution_bundle(request);
  if (!bundle) return Err{"invalid evolution bundle: " + bundle.error().to_string()};
  // Writing into memory cannot fail, so "could not encode evolution report: {}" never arises.
  return write_evolution_report_json(validate_evolution_bundle(*bundle));
}

}  // namespace tc::evolution
