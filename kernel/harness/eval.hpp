// The evaluation harness: the messages a host sends to an impartial evaluator model, the
// JSON Schema of the evaluator's verdict, and the reading of the verdict the model answers.
//
// Everything here is a pure function of its arguments. The Python module's
// `build_eval_messages`, `parse_verdict` and `verdict_output_schema`, and its result classes
// `PyCriterionResult`, `SkillCandidate` and `Verdict`, are thin conversions over these.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace tc::harness {

// ---------------------------------------------------------------------------------------
// Texts the module registers for the harness (text signatures and docstrings).

inline constexpr std::string_view kBuildEvalMessagesSignature =
    "(goal, criteria, result, attempt, extract_skill_on_pass=True)";
inline constexpr std::string_view kBuildEvalMessagesDoc =
    "Build the impartial-evaluator messages for one attempt. Call the evaluator LLM with these, then\n"
    "feed the text to `parse_verdict`. (0.5.0 fold of the former `EvalPipeline` class, OS-axis #6.)";
inline constexpr std::string_view kParseVerdictSignature = "(content)";
inline constexpr std::string_view kParseVerdictDoc =
    "Parse the evaluator LLM's JSON response into a structured `Verdict`.";
inline constexpr std::string_view kVerdictOutputSchemaSignature = "(extract_skill_on_pass=True)";
inline constexpr std::string_view kVerdictOutputSchemaDoc =
    "JSON Schema (as a JSON string) for the verdict an eval node must produce \u2014 used as the\n"
    "`output_schema` of the eval node in the `gen_eval` workflow template.";
// `Verdict` is the only one of the three result classes with a docstring; none has a
// text signature or a constructor.
inline constexpr std::string_view kVerdictClassDoc =
    "The structured verdict from [`parse_verdict`]: `passed`, `overall_score`, `feedback`, per-criterion\n"
    "`details`, and an optional `skill_candidate` distilled from a passing run.";

// ---------------------------------------------------------------------------------------
// Scores and weights are 32-bit floats.

// Rounds a binary64 to the nearest binary32 (ties to even), overflowing to an infinity the
// way the hardware conversion does, without the undefined cast of an out-of-range value.
float narrow_to_f32(double x);

// The shortest decimal that reads back as the same binary32, always with a digit after
// the point ("1.0", "0.85"); exponent form for a nonzero magnitude below 1e-4 or from 1e16
// on ("1e-5", "1.5e16"); "NaN", "inf", "-inf".
std::string f32_repr_text(float x);

// ---------------------------------------------------------------------------------------
// The verdict schema.

// The JSON Schema of the evaluator's verdict as a value tree (keys in ascending byte
// order); the "skill" property only when `extract_skill_on_pass`.
json::Json build_verdict_schema(bool extract_skill_on_pass);

// The schema as compact JSON text (927 characters with the skill property, 583 without).
std::string verdict_output_schema(bool extract_skill_on_pass = true);

// ---------------------------------------------------------------------------------------
// The verdict records.

// One judged criterion (the Python class `PyCriterionResult`).
struct CriterionResult {
  std::string criterion;
  bool passed = false;
  float score = 0.0f;
  std::string feedback;
  friend bool operator==(const CriterionResult&, const CriterionResult&) = default;
};

// A reusable skill distilled from a passing run: `name` is never empty and `when_to_use`,
// when present, is not empty either.
struct SkillCandidate {
  std::string name;
  std::string description;
  std::optional<std::string> when_to_use;
  std::string content;
  friend bool operator==(const SkillCandidate&, const SkillCandidate&) = default;
};

inline constexpr std::string_view kNoFeedback = "No feedback provided.";

// The whole answer. A default-constructed Verdict is the default verdict that an answer
// without a usable JSON object reads as.
struct Verdict {
  bool passed = false;
  float overall_score = 0.0f;
  std::string feedback = std::string(kNoFeedback);
  std::vector<CriterionResult> details;
  std::optional<SkillCandidate> skill_candidate;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// The representations: "CriterionResult(criterion=\"a\", passed=true)",
// "SkillCandidate(name=\"x\")", "Verdict(passed=true, overall_score=0.85)".
std::string criterion_result_repr(const CriterionResult& r);
std::string skill_candidate_repr(const SkillCandidate& s);
std::string verdict_repr(const Verdict& v);

// ---------------------------------------------------------------------------------------
// Reading a verdict.

// A cursor over the elements of a verdict's "details" array (a value tree).
struct CriterionCursor {
  std::span<const json::Json> rest;
};

// The next criterion result, skipping elements that are not objects with a string
// "criterion"; nothing once the elements are used up. Cannot fail.
std::optional<CriterionResult> next_criterion_result(CriterionCursor& cursor);

// Reads an evaluator's answer text. Never fails: an answer without a usable JSON object
// (no JSON, broken or too deeply nested JSON, a non-object, an empty object) gives the
// default verdict.
Verdict parse_verdict(std::string_view content);

// ---------------------------------------------------------------------------------------
// The evaluator messages.

// One criterion as the host's object gave it. The binding reads the attributes `text` (a
// str), then `required` (a real bool only), then `weight` (the interpreter's float
// conversion) and fills in each member that read and converted; a missing attribute, one
// that raises or one of the wrong type leaves the member's default.
struct EvalCriterion {
  std::string text;
  bool required = true;
  double weight = 1.0;  // narrowed to 32 bits when the criteria text is built
};

// One message for the evaluator: a role word ("system" or "user") and its text content.
struct EvalMessage {
  std::string_view role;
  std::string content;
};

// The system message (instructions and the expected JSON answer) and the user message
// (goal, criteria, the agent's output for one attempt), in that order.
std::array<EvalMessage, 2> build_eval_messages(std::string_view goal,
                                               std::span<const EvalCriterion> criteria,
                                               std::string_view result, std::uint32_t attempt,
                                               bool extract_skill_on_pass = true);

}  // namespace tc::harness
