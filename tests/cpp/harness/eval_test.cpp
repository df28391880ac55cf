/*
 * Tests pin the evaluator harness. They check the exact verdict schema text with and without the
 * skill property, and that Python's jsonschema accepts both. They check the system and user
 * messages built for the evaluator model, and the 32-bit float narrowing and printing used for
 * weights and scores. They check how parse_verdict reads a model's answer, from the top-level
 * members down to details and skill candidates. Expected texts are assembled from literal pieces,
 * so any change in the harness shows up as one exact-text mismatch. The last tests push
 * parse_verdict past the reader's nesting limit and through thousands of random answers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "harness/eval.hpp"
#include "json/reader.hpp"
#include "unicode/utf8.hpp"

namespace tc::harness::eval_test {
namespace {

// The verdict schema as hosts receive it, with the skill property.
constexpr std::string_view kSchemaWithSkill =
    R"({"properties":{"details":{"items":{"properties":{"criterion":{"type":"string"},"feedback":{"type":"string"},"passed":{"type":"boolean"},"score":{"maximum":1.0,"minimum":0.0,"type":"number"}},"required":["criterion","passed","score","feedback"],"type":"object"},"type":"array"},"feedback":{"description":"concise summary; on fail, what to fix next attempt","type":"string"},"overall_score":{"maximum":1.0,"minimum":0.0,"type":"number"},"passed":{"description":"true iff all [required] criteria pass","type":"boolean"},"skill":{"description":"optional reusable skill distilled from a passing run","properties":{"content":{"description":"markdown body, no frontmatter","type":"string"},"description":{"type":"string"},"name":{"description":"snake_case","type":"string"},"when_to_use":{"type":"string"}},"required":["name","description","content"],"type":"object"}},"required":["passed","overall_score","feedback"],"type":"object"})";

// Cuts from the comma before "skill" up to, but not including, the brace that closes "properties".
// The result is the same schema without the skill property, and every other byte is unchanged.
std::string schema_without_skill() {
  std::string s(kSchemaWithSkill);
  const std::size_t from = s.find(R"(,"skill":)");
  const std::size_t to = s.find(R"(},"required":["passed")");
  s.erase(from, to - from);
  return s;
}

TEST(VerdictSchema, PrintsTheExactTextForBothFlags) {
  // The literal's own length is pinned, so an accidental edit to kSchemaWithSkill fails here and
  // not only as a mismatch with the built schema.
  EXPECT_EQ(kSchemaWithSkill.size(), 927u);
  // Without an argument, verdict_output_schema gives the text that includes skill, the same as
  // passing true.
  EXPECT_EQ(verdict_output_schema(), kSchemaWithSkill);
  EXPECT_EQ(verdict_output_schema(true), kSchemaWithSkill);
  const std::string without = schema_without_skill();
  EXPECT_EQ(without.size(), 583u);
  EXPECT_EQ(verdict_output_schema(false), without);
  // The bounds are floats in the value tree, not integers.
  const json::Json schema = build_verdict_schema(false);
  const json::Json* score = schema.get("properties")->get("overall_score");
  EXPECT_TRUE(score->get("maximum")->is_f64());
  EXPECT_TRUE(score->get("minimum")->is_f64());
}

// Runs /usr/bin/python3 with `jsonschema` over both schema texts: the metaschema check of
// each, a verdict that must validate, and one that must not. Skipped where the package is
// not installed.
TEST(VerdictSchema, IsAValidJsonSchemaDocumentForTheJsonschemaPackage) {
  // A nonzero status means python3 is missing or the import failed. Both outputs are discarded, so
  // the only sign is the skip message.
  if (std::system("/usr/bin/python3 -c 'import jsonschema' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "/usr/bin/python3 has no `jsonschema` package; the metaschema check of the "
                    "verdict schema is skipped (install python3-jsonschema to run it)";
  // Paths are built by plain concatenation, relying on TempDir ending with a separator.
  const std::string dir = ::testing::TempDir();
  const std::string with_path = dir + "verdict_schema_skill.json";
  const std::string without_path = dir + "verdict_schema_plain.json";
  // Each temporary ofstream is flushed and closed at the end of its statement, so the files are
  // complete before the script reads them.
  std::ofstream(with_path) << verdict_output_schema(true);
  std::ofstream(without_path) << verdict_output_schema(false);
  // check_schema is the metaschema check. "good" carries a skill, and it must also validate
  // against the schema without skill, since neither text forbids extra properties. "bad" has
  // overall_score 1.5, above the maximum of 1.0, so both schemas must reject it.
  const std::string script =
      "import json, sys, jsonschema\n"
      "good = {'passed': True, 'overall_score': 0.85, 'feedback': 'ok',\n"
      "        'details': [{'criterion': 'a', 'passed': True, 'score': 1.0, 'feedback': ''}],\n"
      "        'skill': {'name': 'x', 'description': 'd', 'content': 'c'}}\n"
      "bad = {'passed': True, 'overall_score': 1.5, 'feedback': 'ok'}\n"
      "for path in sys.argv[1:]:\n"
      "    schema = json.load(open(path))\n"
      "    cls = jsonschema.validators.validator_for(schema)\n"
      "    cls.check_schema(schema)\n"
      "    cls(schema).validate(good)\n"
      "    assert not cls(schema).is_valid(bad), path\n"
      "print('ok')\n";
  const std::string script_path = dir + "verdict_schema_check.py";
  std::ofstream(script_path) << script;
  // Redirecting 2>&1 sends a Python traceback into the captured output, which the EXPECT below
  // prints on failure.
  const std::string cmd = "/usr/bin/python3 " + script_path + " " + with_path + " " + without_path + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) output += buf;
  // pclose gives the script's exit status, which is nonzero when any assertion or validation
  // raises.
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "ok\n");
}

// ---------------------------------------------------------------------------------------

constexpr std::string_view kSystemOpening =
    "You are an impartial evaluator. Assess whether the agent's output meets the goal and criteria.\n"
    "[required] criteria must ALL pass for overall passed=true.\n"
    "[optional] criteria contribute to overall_score but do not block passing.\n"
    "Respond with JSON only:\n";
// Pieces of the system text. Each one's length is asserted below, so an edit to either these
// pieces or the harness is caught.
constexpr std::string_view kSkeleton = R"({"passed":bool,"overall_score":0.0-1.0,"feedback":"concise summary","details":)";
constexpr std::string_view kDetails = R"([{"criterion":"...","passed":bool,"score":0.0-1.0,"feedback":"..."}])";
constexpr std::string_view kSkillLine = R"(If passed=true and the approach is reusable, add a "skill" field:)";
constexpr std::string_view kSkillObject =
    R"x({"name":"snake_case","description":"one sentence","when_to_use":"optional hint","content":"markdown body (no frontmatter)"})x";

// Builds messages for goal "g", output "out" and attempt 0, and returns only the second, user
// message.
std::string user_text(std::span<const EvalCriterion> criteria) {
  return build_eval_messages("g", criteria, "out", 0)[1].content;
}

TEST(EvalMessages, SystemTextWithAndWithoutTheSkillHint) {
  // The hint is a newline, the 65-character line, a newline and the 123-character object: 1 + 65 +
  // 1 + 123 = 190.
  ASSERT_EQ(kSkeleton.size(), 78u);
  ASSERT_EQ(kDetails.size(), 68u);
  ASSERT_EQ(kSkillLine.size(), 65u);
  ASSERT_EQ(kSkillObject.size(), 123u);
  const std::string hint = "\n" + std::string(kSkillLine) + "\n" + std::string(kSkillObject);
  ASSERT_EQ(hint.size(), 190u);
  const std::string base = std::string(kSystemOpening) + std::string(kSkeleton) + std::string(kDetails);

  auto with = build_eval_messages("g", {}, "out", 0, true);
  EXPECT_EQ(with[0].role, "system");
  EXPECT_EQ(with[1].role, "user");
  // The skill hint sits between the details example and the "}" that closes the skeleton object.
  EXPECT_EQ(with[0].content, base + hint + "}");
  auto without = build_eval_messages("g", {}, "out", 0, false);
  EXPECT_EQ(without[0].content, base + "}");
  // The skill flag changes only the system message; the user message stays the same.
  EXPECT_EQ(without[1].content, with[1].content);
  // The system text never depends on the criteria.
  const EvalCriterion c{"Tests pass", true, 0.5};
  // A different goal, criterion, output and attempt still leave the system text byte-equal.
  EXPECT_EQ(build_eval_messages("x", {&c, 1}, "y", 9, true)[0].content, with[0].content);
}

TEST(EvalMessages, UserTextLayout) {
  // With no criteria, a fixed fallback line takes the place of the list.
  EXPECT_EQ(user_text({}),
            "## Goal\ng\n\n## Criteria\nNo explicit criteria \u2014 use general quality judgement."
            "\n\n## Agent Output (attempt 0)\nout");
  const EvalCriterion two[] = {{"Tests pass", true, 1.0}, {"Style", false, 0.5}};
  // "[required]" runs straight into the name with no space. An optional criterion puts "
  // weight=0.5" between its tag and its name. The attempt prints in full, even at the 32-bit
  // maximum.
  EXPECT_EQ(build_eval_messages("Ship it", two, "done\n", 4294967295u)[1].content,
            "## Goal\nShip it\n\n## Criteria\n1. [required]Tests pass\n2. [optional] weight=0.5Style"
            "\n\n## Agent Output (attempt 4294967295)\ndone\n");
  // Criteria whose attributes all failed to read (plain dicts): every default.
  const EvalCriterion dicts[2] = {};
  // Value-initialized criteria render as "[required]" with no weight part and an empty name.
  EXPECT_EQ(user_text(dicts), "## Goal\ng\n\n## Criteria\n1. [required]\n2. [required]\n\n## Agent Output (attempt 0)\nout");
}

TEST(EvalMessages, WeightPartIsShownBeyondOneHundredthOfOne) {
  struct Case { double weight; std::string_view part; };
  // The weight is narrowed to a 32-bit float, and its part is shown only when it lies more than
  // 0.01 from 1. So 1.0099999 is hidden, but 1.02 shows as "1.0". One decimal is kept, rounding
  // half to even, so 0.25 gives 0.2 and 0.75 gives 0.8. NaN hides the part, and 1e300 shows as
  // inf.
  const Case cases[] = {
      {1.0, ""}, {1.005, ""}, {0.995, ""}, {1.0099999, ""},
      {1.02, " weight=1.0"}, {0.25, " weight=0.2"}, {0.75, " weight=0.8"},  // exact ties to even
      {0.35, " weight=0.3"},  // 0.3499999940... as a 32-bit float
      {0.05, " weight=0.1"}, {-2, " weight=-2.0"}, {-1.0, " weight=-1.0"}, {-0.04, " weight=-0.0"},
      {0.0, " weight=0.0"}, {12.0, " weight=12.0"},
      {std::numeric_limits<double>::quiet_NaN(), ""},
      {std::numeric_limits<double>::infinity(), " weight=inf"},
      {-std::numeric_limits<double>::infinity(), " weight=-inf"},
      {1e300, " weight=inf"},  // beyond the 32-bit range
      {3.4028234663852886e38, " weight=340282346638528859811704183484516925440.0"},
  };
  // Each case differs only in the weight part placed before the name "T".
  for (const auto& c : cases) {
    const EvalCriterion crit{"T", true, c.weight};
    EXPECT_EQ(user_text({&crit, 1}),
              "## Goal\ng\n\n## Criteria\n1. [required]" + std::string(c.part) + "T\n\n## Agent Output (attempt 0)\nout")
        << c.weight;
  }
}

// ---------------------------------------------------------------------------------------

TEST(Float32Text, ShortestDigitsWithPointOrExponent) {
  struct Case { float x; std::string_view text; };
  // The shortest digits that read back to the same float. Values printed without an exponent gain
  // ".0" when whole, as 1e15 does. From 1e16 up and below 0.0001, an exponent form with no "+" or
  // padding is used, as in 1e-5 and 1e16.
  const Case cases[] = {
      {1.0f, "1.0"}, {0.5f, "0.5"}, {0.85f, "0.85"}, {0.8f, "0.8"}, {-3.0f, "-3.0"},
      {0.0f, "0.0"}, {-0.0f, "-0.0"}, {7.0f, "7.0"}, {123456.7f, "123456.7"},
      {16777216.0f, "16777216.0"}, {1e15f, "1000000000000000.0"}, {0.0001f, "0.0001"},
      {0.00012f, "0.00012"}, {1e-5f, "1e-5"}, {1.5e16f, "1.5e16"}, {1e16f, "1e16"}, {-3e20f, "-3e20"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32_repr_text(c.x), c.text);
}

TEST(Float32Text, NarrowingRoundsToNearestAndOverflowsToInfinity) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Narrowing rounds to the nearest float, so 0.8 becomes 0.800000011920929 when widened back.
  EXPECT_EQ(narrow_to_f32(0.8), 0.8f);
  EXPECT_EQ(static_cast<double>(narrow_to_f32(0.8)), 0.800000011920929);
  // Between the largest float and the midpoint to 2^128, the result rounds down to the maximum. At
  // the midpoint, the tie goes to the even 2^128, which overflows to infinity.
  EXPECT_EQ(narrow_to_f32(0x1.fffffefffffffp127), kMax);  // above the largest float, below halfway
  EXPECT_EQ(narrow_to_f32(0x1.ffffffp127), kInf);         // halfway: ties to the even 2^128
  EXPECT_EQ(narrow_to_f32(-0x1.ffffffp127), -kInf);
  EXPECT_EQ(narrow_to_f32(1e300), kInf);
  // Values too small for a float underflow to zero.
  EXPECT_EQ(narrow_to_f32(1e-300), 0.0f);
  EXPECT_TRUE(std::isnan(narrow_to_f32(std::numeric_limits<double>::quiet_NaN())));
}

// ---------------------------------------------------------------------------------------

TEST(ParseVerdict, ReadsTheTopLevelMembers) {
  // A missing feedback gives the fixed "No feedback provided.". The score is held as a float, so
  // 0.85 widens to 0.8500000238418579, yet its repr prints the short "0.85".
  const Verdict v = parse_verdict(R"({"passed":true,"overall_score":0.85})");
  EXPECT_TRUE(v.passed);
  EXPECT_EQ(static_cast<double>(v.overall_score), 0.8500000238418579);
  EXPECT_EQ(v.feedback, "No feedback provided.");
  EXPECT_EQ(verdict_repr(v), "Verdict(passed=true, overall_score=0.85)");

  struct Case { std::string_view text; bool passed; double score; std::string_view feedback; };
  // Each member is read only if it has the right type: the string "true" and a string score are
  // ignored. A missing overall_score reads 1.0 when passed is true and 0.0 otherwise. Out-of-range
  // scores are kept as narrowed, so 2^64 - 1 becomes 2^64 and 1e300 becomes infinity. A later
  // duplicate key wins, and an object inside a fenced block with prose around it is still found.
  const Case cases[] = {
      {R"({"passed":true})", true, 1.0, "No feedback provided."},
      {R"({"passed":"true"})", false, 0.0, "No feedback provided."},
      {R"({"feedback":""})", false, 0.0, ""},
      {R"({"feedback":7,"overall_score":"0.9"})", false, 0.0, "No feedback provided."},
      {R"({"passed":false,"overall_score":0.8,"feedback":"fix x"})", false, 0.800000011920929, "fix x"},
      {R"({"overall_score":1.7})", false, 1.7000000476837158, "No feedback provided."},
      {R"({"overall_score":-3})", false, -3.0, "No feedback provided."},
      {R"({"overall_score":18446744073709551615})", false, 18446744073709551616.0, "No feedback provided."},
      {R"({"overall_score":1e300})", false, std::numeric_limits<double>::infinity(), "No feedback provided."},
      {R"({"passed":false,"passed":true})", true, 1.0, "No feedback provided."},  // the later key wins
      {"Here is my verdict:\n```json\n{\"passed\": true, \"feedback\": \"good\"}\n```\nThanks.", true, 1.0, "good"},
  };
  for (const auto& c : cases) {
    const Verdict r = parse_verdict(c.text);
    EXPECT_EQ(r.passed, c.passed) << c.text;
    EXPECT_EQ(static_cast<double>(r.overall_score), c.score) << c.text;
    EXPECT_EQ(r.feedback, c.feedback) << c.text;
  }
}

TEST(ParseVerdict, AnswersWithoutAUsableObjectGiveTheDefaultVerdict) {
  // If there is no object, a bare array, an unbalanced object, two separate objects, or a
  // malformed literal, the result is the default. So is any object holding a lone surrogate,
  // invalid UTF-8 or a number beyond double range: the whole verdict is dropped, not just the bad
  // member.
  const std::string_view texts[] = {
      "", "no braces at all", "[1,2]", "} {", "{}", " { } ", "{\"passed\":true",
      R"({"passed":true} and also {"passed":false})", "null", "\"{\"", R"({"passed":tru})",
      "{\"feedback\":\"\\ud800\"}",  // a lone surrogate escape
      "{\"feedback\":\"\xff\"}",     // not UTF-8: verdict texts are always valid UTF-8
      "{\"passed\":true,\"x\":1e400}",
  };
  for (std::string_view t : texts) {
    const Verdict v = parse_verdict(t);
    EXPECT_EQ(v, Verdict{}) << t;
    EXPECT_EQ(verdict_repr(v), "Verdict(passed=false, overall_score=0.0)");
  }
  // The default Verdict compared against above.
  const Verdict d;
  EXPECT_FALSE(d.passed);
  EXPECT_EQ(d.overall_score, 0.0f);
  EXPECT_EQ(d.feedback, "No feedback provided.");
  EXPECT_TRUE(d.details.empty());
  EXPECT_FALSE(d.skill_candidate);
}

TEST(ParseVerdict, DetailsSkipEntriesWithoutAStringCriterion) {
  // Only objects with a string criterion become results. Numbers, strings, arrays, empty objects
  // and numeric criteria are skipped without ending the list.
  const Verdict v = parse_verdict(
      R"({"passed":true,"details":[1,{"criterion":"a"},"s",[{"criterion":"z"}],{},{"criterion":5},)"
      R"({"passed":true},{"criterion":"b","passed":true},)"
      R"({"criterion":"c","passed":"yes","score":7,"feedback":3,"extra":null},)"
      R"({"criterion":"","passed":false,"score":0.8,"feedback":"meh"},)"
      R"({"criterion":"e","passed":true,"score":-3})"
      R"(]})");
  // In a kept entry, a wrongly typed passed or feedback falls back to false or "". A numeric score
  // is kept even out of range, as 7 and -3 are. A missing score is 1.0 when passed is true ("b")
  // and 0.0 otherwise ("a"). An empty criterion string still counts.
  const std::vector<CriterionResult> expected = {
      {"a", false, 0.0f, ""},
      {"b", true, 1.0f, ""},
      {"c", false, 7.0f, ""},
      {"", false, 0.8f, "meh"},
      {"e", true, -3.0f, ""},
  };
  EXPECT_EQ(v.details, expected);
  EXPECT_EQ(static_cast<double>(v.details[3].score), 0.800000011920929);
  // details must be an array; a lone object yields no results.
  EXPECT_TRUE(parse_verdict(R"({"passed":true,"details":{"criterion":"a"}})").details.empty());
}

TEST(ParseVerdict, NextCriterionResultWalksTheCursorToTheEnd) {
  const json::Json arr = json::parse_value_text(R"([null,{"criterion":"x","score":0.5},2,{"criterion":"y"},[]])").value();
  // The cursor holds the part of the array not yet consumed. Each call consumes elements up to and
  // including the next usable one.
  CriterionCursor cursor{arr.as_array()};
  auto first = next_criterion_result(cursor);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (CriterionResult{"x", false, 0.5f, ""}));
  // After "x", the rest holds the three elements that follow: 2, the "y" object and the empty
  // array.
  EXPECT_EQ(cursor.rest.size(), 3u);
  auto second = next_criterion_result(cursor);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->criterion, "y");
  // The third call consumes the trailing array and finds nothing. From then on the cursor is empty
  // and every call returns nothing.
  EXPECT_FALSE(next_criterion_result(cursor));  // skips the trailing array, then ends
  EXPECT_TRUE(cursor.rest.empty());
  EXPECT_FALSE(next_criterion_result(cursor));
}

TEST(ParseVerdict, SkillCandidateNeedsANameDescriptionAndContent) {
  struct Case { std::string_view skill; std::optional<SkillCandidate> expected; };
  // A skill needs a non-empty name plus string description and content, which may be empty.
  // when_to_use is kept only as a non-empty string, and unknown keys are ignored.
  const Case cases[] = {
      {R"({"name":"n","description":"d","content":"c"})", SkillCandidate{"n", "d", std::nullopt, "c"}},
      {R"({"name":"n","description":"","content":"","when_to_use":"w","x":1})", SkillCandidate{"n", "", "w", ""}},
      {R"({"name":"n","description":"d","content":"c","when_to_use":""})", SkillCandidate{"n", "d", std::nullopt, "c"}},
      {R"({"name":"n","description":"d","content":"c","when_to_use":5})", SkillCandidate{"n", "d", std::nullopt, "c"}},
      {R"({"name":"","description":"d","content":"c"})", std::nullopt},
      {R"({"name":"n","content":"c"})", std::nullopt},
      {R"({"name":"n","description":"d","content":null})", std::nullopt},
      {R"({"name":7,"description":"d","content":"c"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"("skill")", std::nullopt},
  };
  for (const auto& c : cases) {
    const Verdict v = parse_verdict(R"({"passed":true,"feedback":"f","skill":)" + std::string(c.skill) + "}");
    EXPECT_EQ(v.skill_candidate, c.expected) << c.skill;
    // A rejected skill drops only the candidate; passed and feedback are still read.
    EXPECT_TRUE(v.passed) << c.skill;  // the rest of the verdict stands
    EXPECT_EQ(v.feedback, "f") << c.skill;
  }
}

TEST(ParseVerdict, Representations) {
  // The repr escapes quotes, backslashes, newlines and tabs. Non-ASCII characters and apostrophes
  // pass through unchanged.
  EXPECT_EQ(criterion_result_repr({"say \"hi\"\\\n", true, 1.0f, ""}), R"(CriterionResult(criterion="say \"hi\"\\\n", passed=true))");
  EXPECT_EQ(criterion_result_repr({"caf\u00e9 it's", false, 0.0f, ""}), "CriterionResult(criterion=\"caf\u00e9 it's\", passed=false)");
  EXPECT_EQ(skill_candidate_repr({"tab\there", "", std::nullopt, ""}), R"(SkillCandidate(name="tab\there"))");
  Verdict v;
  v.passed = true;
  // The score in a repr uses the same float text as f32_repr_text, hence "1e-5".
  v.overall_score = narrow_to_f32(1e-5);
  EXPECT_EQ(verdict_repr(v), "Verdict(passed=true, overall_score=1e-5)");
}

// ---------------------------------------------------------------------------------------

std::string nested(std::size_t levels, std::string_view core) {
  // Wraps core in the given number of array brackets, for example nested(2, "1") gives "[[1]]".
  std::string s(levels, '[');
  s += core;
  s.append(levels, ']');
  return s;
}

TEST(ParseVerdict, NestingBeyondTheReadersLimitGivesTheDefaultVerdict) {
  // The top-level object takes one level; 127 arrays inside it make 128 open containers.
  const std::string inside = R"({"passed":true,"x":)" + nested(127, "1") + "}";
  EXPECT_TRUE(parse_verdict(inside).passed);
  const std::string beyond = R"({"passed":true,"x":)" + nested(128, "1") + "}";
  EXPECT_EQ(parse_verdict(beyond), Verdict{});
  // Details deep inside the limit are still read.
  const std::string deep_details = R"({"details":[)" + nested(120, "0") + R"(,{"criterion":"k"}]})";
  ASSERT_EQ(parse_verdict(deep_details).details.size(), 1u);
  // Up to a million levels of braces, bare arrays and keyed objects must all end in the default
  // verdict once past the limit.
  for (std::size_t n : {1000u, 100000u, 1000000u}) {
    EXPECT_EQ(parse_verdict(std::string(n, '{') + std::string(n, '}')), Verdict{}) << n;
    EXPECT_EQ(parse_verdict("{\"a\":" + nested(n, "") + "}"), Verdict{}) << n;
    std::string objects;
    for (std::size_t i = 0; i < n; ++i) objects += R"({"a":)";
    objects += "1";
    objects.append(n, '}');
    EXPECT_EQ(parse_verdict(objects), Verdict{}) << n;
  }
}

// Random text, random verdict-shaped documents and their mutations: parse_verdict always
// returns, and what it returns keeps the record's own guarantees.
TEST(ParseVerdict, RandomAnswersNeverBreakIt) {
  // A fixed seed makes every round reproducible, so a failing text can be found again.
  std::mt19937_64 rng(0x7e57ab1e);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::string_view pieces[] = {
      "{", "}", "[", "]", ",", ":", "\"", "\\", " ", "\n", "true", "false", "null", "0", "-1", "1e5",
      "0.85", "1e400", "\"passed\"", "\"overall_score\"", "\"feedback\"", "\"details\"", "\"skill\"",
      "\"criterion\"", "\"score\"", "\"name\"", "\"description\"", "\"content\"", "\"when_to_use\"",
      "\"\"", "\"x\"", "\\u0000", "\\ud83d\\ude00", "\xc3\xa9", "\xff", "```json", "\t",
  };
  const char* strings[] = {R"("")", R"("a")", R"("q\"uote")", R"("\u00e9\n")", R"("{")", R"("}")", R"("\ud83d\ude00")"};
  auto text_value = [&] { return std::string(strings[pick(std::size(strings))]); };
  auto number_value = [&] {
    // Half the numbers are random 64-bit integers shifted right to spread their magnitudes. The
    // rest are k × 2^e for k in [-1000, 1000] and e in [-20, 19], printed with std::to_string's
    // six fixed decimals.
    if (pick(2)) return std::to_string(static_cast<std::int64_t>(rng()) >> pick(64));
    return std::to_string(std::ldexp(static_cast<double>(pick(2001)) - 1000.0, static_cast<int>(pick(40)) - 20));
  };
  // Any JSON value, nesting up to a few levels.
  std::function<std::string(int)> any = [&](int depth) -> std::string {
    // Past depth 4, only the scalar cases 0 to 4 are drawn, which keeps generated documents
    // shallow.
    switch (depth > 4 ? pick(5) : pick(7)) {
      case 0: return pick(2) ? "true" : "false";
      case 1: return "null";
      case 2: return number_value();
      case 3: case 4: return text_value();
      case 5: {
        std::string o = "{";
        for (std::size_t i = 0, n = pick(4); i < n; ++i) o += (i ? "," : "") + text_value() + ":" + any(depth + 1);
        return o + "}";
      }
      default: {
        std::string a = "[";
        for (std::size_t i = 0, n = pick(4); i < n; ++i) a += (i ? "," : "") + any(depth + 1);
        return a + "]";
      }
    }
  };
  // An object whose members are drawn from `keys`, each holding a value of the type a
  // verdict expects there most of the time and any value otherwise.
  using Member = std::pair<const char*, std::function<std::string()>>;
  auto object = [&](std::span<const Member> members) {
    std::string o = "{";
    for (const auto& [key, typed] : members) {
      // Each member is left out one time in three. Otherwise it gets a value of the expected type
      // three times in four, and any value the rest of the time.
      if (pick(3) == 0) continue;
      if (o.size() > 1) o += ",";
      o += "\"" + std::string(key) + "\":" + (pick(4) ? typed() : any(1));
    }
    return o + "}";
  };
  auto boolean = [&] { return std::string(pick(2) ? "true" : "false"); };
  const Member entry_members[] = {{"criterion", text_value}, {"passed", boolean}, {"score", number_value},
                                  {"feedback", text_value}};
  const Member skill_members[] = {{"name", text_value}, {"description", text_value},
                                  {"when_to_use", text_value}, {"content", text_value}};
  auto details = [&] {
    std::string a = "[";
    // Each details entry is entry-shaped three times in four, and any value otherwise.
    for (std::size_t i = 0, n = pick(5); i < n; ++i) a += (i ? "," : "") + (pick(4) ? object(entry_members) : any(1));
    return a + "]";
  };
  const Member verdict_members[] = {{"passed", boolean}, {"overall_score", number_value}, {"feedback", text_value},
                                    {"details", details}, {"skill", [&] { return object(skill_members); }}};

  // Every text of a verdict is valid UTF-8, so the binding can hand it to Python as it is.
  auto check = [](const Verdict& v) {
    EXPECT_TRUE(unicode::valid_utf8(v.feedback));
    for (const auto& r : v.details) EXPECT_TRUE(unicode::valid_utf8(r.criterion) && unicode::valid_utf8(r.feedback));
    if (v.skill_candidate) {
      const SkillCandidate& s = *v.skill_candidate;
      EXPECT_TRUE(unicode::valid_utf8(s.name) && unicode::valid_utf8(s.description) && unicode::valid_utf8(s.content) &&
                  unicode::valid_utf8(s.when_to_use.value_or("")));
      // A candidate must never have an empty name or an empty when_to_use, matching the skill
      // rules tested above.
      EXPECT_FALSE(s.name.empty());
      EXPECT_NE(s.when_to_use, std::optional<std::string>(""));
    }
  };
  int readable = 0, with_details = 0, with_skill = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // Rounds cycle through four kinds of text: token soup, random bytes, verdict-shaped objects,
    // and the same objects mutated.
    switch (round % 4) {
      case 0:
        for (std::size_t i = 0, n = pick(40); i < n; ++i) text += pieces[pick(std::size(pieces))];
        break;
      case 1:
        for (std::size_t i = 0, n = pick(200); i < n; ++i) text += static_cast<char>(rng());
        break;
      default: {
        text = object(verdict_members);
        // Half the objects are wrapped in a fenced block with prose, to exercise finding the
        // object inside text.
        if (pick(2)) text = "Verdict:\n```json\n" + text + "\n```";
        if (round % 4 == 3) {  // mutated
          for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) {
            // text is never empty here, since object always yields at least "{}". An erase that
            // runs past the end is clipped by std::string.
            const std::size_t at = pick(text.size());
            if (pick(2)) text.erase(at, 1 + pick(3));
            else text.insert(at, pieces[pick(std::size(pieces))]);
          }
        }
      }
    }
    const Verdict v = parse_verdict(text);
    check(v);
    // Any verdict that differs from the default counts as readable.
    readable += v != Verdict{};
    with_details += !v.details.empty();
    with_skill += v.skill_candidate.has_value();
  }
  // The generator does reach verdicts that read, with details and skills.
  EXPECT_GT(readable, 500);
  // These floors show the generator really reaches the details and skill branches, not only the
  // default verdict.
  EXPECT_GT(with_details, 100);
  EXPECT_GT(with_skill, 50);
}

}  // namespace
}  // namespace tc::harness::eval_test
