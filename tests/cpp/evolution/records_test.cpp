/*
 * Feeds JSON text to read_evolution_bundle and checks both what it accepts and the exact messages
 * it refuses with. Each record may be an object with named keys or an array of its members in
 * declared order. bundle_with puts one element into a single list of an otherwise empty bundle, so
 * each test isolates one record kind. Accepted inputs cover deep unknown keys, one-key object
 * variants, repeated parents and surrounding whitespace. Refusals are matched by their prefix up
 * to " at line ", and one test pins the line and byte column.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evolution/records.hpp"

namespace tc::evolution::records_test {
namespace {

std::string sha_text(char c) { return "sha256:" + std::string(64, c); }
std::string q(const std::string& s) { return "\"" + s + "\""; }

// A complete manifest object, reused wherever an artifact needs a valid second element.
const std::string kManifest = R"({"kind":"skill","payload_digest":")" + sha_text('1') + R"(","parents":[],"toolchain_digest":")" +
                              sha_text('2') + R"(","scope":""})";

// A bundle whose list `member` holds the one element `element`; the other lists are empty.
std::string bundle_with(const std::string& member, const std::string& element) {
  // A comma is added only once the brace has company, so the first key has none; lists follow the
  // bundle's declared order.
  std::string out = "{";
  for (const char* m : {"artifacts", "artifact_sets", "proposals", "evaluations", "facts", "decisions", "activations"}) {
    if (out.size() > 1) out += ",";
    out += q(m) + ":[" + (member == m ? element : "") + "]";
  }
  return out + "}";
}

std::string read_error(const std::string& text) {
  auto r = read_evolution_bundle(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? std::string() : r.error().to_string();
}

std::string decision(const std::string& outcome) {
  // Array form of a decision: digest, proposal, empty evaluation facts, policy, the given outcome,
  // selected artifact set.
  return "[" + q(sha_text('a')) + "," + q(sha_text('b')) + ",[]," + q(sha_text('c')) + "," + outcome + "," + q(sha_text('e')) + "]";
}

TEST(EvolutionRecords, ArtifactVersionFormsAndKinds) {
  // Array form [digest, manifest], with the digest's hex in upper case.
  auto r = read_evolution_bundle(bundle_with("artifacts", "[" + q(sha_text('A')) + "," + kManifest + "]"));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const ArtifactVersion& a = r->artifacts.at(0);
  EXPECT_EQ(a.digest.text(), sha_text('a'));  // held lower-cased
  EXPECT_EQ(a.manifest.kind, ArtifactKind::Skill);

  // An undeclared key of any depth is skipped; the kind may be a one-key object.
  std::string nested = "1";
  // Wraps 1 in 200 one-key objects, a deep undeclared value the reader must skip.
  for (int i = 0; i < 200; ++i) nested = R"({"x":)" + nested + "}";
  std::string manifest = R"({"extra":)" + nested + R"(,"kind":{"bundle":null},"payload_digest":")" + sha_text('1') +
                         R"(","parents":[")" + sha_text('3') + R"(",")" + sha_text('3') + R"("],"toolchain_digest":")" + sha_text('2') +
                         R"(","scope":"s"})";
  r = read_evolution_bundle(bundle_with("artifacts", R"({"digest":")" + sha_text('a') + R"(","manifest":)" + manifest + "}"));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->artifacts.at(0).manifest.kind, ArtifactKind::Bundle);
  EXPECT_EQ(r->artifacts.at(0).manifest.parents.size(), 2u);  // duplicates kept
}

TEST(EvolutionRecords, OutcomeWordsAndDecisionArrayOrder) {
  // A unit variant may be a bare word, a one-key object holding null, or that object padded with
  // whitespace.
  for (const char* hold : {R"("hold")", R"({"hold":null})", R"( { "hold" : null } )"}) {
    auto r = read_evolution_bundle(bundle_with("decisions", decision(hold)));
    ASSERT_TRUE(r.ok()) << hold << ": " << r.error().to_string();
    const PromotionDecision& dec = r->decisions.at(0);
    EXPECT_EQ(dec.outcome, PromotionOutcome::Hold);
    EXPECT_EQ(dec.policy.text(), sha_text('c'));
    EXPECT_TRUE(dec.evaluation_facts.empty());
  }
  EXPECT_EQ(identify_promotion_outcome("reject").value(), PromotionOutcome::Reject);
}

// Every refusal carries the reader's position; the table gives the message before it.
TEST(EvolutionRecords, RefusalsNameTheProblem) {
  const std::string version = q(sha_text('a'));
  // 63 hex digits followed by a g, and an upper-case prefix; both are refused though upper-case
  // hex is accepted.
  const std::string bad_hex = "sha256:" + std::string(63, 'a') + "g";
  const std::string upper_prefix = "SHA256:" + std::string(64, 'a');
  // Digest messages quote the text as given: one case has 65 hex digits, another a space in place
  // of the s, hence two spaces after the colon. A kind or outcome shaped as 3, null or a two-key
  // object gets only "expected value".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {bundle_with("artifacts", "[" + version + "]"),
       "invalid length 1, expected struct ArtifactVersion with 2 elements"},
      {bundle_with("artifacts", "[" + version + "," + kManifest + ",1]"), "trailing characters"},
      {bundle_with("artifacts", "[" + version + "," + kManifest + ",]"), "trailing comma"},
      {bundle_with("artifacts", R"({"digest":")" + sha_text('a') + R"("})"), "missing field `manifest`"},
      {bundle_with("artifacts", R"({"digest":")" + sha_text('a') + R"(","digest":")" + sha_text('a') + R"("})"),
       "duplicate field `digest`"},
      {bundle_with("artifacts", R"({"digest":null})"), "invalid type: null, expected a string"},
      {bundle_with("artifacts", "7"), "invalid type: integer `7`, expected struct ArtifactVersion"},
      {bundle_with("artifacts", R"({"digest":")" + bad_hex + R"("})"), "invalid content digest: " + bad_hex},
      {bundle_with("artifacts", R"({"digest":")" + upper_prefix + R"("})"), "invalid content digest: " + upper_prefix},
      {bundle_with("artifacts", R"({"digest":")" + sha_text('a') + "a" + R"("})"), "invalid content digest: " + sha_text('a') + "a"},
      {bundle_with("artifacts", R"({"digest":" )" + sha_text('a').substr(1) + R"("})"),
       "invalid content digest:  " + sha_text('a').substr(1)},
      {bundle_with("artifacts", "[" + version + R"(,{"kind":"Skill"}])"),
       "unknown variant `Skill`, expected one of `runtime`, `skill`, `prompt`, `policy`, `toolset`, `bundle`"},
      {bundle_with("artifacts", "[" + version + R"(,{"kind":3}])"), "expected value"},
      {bundle_with("artifacts", "[" + version + R"(,{"parents":{}}])"), "invalid type: map, expected a sequence"},
      {bundle_with("proposals", R"({"digest":")" + sha_text('a') + R"("})"), "missing field `base_artifact_set`"},
      {bundle_with("proposals", "[" + version + "," + version + "," + version + "]"),
       "invalid length 3, expected struct EvolutionProposal with 7 elements"},
      {bundle_with("decisions", decision(R"("Promote")")),
       "unknown variant `Promote`, expected one of `promote`, `reject`, `hold`"},
      {bundle_with("decisions", decision("null")), "expected value"},
      {bundle_with("decisions", decision(R"({"hold":1})")), "invalid type: integer `1`, expected unit"},
      {bundle_with("decisions", decision(R"({"hold":null,"reject":null})")), "expected value"},
      // The facts list standing where the policy digest is expected.
      {bundle_with("decisions", "[" + version + "," + version + "," + version + R"(,"hold",")" + sha_text('e') + R"(",[]])"),
       "invalid type: string \"" + sha_text('a') + "\", expected a sequence"},
      {bundle_with("facts", "[" + version + "," + version + R"(,[["m",0.5,"1",true]],[],true])"),
       "invalid type: floating point `0.5`, expected a string"},
      {bundle_with("facts", "[" + version + "," + version + R"(,[],[["g","true",true]],true])"),
       "invalid type: string \"true\", expected a boolean"},
      {bundle_with("evaluations", "[" + version + "," + version + "," + version + "," + version + "," + version + "]"),
       "invalid length 5, expected struct EvaluationRun with 9 elements"},
      {bundle_with("evaluations", R"({"digest":")" + sha_text('a') + R"(","proposal":")" + sha_text('a') +
                                      R"(","baseline_artifact_set":")" + sha_text('a') + R"(","candidate_artifact_set":")" +
                                      sha_text('a') + R"(","evaluator":")" + sha_text('a') + R"(","operation_ids":[],"evidence_refs":[]})"),
       "missing field `dataset`"},
      {bundle_with("activations", "[" + version + ",1]"), "invalid type: integer `1`, expected a string"},
      {R"({"artifacts":[],"artifact_sets":[],"proposals":[],"evaluations":[],"facts":[],"decisions":[]})",
       "missing field `activations`"},
      {R"({"artifact_sets":[],"proposals":[],"evaluations":[],"facts":[],"decisions":[]})", "missing field `artifacts`"},
      {"[[],[],[],[],[],[]]", "invalid length 6, expected struct EvolutionBundle with 7 elements"},
      {"\"bundle\"", "invalid type: string \"bundle\", expected struct EvolutionBundle"},
      {"", "EOF while parsing a value"},
      {" \n\t", "EOF while parsing a value"},
      {"[[],[],[],[],[],[],[]] []", "trailing characters"},
  };
  // The column varies with the text, so only the message and " at line " are matched.
  for (const auto& [text, message] : cases) {
    std::string e = read_error(text);
    EXPECT_EQ(e.rfind(message + " at line ", 0), 0u) << text << "\n  got: " << e;
  }
}

TEST(EvolutionRecords, PositionIsLineAndByteColumn) {
  EXPECT_EQ(read_error("\n\n   x"), "expected value at line 3 column 4");
  EXPECT_EQ(read_error("[[],[],[],[],[],[],[]]\n  {"), "trailing characters at line 2 column 3");
}

TEST(EvolutionRecords, BundleFormsAndSkippedKeys) {
  // [] wrapped 200 more times gives 201 levels, placed under an unknown key.
  std::string nested = "[]";
  for (int i = 0; i < 200; ++i) nested = "[" + nested + "]";
  // Padding with spaces, carriage return and tab is allowed, and the unknown key note may repeat
  // where a declared key may not.
  for (const std::string& text :
       {std::string(R"( {"artifacts":[],"artifact_sets":[],"proposals":[],"evaluations":[],"facts":[],"decisions":[],"activations":[]} )"),
        std::string("\r\n[[],[],[],[],[],[],[]]\t"),
        R"({"note":)" + nested + R"(,"artifacts":[],"artifact_sets":[],"proposals":[],"evaluations":[],"facts":[],"decisions":[],"activations":[],"note":1})"}) {
    auto r = read_evolution_bundle(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().to_string();
    EXPECT_TRUE(r->artifacts.empty() && r->activations.empty());
  }
}

}  // namespace
}  // namespace tc::evolution::records_test
