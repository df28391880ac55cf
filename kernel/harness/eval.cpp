/*
 * Builds the two chat messages sent to an evaluator model and the JSON Schema its verdict must
 * follow, then reads the model's answer back into a Verdict. build_eval_messages joins fixed
 * instruction texts with the goal, a numbered criteria list and the agent's output.
 * build_verdict_schema assembles a Json tree through small helpers, and verdict_output_schema
 * prints that tree compactly. parse_verdict cuts the outermost brace span out of the answer and
 * parses it. It reads each field through lenient accessors that fall back to defaults, and walks
 * the details array with a CriterionCursor.
 */
#include "harness/eval.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tc::harness {

using json::Json;

namespace {

using Members = std::initializer_list<std::pair<std::string_view, Json>>;

// An object in value discipline: `set` keeps the keys in ascending byte order, which is
// the order the schema is printed in.
Json object(Members members) {
  Json o = Json::object();
  for (const auto& [key, value] : members) o.set(std::string(key), value);
  return o;
}

// An array of string values in the given order, used for the schema's "required" lists.
Json strings(std::initializer_list<std::string_view> items) {
  Json a = Json::array();
  for (std::string_view s : items) a.push(Json(s));
  return a;
}

Json typed(std::string_view type) { return object({{"type", Json(type)}}); }

Json described(std::string_view type, std::string_view description) {
  return object({{"description", Json(description)}, {"type", Json(type)}});
}

// A number in [0, 1]; the bounds are floats so that they print as 0.0 and 1.0.
Json unit_interval() {
  return object({{"maximum", Json::f64(1.0)}, {"minimum", Json::f64(0.0)}, {"type", Json("number")}});
}

// Returns null both for a missing key and for a non-string value, so callers treat the two alike.
const Json* string_member(const Json& obj, std::string_view key) {
  const Json* m = obj.get(key);
  return m && m->is_string() ? m : nullptr;
}

// A missing member, a non-bool and false all read as false, so "passed":"true" (a string) counts
// as a fail.
bool bool_member(const Json& obj, std::string_view key) {
  const Json* m = obj.get(key);
  return m && m->is_bool() && m->as_bool();
}

// A JSON number narrowed to 32 bits, else 1.0 for a pass and 0.0 otherwise. No clamping.
float score_member(const Json& obj, std::string_view key, bool passed) {
  // A missing or non-number score follows the pass flag: {"passed":true} with no score gives 1.0,
  // and 1e300 becomes infinity through narrow_to_f32.
  const Json* m = obj.get(key);
  if (m && m->is_number()) return narrow_to_f32(m->number_as_f64());
  return passed ? 1.0f : 0.0f;
}

std::optional<SkillCandidate> read_skill(const Json* skill) {
  // An absent skill, a non-object or an empty object gives no candidate.
  if (!skill || !skill->is_object() || skill->as_object().empty()) return std::nullopt;
  const Json* name = string_member(*skill, "name");
  const Json* description = string_member(*skill, "description");
  const Json* content = string_member(*skill, "content");
  // Only the name must be non-empty, which keeps the SkillCandidate rule. Description and content
  // must be strings but may be empty.
  if (!name || name->as_string().empty() || !description || !content) return std::nullopt;
  SkillCandidate s;
  s.name = name->as_string();
  s.description = description->as_string();
  // An empty when_to_use is treated as absent, so the optional never holds an empty string.
  if (const Json* when = string_member(*skill, "when_to_use"); when && !when->as_string().empty())
    s.when_to_use = when->as_string();
  s.content = content->as_string();
  return s;
}

// " weight=W" with one digit after the point when the weight differs from 1.0 by more
// than 0.01 in 32-bit arithmetic; nothing otherwise (a NaN weight included).
void append_weight_part(std::string& out, float weight) {
  // Written as a negation so that a NaN, for which the comparison is false, also returns here. For
  // example, 0.5 gives " weight=0.5", and 1.02 is far enough from 1.0 to print " weight=1.0".
  if (!(std::fabs(weight - 1.0f) > 0.01f)) return;
  char buf[64];
  // Fixed notation from the exact binary value, ties to the even digit; "inf" and "-inf"
  // for the infinities. Longest case: FLT_MAX has 39 integer digits.
  auto r = std::to_chars(buf, buf + sizeof buf, weight, std::chars_format::fixed, 1);
  TC_INVARIANT(r.ec == std::errc{}, "a 32-bit float fits a 64-byte buffer in fixed notation");
  out += " weight=";
  out.append(buf, r.ptr);
}

std::string criteria_text(std::span<const EvalCriterion> criteria) {
  // An empty span gives a fixed fallback line rather than an empty Criteria section.
  if (criteria.empty()) return "No explicit criteria \u2014 use general quality judgement.";
  std::string out;
  for (std::size_t i = 0; i < criteria.size(); ++i) {
    const EvalCriterion& c = criteria[i];
    // Entries are separated by newlines, with none after the last, and are numbered from 1.
    if (i) out += '\n';
    out += std::to_string(i + 1);
    out += ". ";
    out += c.required ? "[required]" : "[optional]";
    // The weight is narrowed first, so both the 0.01 test and the printed digit use the 32-bit
    // value.
    append_weight_part(out, narrow_to_f32(c.weight));
    out += c.text;
  }
  return out;
}

// Ends open right after "details":. build_eval_messages appends kDetailsExample, then optionally
// kSkillHint, then the closing brace.
constexpr std::string_view kEvaluatorOpening =
    "You are an impartial evaluator. Assess whether the agent's output meets the goal and criteria.\n"
    "[required] criteria must ALL pass for overall passed=true.\n"
    "[optional] criteria contribute to overall_score but do not block passing.\n"
    "Respond with JSON only:\n"
    R"({"passed":bool,"overall_score":0.0-1.0,"feedback":"concise summary","details":)";
constexpr std::string_view kDetailsExample =
    R"([{"criterion":"...","passed":bool,"score":0.0-1.0,"feedback":"..."}])";
// Starts with a newline so that the hint begins on a line of its own after the details example.
constexpr std::string_view kSkillHint =
    "\n"
    R"(If passed=true and the approach is reusable, add a "skill" field:)"
    "\n"
    R"x({"name":"snake_case","description":"one sentence","when_to_use":"optional hint","content":"markdown body (no frontmatter)"})x";

}  // namespace

float narrow_to_f32(double x) {
  // The sign bit of a NaN is kept; the payload is not.
  if (std::isnan(x)) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    return std::signbit(x) ? -kNaN : kNaN;
  }
  // Halfway between the largest float and 2^128: from here on round-to-nearest gives an
  // infinity (the tie goes to the even significand, which is 2^128).
  constexpr double kOverflow = 0x1.ffffffp127;
  constexpr float kMax = std::numeric_limits<float>::max();
  // The infinity tests come before the kMax clamps because every value past the midpoint also
  // exceeds kMax.
  if (x >= kOverflow) return std::numeric_limits<float>::infinity();
  if (x <= -kOverflow) return -std::numeric_limits<float>::infinity();
  // Values between the largest float and the midpoint round down to it. Clamping here means the
  // cast below only ever sees in-range values.
  if (x > kMax) return kMax;
  if (x < -kMax) return -kMax;
  return static_cast<float>(x);
}

std::string f32_repr_text(float x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // The sign comes from signbit, so negative zero prints as "-0.0".
  std::string out = std::signbit(x) ? "-" : "";
  const float a = std::fabs(x);
  if (a == 0.0f) return out + "0.0";
  // Shortest round-trip digits in scientific form: "d[.ddd]e(+|-)XX".
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  TC_INVARIANT(r.ec == std::errc{}, "a 32-bit float fits a 32-byte buffer in scientific notation");
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = sci.find('e');
  TC_INVARIANT(e != std::string_view::npos && e + 2 < sci.size(), "scientific notation carries an exponent");
  // Collects the significand digits without the point: "8.5e-01" gives "85".
  std::string digits(1, sci[0]);
  if (e > 1) digits.append(sci.substr(2, e - 2));
  int exponent = 0;
  // Skips the exponent's sign character, which is parsed separately on the next line.
  for (char c : sci.substr(e + 2)) exponent = exponent * 10 + (c - '0');
  if (sci[e + 1] == '-') exponent = -exponent;

  // Exponent form applies only outside [1e-4, 1e16): 1e-5 gives digits "1" and exponent -5, which
  // prints as "1e-5".
  if (a < 1e-4f || a >= 1e16f) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
    return out;
  }
  // A negative exponent gives leading zeros: 0.85 has digits "85" and exponent -1, so zero extra
  // zeros follow "0." and the result is "0.85".
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // whole is the count of integer digits. For 1.5 (digits "15", exponent 0), whole is 1 and the
  // result is "1.5". For 100 (digits "1", exponent 2), whole is 3 and the result is "100.0".
  const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    out += ".0";
  } else {
    out.append(digits, 0, whole);
    out += '.';
    out.append(digits, whole);
  }
  return out;
}

Json build_verdict_schema(bool extract_skill_on_pass) {
  Json details_item = object({
      {"type", Json("object")},
      {"required", strings({"criterion", "passed", "score", "feedback"})},
      {"properties", object({{"criterion", typed("string")},
                             {"passed", typed("boolean")},
                             {"score", unit_interval()},
                             {"feedback", typed("string")}})},
  });
  Json properties = object({
      {"passed", described("boolean", "true iff all [required] criteria pass")},
      {"overall_score", unit_interval()},
      {"feedback", described("string", "concise summary; on fail, what to fix next attempt")},
      {"details", object({{"type", Json("array")}, {"items", std::move(details_item)}})},
  });
  // The skill property is added to properties but not to the top-level required list, so it stays
  // optional in the schema.
  if (extract_skill_on_pass) {
    properties.set("skill",
                   object({
                       {"type", Json("object")},
                       {"description", Json("optional reusable skill distilled from a passing run")},
                       {"required", strings({"name", "description", "content"})},
                       {"properties", object({{"name", described("string", "snake_case")},
                                              {"description", typed("string")},
                                              {"when_to_use", typed("string")},
                                              {"content", described("string", "markdown body, no frontmatter")}})},
                   }));
  }
  // Only passed, overall_score and feedback are required at the top; details may be left out.
  return object({
      {"type", Json("object")},
      {"required", strings({"passed", "overall_score", "feedback"})},
      {"properties", std::move(properties)},
  });
}

std::string verdict_output_schema(bool extract_skill_on_pass) {
  return json::to_compact_json(build_verdict_schema(extract_skill_on_pass));
}

// The criterion goes through quote_text, so quotes and control characters are escaped. The score
// and feedback are not shown.
std::string criterion_result_repr(const CriterionResult& r) {
  return "CriterionResult(criterion=" + json::quote_text(r.criterion) + ", passed=" +
         (r.passed ? "true" : "false") + ")";
}

std::string skill_candidate_repr(const SkillCandidate& s) {
  return "SkillCandidate(name=" + json::quote_text(s.name) + ")";
}

std::string verdict_repr(const Verdict& v) {
  return std::string("Verdict(passed=") + (v.passed ? "true" : "false") +
         ", overall_score=" + f32_repr_text(v.overall_score) + ")";
}

std::optional<CriterionResult> next_criterion_result(CriterionCursor& cursor) {
  while (!cursor.rest.empty()) {
    const Json& entry = cursor.rest.front();
    // The cursor advances before the element is checked, so a skipped element is consumed and
    // never seen again.
    cursor.rest = cursor.rest.subspan(1);
    if (!entry.is_object()) continue;
    const Json* criterion = string_member(entry, "criterion");
    if (!criterion) continue;
    CriterionResult r;
    r.criterion = criterion->as_string();
    r.passed = bool_member(entry, "passed");
    // The score is read after passed because its fallback depends on it.
    r.score = score_member(entry, "score", r.passed);
    if (const Json* feedback = string_member(entry, "feedback")) r.feedback = feedback->as_string();
    return r;
  }
  return std::nullopt;
}

Verdict parse_verdict(std::string_view content) {
  // The JSON candidate runs from the first '{' to the last '}'; prose or a Markdown fence
  // around one object is thus left out.
  std::string_view candidate = content;
  // An answer such as "Result: ```json {\"passed\":true}``` done" yields {"passed":true}. Two
  // separate objects are spanned together and fail to parse, which gives the default verdict. When
  // there are no braces, or the last '}' comes before the first '{', the whole content is parsed.
  const std::size_t first = content.find('{');
  const std::size_t last = content.rfind('}');
  if (first != std::string_view::npos && last != std::string_view::npos && last >= first)
    candidate = content.substr(first, last - first + 1);

  Verdict v;
  // Depth-limited: a model's answer nested too deeply fails to read like any broken JSON.
  auto read = json::parse_value_text(candidate);
  // The default verdict has passed false, score 0.0 and the kNoFeedback text.
  if (!read.ok()) return v;
  const Json& doc = read.value();
  if (!doc.is_object() || doc.as_object().empty()) return v;

  v.passed = bool_member(doc, "passed");
  v.overall_score = score_member(doc, "overall_score", v.passed);
  // A missing or non-string feedback keeps the kNoFeedback default.
  if (const Json* feedback = string_member(doc, "feedback")) v.feedback = feedback->as_string();
  if (const Json* details = doc.get("details"); details && details->is_array()) {
    CriterionCursor cursor{details->as_array()};
    while (auto r = next_criterion_result(cursor)) v.details.push_back(std::move(*r));
  }
  // The skill is read whatever the value of passed.
  v.skill_candidate = read_skill(doc.get("skill"));
  return v;
}

std::array<EvalMessage, 2> build_eval_messages(std::string_view goal,
                                               std::span<const EvalCriterion> criteria,
                                               std::string_view result, std::uint32_t attempt,
                                               bool extract_skill_on_pass) {
  std::string system(kEvaluatorOpening);
  system += kDetailsExample;
  if (extract_skill_on_pass) system += kSkillHint;
  // This brace closes the JSON example that kEvaluatorOpening began.
  system += '}';

  std::string user = "## Goal\n";
  user += goal;
  user += "\n\n## Criteria\n";
  user += criteria_text(criteria);
  user += "\n\n## Agent Output (attempt ";
  // An attempt of 2 gives the heading "## Agent Output (attempt 2)". The result text that follows
  // is appended verbatim.
  user += std::to_string(attempt);
  user += ")\n";
  user += result;

  // The roles are string literals with static storage, so the string_view members stay valid after
  // return.
  return {EvalMessage{"system", std::move(system)}, EvalMessage{"user", std::move(user)}};
}

}  // namespace tc::harness
