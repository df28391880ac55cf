/*
 * Checks the readers and writers for the measurement source, the measurement confidence, two
 * budget enumeration writers and the whole prompt measurement record. Each parse goes through
 * parse_doc, so a value must fill the document, and errors are compared by message alone so the
 * tables do not depend on positions. A source reads as an object tagged by kind, with the tag at
 * any position, or as an array whose first element names the variant, and it is written with kind
 * first. Prompt measurements are checked by a seeded round trip, by their exact written and
 * canonical forms with the digest of the latter, and by a table of refusals.
 */
#include <gtest/gtest.h>

#include "context/formats/measurement.hpp"
#include "context_formats/helpers.hpp"

namespace measurement_source_test {
namespace {

using namespace tc::context;
using ctxtest::message_of;

// The reader is passed by name, so the result type is whatever parse_measurement_source returns.
auto parse_src(std::string_view t) { return ctxtest::parse_doc(t, parse_measurement_source); }
auto parse_conf(std::string_view t) { return ctxtest::parse_doc(t, parse_measurement_confidence); }

TEST(MeasurementSource, ReadsEveryVariantWithKindAnywhere) {
  struct Case {
    const char* text;
    MeasurementSource want;
  };
  // Unknown members such as extra are skipped, and heuristic drops its provider member instead of
  // refusing it.
  const Case cases[] = {
      {R"({"kind":"native","provider":"p"})", NativeMeasurement{"p"}},
      {R"({"provider":"p","kind":"native"})", NativeMeasurement{"p"}},
      {R"({"kind":"native","provider":"p","extra":[1,{}]})", NativeMeasurement{"p"}},
      {R"({"kind":"local_exact","tokenizer":"cl100k_base"})", LocalExactMeasurement{"cl100k_base"}},
      {R"({"kind":"heuristic","provider":"p"})", HeuristicMeasurement{}},
      {R"({"kind":"postflight"})", PostflightMeasurement{}},
      {R"({"kind":"host_provided"})", HostProvidedMeasurement{}},
      {R"(["native","p"])", NativeMeasurement{"p"}},
      {R"(["host_provided"])", HostProvidedMeasurement{}},
  };
  for (const Case& c : cases) {
    auto r = parse_src(c.text);
    // ASSERT stops at the first failing case, so later cases never dereference a failed result.
    ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(MeasurementSource, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  // An empty array lacks kind; an array naming a variant then checks the count of its remaining
  // elements, one for native and local_exact and none for heuristic; a bare string is refused as a
  // whole.
  const Case cases[] = {
      {R"({"kind":"local_exact"})", "missing field `tokenizer`"},
      {R"({"provider":"p"})", "missing field `kind`"},
      {R"({"kind":"native","kind":"native","provider":"p"})", "duplicate field `kind`"},
      {R"({"kind":"native","provider":"p","provider":"q"})", "duplicate field `provider`"},
      {R"({"kind":"Native","provider":"p"})",
       "unknown variant `Native`, expected one of `native`, `local_exact`, `postflight`, `heuristic`, `host_provided`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":"native","provider":5})", "invalid type: integer `5`, expected a string"},
      {R"([])", "missing field `kind`"},
      {R"(["native"])", "invalid length 0, expected struct variant MeasurementSource::Native with 1 element"},
      {R"(["local_exact"])", "invalid length 0, expected struct variant MeasurementSource::LocalExact with 1 element"},
      {R"(["heuristic","x"])", "invalid length 1, expected 0 elements in sequence"},
      {R"("native")", "invalid type: string \"native\", expected internally tagged enum MeasurementSource"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(parse_src(c.text)), c.message) << c.text;
}

TEST(MeasurementSource, WrittenWithKindFirst) {
  // Kind comes first on writing even though the reader takes it anywhere, and a unit variant
  // writes only kind.
  EXPECT_EQ(tc::json::to_compact(MeasurementSource{LocalExactMeasurement{"t"}}),
            R"({"kind":"local_exact","tokenizer":"t"})");
  EXPECT_EQ(tc::json::to_compact(MeasurementSource{HeuristicMeasurement{}}), R"({"kind":"heuristic"})");
}

// Confidence reads a bare lower-case name or a one-member object whose value is null; a number
// fails before any name is looked up, with the reader's generic message.
TEST(MeasurementConfidence, ReadsNamesAndUnitObjects) {
  EXPECT_EQ(*parse_conf(R"("high_confidence")"), MeasurementConfidence::HighConfidence);
  EXPECT_EQ(*parse_conf(R"({"exact":null})"), MeasurementConfidence::Exact);
  EXPECT_EQ(message_of(parse_conf(R"("Exact")")),
            "unknown variant `Exact`, expected one of `exact`, `high_confidence`, `low_confidence`");
  EXPECT_EQ(message_of(parse_conf(R"({"exact":1})")), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(message_of(parse_conf(R"({"exact":{}})")), "invalid type: map, expected unit");
  EXPECT_EQ(message_of(parse_conf("2")), "expected value");
}

// Each writer adds its own key inside an object the caller has opened: the first case shows the
// separating comma after an earlier member, the second shows none when it is the first member.
TEST(BudgetEnumerations, WritersSeparateFromEarlierMembers) {
  tc::json::CompactWriter w;
  w.begin_object();
  w.key("turn");
  w.u64(3);
  write_compaction_action_json(w, CompactionAction::ContextCollapse);
  w.end_object();
  EXPECT_EQ(w.take(), R"({"turn":3,"action":"context_collapse"})");
  tc::json::CompactWriter v;
  v.begin_object();
  write_overflow_kind_json(v, ContextOverflowKind::ProtectedTail);
  v.end_object();
  EXPECT_EQ(v.take(), R"({"overflow_kind":"protected_tail"})");
}

}  // namespace
}  // namespace measurement_source_test

#include "context/formats/digests.hpp"
#include "context_formats/fixtures.hpp"
#include "context_formats/generate.hpp"
#include "runtime/kernel/wire/record/canonical_json.hpp"

namespace measurement_source_test {
namespace {

using namespace tc::context;
using ctxtest::digest_of;
using ctxtest::message_of;

auto parse_meas(std::string_view t) { return ctxtest::parse_doc(t, parse_context_prompt_measurement); }

// Compact text in member order, the form the round trip compares byte for byte.
std::string meas_text(const ContextPromptMeasurement& m) {
  tc::json::CompactWriter w;
  write_context_prompt_measurement_json(w, m);
  return w.take();
}

TEST(ContextPromptMeasurement, GeneratedMeasurementsRoundTrip) {
  // Seed 108 fixes the 200 measurements; each must read back equal and rewrite to the same text,
  // covering every source variant and both u64 extremes.
  ctxtest::Gen gen(108);
  for (int i = 0; i < 200; ++i) {
    ContextPromptMeasurement m = gen.measurement();
    std::string text = meas_text(m);
    auto r = parse_meas(text);
    ASSERT_TRUE(r) << text << "\n" << r.error().to_string();
    EXPECT_EQ(*r, m);
    EXPECT_EQ(meas_text(*r), text);
  }
}

TEST(ContextPromptMeasurement, WrittenFormAndDigest) {
  // ctxtest::cd and digest_of are used as a digest value and its text for the same character.
  ContextPromptMeasurement m{ctxtest::cd('a'), 42, NativeMeasurement{"openai"}, MeasurementConfidence::HighConfidence};
  // The written form keeps member order with camelCase keys.
  EXPECT_EQ(meas_text(m), R"({"requestFingerprint":")" + digest_of('a') +
                              R"(","inputTokens":42,"source":{"kind":"native","provider":"openai"},)"
                              R"("confidence":"high_confidence"})");
  // The canonical form sorts keys at every level (confidence, inputTokens, requestFingerprint,
  // source), and the digest is the sha256 tag of exactly that text.
  std::string canonical = R"({"confidence":"high_confidence","inputTokens":42,"requestFingerprint":")" +
                          digest_of('a') + R"(","source":{"kind":"native","provider":"openai"}})";
  EXPECT_EQ(tc::wire::canonical_json_text(context_prompt_measurement_to_json(m)).value(), canonical);
  EXPECT_EQ(digest_context_prompt_measurement(m).value(), tc::wire::format_sha256_tag(canonical));
  // UINT64_MAX lies past the exact-integer range the canonical encoder allows, so digesting fails,
  // though the same value still reads, as the array case below shows.
  m.input_tokens = 18446744073709551615u;
  EXPECT_FALSE(digest_context_prompt_measurement(m));
}

TEST(ContextPromptMeasurement, ReadingRules) {
  const std::string fp = "\"" + digest_of('1') + "\"";
  // Builds an object with a chosen fingerprint key, token text and source, confidence always
  // exact.
  auto doc = [&](std::string_view fingerprint_key, std::string_view tokens, std::string_view source) {
    return "{\"" + std::string(fingerprint_key) + "\":" + fp + ",\"inputTokens\":" + std::string(tokens) +
           ",\"source\":" + std::string(source) + ",\"confidence\":\"exact\"}";
  };
  const std::string heuristic = R"({"kind":"heuristic"})";
  struct Case {
    std::string text;
    std::string message;
  };
  // Keys are camelCase only; tokens must be a non-negative integer without fraction or quotes; the
  // sha256 tag must be lower-case; the array form needs exactly four elements, and an extra one is
  // reported as trailing characters.
  const Case cases[] = {
      {doc("request_fingerprint", "1", heuristic),
       "unknown field `request_fingerprint`, expected one of `requestFingerprint`, `inputTokens`, `source`, "
       "`confidence`"},
      {doc("requestFingerprint", "1", R"({"kind":"local_exact"})"), "missing field `tokenizer`"},
      {doc("requestFingerprint", R"("12")", heuristic), "invalid type: string \"12\", expected u64"},
      {doc("requestFingerprint", "12.0", heuristic), "invalid type: floating point `12.0`, expected u64"},
      {doc("requestFingerprint", "-3", heuristic), "invalid value: integer `-3`, expected u64"},
      {R"({"requestFingerprint":"SHA256:)" + std::string(64, '1') + R"(","inputTokens":0,"source":)" + heuristic +
           R"(,"confidence":"exact"})",
       "invalid content digest: SHA256:" + std::string(64, '1')},
      {"[" + fp + ",1," + heuristic + "]", "invalid length 3, expected struct ContextPromptMeasurement with 4 elements"},
      {"[" + fp + ",1," + heuristic + ",\"exact\",0]", "trailing characters"},
      {"true", "invalid type: boolean `true`, expected struct ContextPromptMeasurement"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(parse_meas(c.text)), c.message) << c.text;

  // Upper-case hex digits read and are lower-cased, so 64 'B's equal the fixture text for 'b';
  // here confidence uses the one-member object form and kind follows provider.
  auto upper = parse_meas(R"({"requestFingerprint":"sha256:)" + std::string(64, 'B') +
                          R"(","inputTokens":0,"source":{"provider":"p","kind":"native"},"confidence":{"exact":null}})");
  ASSERT_TRUE(upper) << upper.error().to_string();
  EXPECT_EQ(upper->request_fingerprint.text(), digest_of('b'));
  EXPECT_EQ(upper->source, MeasurementSource{NativeMeasurement{"p"}});
  // The array form accepts the largest u64 token count.
  auto biggest = parse_meas("[" + fp + ",18446744073709551615," + heuristic + ",\"low_confidence\"]");
  ASSERT_TRUE(biggest);
  EXPECT_EQ(biggest->input_tokens, 18446744073709551615u);
}

}  // namespace
}  // namespace measurement_source_test
