/*
 * Exercises the dispatch layer over a committed call_provider effect: the canonical encoding of a
 * rendered context with its tools, `build_context_dispatch_preparation`, and the two JSON entry
 * points that prepare an answer and verify a recorded one by replay. Each test starts from a fresh
 * `dispatch_request()`, whose snapshot and cache prefix already agree with its context and tools,
 * and changes one thing. Where a change must get past the projection check, `reseal` recomputes
 * the snapshot and prefix so the intended later check is the one that answers. Expectations
 * compare whole error strings or their leading text, so message wording is part of what is tested.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "context/dispatch.hpp"
#include "context_dispatch/committed_effect.hpp"
#include "context_formats/fixtures.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace context_dispatch_dispatch_test {
namespace {

using namespace tc::context;
using dispatchtest::dispatch_request;
using dispatchtest::effect_text;
using dispatchtest::reseal;
using tc::json::Json;

// Turns any result into one comparable string: "ok" on success, the error itself when its type is
// std::string, and otherwise the error's to_string(). One helper therefore serves both kinds of
// error that the tests below compare.
template <class R>
std::string failure(const R& r) {
  if (r) return "ok";
  if constexpr (std::is_same_v<std::decay_t<decltype(r.error())>, std::string>)
    return r.error();
  else
    return r.error().to_string();
}

// Parses JSON text and takes the value directly; every caller in this file passes a literal that
// is expected to parse.
Json value(std::string_view text) { return tc::json::parse_value_text(text).value(); }

// Builds the request JSON by hand so a test can put any text in the request fingerprint slot. The
// default digest_of('f') matches cd('f') in dispatch_request. The measurement members are fixed to
// what measurement() returns (120 tokens, local_exact cl100k_base, exact), so this text only
// describes a request whose measurement is unchanged.
std::string request_text(const ContextDispatchRequest& r, const std::string& fingerprint = ctxtest::digest_of('f')) {
  return R"({"effect":)" + effect_text(r.effect) + R"(,"request_fingerprint":")" + fingerprint +
         R"(","provider_route":)" + tc::json::to_compact_json(r.provider_route) +
         R"(,"prompt_measurement":{"requestFingerprint":")" + r.prompt_measurement.request_fingerprint.text() +
         R"(","inputTokens":120,"source":{"kind":"local_exact","tokenizer":"cl100k_base"},"confidence":"exact"}})";
}

// Object form {effect, preparation} for verification, where the preparation is a previously
// returned answer; the two-element array form is accepted as well, as the last test shows.
std::string verify_text(const CallProviderEffect& e, const std::string& preparation) {
  return R"({"effect":)" + effect_text(e) + R"(,"preparation":)" + preparation + "}";
}

// The encoding sorts object members (frozen_prefix_len before system_stable, "b" before "type"),
// keeps 2.5 as written, and leaves out members that are absent or empty, such as system_knowledge
// and the empty tool description. An empty context with no tools encodes to "[{},[]]".
TEST(ProviderRequestEncoding, CanonicalPairOfContextAndTools) {
  RenderedContext c;
  c.system_stable = "S";
  c.turns = {dispatchtest::turn(tc::MessageRole::User, "hi")};
  c.frozen_prefix_len = 1;
  std::vector<tc::ToolSchema> tools = {{"t", "", value(R"({"type":"object","b":[1,2.5]})")}};
  EXPECT_EQ(tc::context::encode_call_provider_request(c, tools).value(),
            R"([{"frozen_prefix_len":1,"system_stable":"S","turns":[{"content":"hi","role":"user"}]},)"
            R"([{"name":"t","parameters":{"b":[1,2.5],"type":"object"}}]])");
  EXPECT_EQ(tc::context::encode_call_provider_request({}, {}).value(), "[{},[]]");

  // 9007199254740992 is 2^53, one above the largest integer a double holds exactly, so the encoder
  // refuses it rather than emit a value other languages might round.
  tools[0].parameters = value(R"({"n":9007199254740992})");
  EXPECT_EQ(failure(tc::context::encode_call_provider_request(c, tools)),
            "integer 9007199254740992 exceeds the cross-language exact-integer range (\u00b19007199254740991); logical "
            "u64 travels as a decimal string");
}

// The plan's measurement fingerprint is the digest of the whole prompt measurement, not the
// request fingerprint. The route digest doubles as the plan's provider_profile_digest, and the
// binding is the projection digest of the execution input. State and cache prefix are carried over
// from the candidate unchanged.
TEST(ContextDispatch, PreparationOfACommittedEffect) {
  const ContextDispatchRequest request = dispatch_request();
  auto prep = build_context_dispatch_preparation(request);
  ASSERT_TRUE(prep) << prep.error().to_string();
  EXPECT_EQ(prep->plan.measurement_fingerprints,
            std::vector<ContentDigest>{dispatchtest::digest_text(digest_prompt_measurement(request.prompt_measurement).value())});
  EXPECT_EQ(prep->execution_input.provider_route.text(), digest_context_value(request.provider_route).value());
  EXPECT_EQ(prep->execution_input.provider_route, prep->plan.provider_profile_digest);
  EXPECT_EQ(prep->binding, tc::evolution::digest_context_input_projection(prep->execution_input));
  EXPECT_EQ(prep->state, request.effect.context_candidate.state);
  EXPECT_EQ(prep->execution_input.cache_prefix, request.effect.context_candidate.cache_prefix);
  EXPECT_EQ(verify_execution_input(prep->execution_input, prep->plan).ok(), true);
}

// Each case applies one change to a fresh request. Cases that call reseal keep the snapshot
// consistent with the changed context, so the refusal comes from the check the case names rather
// than from the projection digest.
TEST(ContextDispatch, RefusalsInCheckOrder) {
  struct Case {
    const char* name;
    std::function<void(ContextDispatchRequest&)> change;
    std::string expected;  // "" for the provider-projection mismatch computed below
  };
  const std::string mismatch = "context execution input field mismatch: ";
  const std::vector<Case> cases = {
      {"tool added after commit",
       [](auto& r) { r.effect.tools.push_back({"late", "", Json()}); }, ""},
      {"measurement of another request", [](auto& r) { r.request_fingerprint = ctxtest::cd('e'); },
       mismatch + "measurement request fingerprint"},
      {"frozen prefix one beyond the turns",
       [](auto& r) {
         // With two turns, reseal clamps the boundary to 2 and writes a well-formed candidate
         // prefix with 2 entries. Only the stated length 3 is left to be refused.
         r.effect.context.frozen_prefix_len = 3;
         reseal(r.effect);
       },
       mismatch + "cache prefix boundary"},
      {"frozen prefix of all turns",
       [](auto& r) {
         // A length equal to the turn count is accepted: the boundary covers both turns with 2
         // entries.
         r.effect.context.frozen_prefix_len = 2;
         reseal(r.effect);
       },
       "ok"},
      {"frozen prefix of no turns",
       [](auto& r) {
         // A length of 0 is still a present optional, so reseal does not return early. It writes a
         // prefix over no turns with 0 entries, and that is accepted.
         r.effect.context.frozen_prefix_len = 0;
         reseal(r.effect);
       },
       "ok"},
      {"candidate prefix without a frozen prefix",
       [](auto& r) {
         // With the length absent, reseal returns before touching cache_prefix, so the candidate
         // keeps the one-turn prefix from committed_effect and it has nothing to match.
         r.effect.context.frozen_prefix_len.reset();
         reseal(r.effect);
       },
       mismatch + "cache_prefix"},
      {"neither has a prefix",
       [](auto& r) {
         r.effect.context.frozen_prefix_len.reset();
         r.effect.context_candidate.cache_prefix.reset();
         reseal(r.effect);
       },
       "ok"},
      {"right digest, other entries count",
       [](auto& r) { r.effect.context_candidate.cache_prefix->entries = 2; }, mismatch + "cache_prefix"},
      {"prefix digest of other turns",
       [](auto& r) { r.effect.context_candidate.cache_prefix->digest = ctxtest::cd('0'); }, mismatch + "cache_prefix"},
      {"frozen prefix but no candidate prefix",
       [](auto& r) { r.effect.context_candidate.cache_prefix.reset(); }, mismatch + "cache_prefix"},
      {"empty route", [](auto& r) { r.provider_route = value("{}"); }, mismatch + "provider_route"},
      {"route array", [](auto& r) { r.provider_route = value(R"(["p"])"); }, mismatch + "provider_route"},
      {"route string", [](auto& r) { r.provider_route = value(R"("p")"); }, mismatch + "provider_route"},
      {"input tokens beyond the exact range",
       [](auto& r) { r.prompt_measurement.input_tokens = 9007199254740992ull; },
       "context canonical value could not be serialized: kernel record rejected: integer 9007199254740992 exceeds "
       "the cross-language exact-integer range (\u00b19007199254740991); logical u64 travels as a decimal string"},
      {"candidate refused by the plan",
       [](auto& r) { r.effect.context_candidate.pressure_ppm = 1000001; }, mismatch + "plan identity or pressure"},
  };
  for (const Case& k : cases) {
    ContextDispatchRequest r = dispatch_request();
    k.change(r);
    std::string expected = k.expected;
    // An empty expectation means the projection refusal. Its message names the stored snapshot,
    // which still covers the committed effect's single tool, and the digest of the changed effect
    // computed with the same encoding that reseal uses.
    if (expected.empty()) {
      const std::string got = tc::wire::format_sha256_tag(
          tc::context::encode_call_provider_request(r.effect.context, r.effect.tools).value());
      expected = "context provider projection digest mismatch: expected " +
                 r.effect.context_candidate.rendered_snapshot.text() + ", got " + got;
    }
    EXPECT_EQ(failure(build_context_dispatch_preparation(r)), expected) << k.name;
  }
}

// Preparing the same text twice gives the same answer. The answer begins with the execution input,
// renders the route with sorted members, and includes the prefix digest in the binding.
TEST(ContextDispatchJson, AnswerText) {
  const ContextDispatchRequest request = dispatch_request();
  const std::string text = request_text(request);
  auto answer = prepare_context_dispatch_json(text);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(prepare_context_dispatch_json(text).value(), *answer);
  EXPECT_EQ(answer->rfind(R"({"execution_input":{"schema":"context/v1","input_digest":")", 0), 0u) << *answer;
  EXPECT_NE(answer->find(R"(,"provider_route":{"model":"m","provider":"p"},"prompt_measurement":{"requestFingerprint":)"),
            std::string::npos);
  EXPECT_NE(answer->find(R"(,"cache_prefix":")"), std::string::npos) << "the binding names the prefix digest";

  // Upper-case hex in the request fingerprint, reordered members of the request and of the
  // route: the same answer.
  std::string upper = "sha256:" + std::string(64, 'F');
  // Upper-case hex and reordered members at both levels must read as the same request, so the
  // answer is compared byte for byte with the original.
  std::string reordered = R"({"prompt_measurement":{"requestFingerprint":")" + ctxtest::digest_of('f') +
                          R"(","inputTokens":120,"source":{"tokenizer":"cl100k_base","kind":"local_exact"},)"
                          R"("confidence":"exact"},"provider_route":{"model":"m","provider":"p"},"request_fingerprint":")" +
                          upper + R"(","effect":)" + effect_text(request.effect) + "}";
  EXPECT_EQ(prepare_context_dispatch_json(reordered).value(), *answer);
  EXPECT_EQ(prepare_context_dispatch_json(request_text(request, upper)).value(), *answer);

  // Without a cache prefix: null in the input and the plan, no member in the binding.
  ContextDispatchRequest plain = request;
  plain.effect.context.frozen_prefix_len.reset();
  plain.effect.context_candidate.cache_prefix.reset();
  reseal(plain.effect);
  std::string bare = prepare_context_dispatch_json(request_text(plain)).value();
  Json doc = tc::json::parse_content_text(bare).value();
  EXPECT_TRUE(doc.find_first("execution_input")->find_first("cache_prefix")->is_null());
  EXPECT_TRUE(doc.find_first("plan")->find_first("cache_prefix")->is_null());
  EXPECT_EQ(doc.find_first("binding")->find_first("cache_prefix"), nullptr);
}

TEST(ContextDispatchJson, ReadRefusals) {
  const ContextDispatchRequest request = dispatch_request();
  const std::string good = request_text(request);
  // The three bad fingerprints are: 63 hex digits, 64 digits without the sha256: tag, and a
  // non-hex final digit. Each is refused by the reader with the offending text and its position.
  for (const std::string& bad : {"sha256:" + std::string(63, 'f'), std::string(64, 'f'), "sha256:" + std::string(63, 'f') + "g"}) {
    EXPECT_EQ(failure(prepare_context_dispatch_json(request_text(request, bad)))
                  .rfind("invalid content digest: " + bad + " at line 1 column ", 0),
              0u)
        << bad;
  }
  // Drops the closing brace so that a fifth member can be appended inside the top-level object.
  std::string fifth = good.substr(0, good.size() - 1) + R"(,"extra":1})";
  EXPECT_EQ(failure(prepare_context_dispatch_json(fifth)).rfind("unknown field `extra`", 0), 0u);
  EXPECT_EQ(failure(prepare_context_dispatch_json(good + " x")).rfind("trailing characters at line 1", 0), 0u);
  EXPECT_NE(failure(prepare_context_dispatch_json("")), "ok");
}

// Verification rebuilds the preparation from the effect and compares it with the recorded one,
// answering with the JSON text "true" on agreement.
TEST(ContextDispatchJson, VerifyByReplay) {
  const ContextDispatchRequest request = dispatch_request();
  const std::string answer = prepare_context_dispatch_json(request_text(request)).value();
  EXPECT_EQ(verify_context_dispatch_json(verify_text(request.effect, answer)).value(), "true");

  // Route members in another order in the recorded preparation.
  std::string swapped = answer;
  const std::string route = R"("provider_route":{"model":"m","provider":"p"})";
  // Reordering route members does not change the canonical value, so the replay still agrees.
  swapped.replace(swapped.find(route), route.size(), R"("provider_route":{"provider":"p","model":"m"})");
  EXPECT_EQ(verify_context_dispatch_json(verify_text(request.effect, swapped)).value(), "true");

  // One selection reason changed in the recorded plan.
  std::string edited = answer;
  const std::string reason = R"("reason":"history_rendered")";
  edited.replace(edited.find(reason), reason.size(), R"("reason":"history_renderex")");
  // The mismatch names digests of whole canonical documents: the replay reproduces `answer`, so
  // its digest is the expected one, and the edited recording supplies the other.
  const std::string expected_digest = digest_context_value(tc::json::parse_value_text(answer).value()).value();
  const std::string got_digest = digest_context_value(tc::json::parse_value_text(edited).value()).value();
  EXPECT_EQ(failure(verify_context_dispatch_json(verify_text(request.effect, edited))),
            "context replayed context execution digest mismatch: expected " + expected_digest + ", got " + got_digest);

  // The effect changed after the preparation was recorded: the replay itself fails.
  CallProviderEffect late = request.effect;
  // Clearing the tools breaks the projection digest during the replay itself, so verification
  // fails before any comparison with the recorded preparation.
  late.tools.clear();
  EXPECT_EQ(failure(verify_context_dispatch_json(verify_text(late, answer))).rfind(
                "context provider projection digest mismatch: expected " +
                    request.effect.context_candidate.rendered_snapshot.text(),
                0),
            0u);

  // Reader refusals keep their position; the array form reads too.
  EXPECT_EQ(failure(verify_context_dispatch_json(R"({"effect":)" + effect_text(request.effect) + "}")).rfind(
                "missing field `preparation` at line 1 column ", 0),
            0u);
  EXPECT_EQ(verify_context_dispatch_json("[" + effect_text(request.effect) + "," + answer + "]").value(), "true");
}

}  // namespace
}  // namespace context_dispatch_dispatch_test
