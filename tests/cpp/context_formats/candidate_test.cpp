/*
 * Tests the context candidate's JSON text through both reader families. Written candidates, one
 * fixed and the rest generated, must read back equal and write back to the same text. The compact
 * layout is pinned, and cache_prefix may be absent or null. A table of malformed members checks
 * that both families refuse them with identical messages. The positional array form is checked at,
 * below and above thirteen elements. candidate_with edits one member of the sample candidate's
 * text, so each case differs from a valid document in one place.
 */
#include <gtest/gtest.h>

#include "context/formats/candidate.hpp"
#include "context_formats/fixtures.hpp"
#include "context_formats/generate.hpp"
#include "context_formats/helpers.hpp"

namespace candidate_test {
namespace {

using namespace tc::context;
using ctxtest::candidate_text;
using ctxtest::digest_of;
using ctxtest::message_of;

auto parse_cand(std::string_view t) { return ctxtest::parse_doc(t, parse_context_candidate); }
auto read_cand(std::string_view t) { return ctxtest::read_doc(t, read_context_candidate); }

// The written candidate with the member `name` replaced by `value` (removed when empty).
std::string candidate_with(const std::string& name, const std::string& value) {
  // The written text is parsed as content and copied member by member into a new object, so an
  // edited member keeps its position.
  auto doc = tc::json::parse_content_text(candidate_text(ctxtest::sample_candidate())).value();
  tc::json::Json out = tc::json::Json::object();
  bool found = false;
  for (auto& m : doc.as_object()) {
    if (m.key == name) {
      found = true;
      // An empty value drops the member instead of replacing it.
      if (value.empty()) continue;
      out.push_member(m.key, tc::json::parse_content_text(value).value());
    } else {
      out.push_member(m.key, m.value);
    }
  }
  // A name the candidate lacks is appended at the end; the unknown-field case uses this.
  if (!found) out.push_member(name, tc::json::parse_content_text(value).value());
  return tc::json::to_compact_json(out);
}

TEST(ContextCandidate, WrittenTextReadsBackThroughBothFamilies) {
  // Seed 16 fixes the generated candidates; iteration 0 uses the hand-built sample, and the other
  // 199 are generated.
  ctxtest::Gen gen(16);
  for (int i = 0; i < 200; ++i) {
    ContextCandidate c = i == 0 ? ctxtest::sample_candidate() : gen.candidate();
    std::string text = candidate_text(c);
    auto a = parse_cand(text);
    ASSERT_TRUE(a) << text << "\n" << a.error().to_string();
    EXPECT_EQ(*a, c);
    auto b = read_cand(text);
    ASSERT_TRUE(b) << text << "\n" << b.error().to_string();
    EXPECT_EQ(*b, c);
    EXPECT_EQ(candidate_text(*a), text);
    // The value form reads back to the same candidate too.
    auto v = tc::json::read_value<ContextCandidate>(context_candidate_to_json(c));
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(*v, c);
  }
}

TEST(ContextCandidate, CompactTextLayout) {
  ContextCandidate c = ctxtest::sample_candidate();
  // Clearing cache_prefix, selections and signals makes their written forms (null and []) easy to
  // find in the text.
  c.cache_prefix.reset();
  c.selections.clear();
  c.state.signals.clear();
  // 18446744073709551615 is the largest 64-bit unsigned value; it must be written as that exact
  // integer.
  c.input_sequence = 18446744073709551615u;
  tc::json::CompactWriter w;
  w.begin_object();
  w.key("kind");
  w.string("call_provider");
  write_context_candidate_json(w, c);
  w.end_object();
  std::string text = w.take();
  // rfind from position 0 matches only at the start, so this checks the text begins with kind,
  // then the candidate under context_candidate, with schema, operation_id, step_id, input_sequence
  // and the nested state in that order.
  EXPECT_EQ(text.rfind(R"({"kind":"call_provider","context_candidate":{"schema":"context/v1","operation_id":"op",)"
                       R"("step_id":"op:step:3","input_sequence":18446744073709551615,"state":{"schema":"context/v1",)"
                       R"("generation":7,"system":[{"entry_id":"sys:0","content_digest":")",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(R"("signals":[],"digest")"), std::string::npos);
  EXPECT_NE(text.find(R"("selections":[],"input_budget_tokens":1000,"projected_tokens":250,)"
                      R"("pressure_ppm":250000,"cache_prefix":null}})"),
            std::string::npos)
      << text;
  // cache_prefix_to_json writes digest, then entries.
  EXPECT_EQ(tc::json::to_compact_json(cache_prefix_to_json({ctxtest::cd('b'), 2})),
            R"({"digest":")" + digest_of('b') + R"(","entries":2})");
}

TEST(ContextCandidate, CachePrefixAbsentOrNull) {
  ContextCandidate want = ctxtest::sample_candidate();
  want.cache_prefix.reset();
  // An absent member and an explicit null both read as no cache prefix.
  for (const std::string& text : {candidate_with("cache_prefix", ""), candidate_with("cache_prefix", "null")}) {
    auto a = parse_cand(text);
    ASSERT_TRUE(a) << a.error().to_string();
    EXPECT_EQ(*a, want);
    auto b = read_cand(text);
    ASSERT_TRUE(b) << b.error().to_string();
    EXPECT_EQ(*b, want);
  }
  // null first, then another cache_prefix member later.
  std::string dup = candidate_with("cache_prefix", "");
  // Inserting after the opening brace and before the closing brace puts a null cache_prefix at
  // each end; a repeated null still counts as a duplicate.
  dup.insert(1, R"("cache_prefix":null,)");
  dup.insert(dup.size() - 1, R"(,"cache_prefix":null)");
  EXPECT_EQ(message_of(parse_cand(dup)), "duplicate field `cache_prefix`");
  EXPECT_EQ(message_of(read_cand(dup)), "duplicate field `cache_prefix`");
}

TEST(ContextCandidate, RefusalsOfBothFamilies) {
  // Upper-case hex is accepted and stored in lower case, as the comparison with digest_of('f')
  // shows.
  std::string upper = "\"sha256:" + std::string(64, 'F') + "\"";
  auto lowered = parse_cand(candidate_with("policy_digest", upper));
  ASSERT_TRUE(lowered);
  EXPECT_EQ(lowered->policy_digest.text(), digest_of('f'));

  // Removes step_id and then selections; only step_id is reported, and it comes first in the field
  // order listed by the unknown-field message.
  std::string missing_two = candidate_with("step_id", "");
  missing_two = tc::json::to_compact_json([&] {
    auto d = tc::json::parse_content_text(missing_two).value();
    tc::json::Json out = tc::json::Json::object();
    for (auto& m : d.as_object())
      if (m.key != "selections") out.push_member(m.key, m.value);
    return out;
  }());
  struct Case {
    std::string text;
    std::string message;
  };
  // 4294967296 is one past the u32 maximum of 4294967295; an empty array for state is read as a
  // positional ContextState and fails on length, and a selection array is read as id, action,
  // reason.
  const Case cases[] = {
      {missing_two, "missing field `step_id`"},
      {candidate_with("extra", "1"),
       "unknown field `extra`, expected one of `schema`, `operation_id`, `step_id`, `input_sequence`, `state`, "
       "`runtime_inputs`, `policy_digest`, `rendered_snapshot`, `selections`, `input_budget_tokens`, "
       "`projected_tokens`, `pressure_ppm`, `cache_prefix`"},
      {candidate_with("input_sequence", R"("3")"), "invalid type: string \"3\", expected u64"},
      {candidate_with("pressure_ppm", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {candidate_with("pressure_ppm", "-1"), "invalid value: integer `-1`, expected u32"},
      {candidate_with("projected_tokens", "1.5"), "invalid type: floating point `1.5`, expected u32"},
      {candidate_with("runtime_inputs", R"("SHA256:)" + std::string(64, '0') + "\""),
       "invalid content digest: SHA256:" + std::string(64, '0')},
      {candidate_with("rendered_snapshot", "\"" + digest_of('0') + "00\""),
       "invalid content digest: " + digest_of('0') + "00"},
      {candidate_with("schema", "null"), "invalid type: null, expected a string"},
      {candidate_with("state", "[]"), "invalid length 0, expected struct ContextState with 9 elements"},
      {candidate_with("selections", R"([["a","drop","r"]])"),
       "unknown variant `drop`, expected one of `include`, `excerpt`, `collapse`, `page_out`, `omit`"},
      {candidate_with("cache_prefix", R"({"digest":")" + digest_of('1') + R"(","entries":1,"x":0})"),
       "unknown field `x`, expected `digest` or `entries`"},
      {candidate_with("cache_prefix", R"({"entries":1})"), "missing field `digest`"},
      {candidate_with("cache_prefix", R"([")" + digest_of('1') + R"("])"),
       "invalid length 1, expected struct CachePrefixBoundary with 2 elements"},
      {candidate_with("cache_prefix", "7"), "invalid type: integer `7`, expected struct CachePrefixBoundary"},
      {"null", "invalid type: null, expected struct ContextCandidate"},
  };
  // Both families must give the same text for every case.
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(parse_cand(c.text)), c.message) << c.text;
    EXPECT_EQ(message_of(read_cand(c.text)), c.message) << c.text;
  }
  // Content that only the engine judges: another schema, an oversized pressure.
  EXPECT_TRUE(parse_cand(candidate_with("pressure_ppm", "2000000")));
  EXPECT_TRUE(read_cand(candidate_with("schema", R"("")")));
}

TEST(ContextCandidate, PositionalForm) {
  ContextCandidate c = ctxtest::sample_candidate();
  c.cache_prefix.reset();
  // cache_prefix is reset, so the last of the thirteen values is null; the values are pushed in
  // member order.
  auto obj = tc::json::parse_content_text(candidate_text(c)).value();
  tc::json::Json arr = tc::json::Json::array();
  for (auto& m : obj.as_object()) arr.push(m.value);
  std::string thirteen = tc::json::to_compact_json(arr);
  auto a = parse_cand(thirteen);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(*a, c);
  auto b = read_cand(thirteen);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, c);

  // Dropping that final null leaves twelve elements, which both families refuse with the same
  // length message, even though an object may omit cache_prefix.
  tc::json::Json twelve = arr;
  twelve.as_array().pop_back();
  const std::string short_msg = "invalid length 12, expected struct ContextCandidate with 13 elements";
  EXPECT_EQ(message_of(parse_cand(tc::json::to_compact_json(twelve))), short_msg);
  EXPECT_EQ(message_of(read_cand(tc::json::to_compact_json(twelve))), short_msg);

  // With a fourteenth element the families differ: parse reports trailing characters, read reports
  // the length.
  tc::json::Json fourteen = arr;
  fourteen.push(tc::json::Json());
  EXPECT_EQ(message_of(parse_cand(tc::json::to_compact_json(fourteen))), "trailing characters");
  EXPECT_EQ(message_of(read_cand(tc::json::to_compact_json(fourteen))),
            "invalid length 14, expected 13 elements in sequence");
}

}  // namespace
}  // namespace candidate_test
