/*
 * Converts between the Python host and the kernel's evaluation harness. Criterion objects are read
 * attribute by attribute into kernel criteria. The kernel's evaluator messages are rebuilt as host
 * ModelMessage values. A model's verdict text is parsed by the kernel and copied into the Verdict,
 * PyCriterionResult and SkillCandidate classes. Scores cross as kernel 32-bit floats widened to
 * double, and the repr lambdas narrow them back so the kernel's own repr functions format the
 * original value.
 */
#include "module/eval.hpp"

#include <utility>

#include "harness/eval.hpp"
#include "module/kernel_message.hpp"

namespace tc::py {

namespace {

// One attribute of a criterion object converted by Conv<T>; absent when the attribute is
// missing, raises, or does not convert (the exception is dropped).
template <class T>
std::optional<T> criterion_attribute(PyObject* obj, const char* name) {
  // Ref::steal owns the new reference. A null result means Python has an exception pending, which
  // must be cleared before returning or it would surface on a later call.
  Ref attr = Ref::steal(PyObject_GetAttrString(obj, name));
  if (!attr) {
    PyErr_Clear();
    return std::nullopt;
  }
  // A failed conversion also leaves an exception pending; it is cleared because the caller falls
  // back to the field's default.
  PyResult<T> value = Conv<T>::from_py(attr.get());
  if (!value) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::move(value).value();
}

// Each attribute that is absent or unconvertible leaves EvalCriterion's default in place, so an
// object with only `text` still yields a usable criterion.
tc::harness::EvalCriterion read_criterion(PyObject* obj) {
  tc::harness::EvalCriterion c;
  if (auto text = criterion_attribute<std::string>(obj, "text")) c.text = std::move(*text);
  if (auto required = criterion_attribute<bool>(obj, "required")) c.required = *required;
  if (auto weight = criterion_attribute<double>(obj, "weight")) c.weight = *weight;
  return c;
}

// The kernel score is a float; static_cast to double widens it exactly, which stored_f32 later
// relies on.
PyCriterionResult from_kernel(tc::harness::CriterionResult r) {
  return PyCriterionResult{std::move(r.criterion), r.passed, static_cast<double>(r.score), std::move(r.feedback)};
}

SkillCandidate from_kernel(tc::harness::SkillCandidate s) {
  return SkillCandidate{std::move(s.name), std::move(s.description), std::move(s.when_to_use), std::move(s.content)};
}

// The stored scores are widened 32-bit floats, so narrowing them back is exact.
float stored_f32(double score) { return tc::harness::narrow_to_f32(score); }

}  // namespace

// Host objects are read in the order given. extract_skill_on_pass falls back to true when the
// caller omits it.
PyResult<std::vector<ModelMessage>> build_eval_messages(std::string goal, std::vector<Ref> criteria,
                                                        std::string result, std::uint32_t attempt,
                                                        Defaulted<bool> extract_skill_on_pass) {
  std::vector<tc::harness::EvalCriterion> read;
  read.reserve(criteria.size());
  for (const Ref& obj : criteria) read.push_back(read_criterion(obj.get()));
  auto messages = tc::harness::build_eval_messages(goal, read, result, attempt, std::move(extract_skill_on_pass).or_default(true));
  // Kernel messages with text content and no tool calls: the system message, then the user's.
  std::vector<ModelMessage> out;
  // roles[i] pairs the kernel's i-th message with the role it is expected to have; the invariant
  // compares the kernel's role text against that role's name.
  const tc::MessageRole roles[] = {tc::MessageRole::System, tc::MessageRole::User};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    TC_INVARIANT(messages[i].role == tc::message_role_name(roles[i]), "the evaluator messages are system, then user");
    // The content is moved out because messages is not read again. The empty braces give the
    // rebuilt message no tool calls.
    out.push_back(model_message_from_kernel(tc::CoreMessage{roles[i], tc::Content{std::move(messages[i].content)}, {}}));
  }
  return out;
}

// The kernel parser returns a Verdict directly, so this wrapper raises nothing itself. It only
// moves details and the optional candidate into the Python classes.
PyResult<Verdict> parse_verdict(std::string content) {
  tc::harness::Verdict v = tc::harness::parse_verdict(content);
  // Details start empty and the candidate absent; both are filled from the kernel verdict below.
  Verdict out{v.passed, static_cast<double>(v.overall_score), std::move(v.feedback), {}, std::nullopt};
  out.details.reserve(v.details.size());
  for (tc::harness::CriterionResult& r : v.details) out.details.push_back(from_kernel(std::move(r)));
  if (v.skill_candidate) out.skill_candidate = from_kernel(std::move(*v.skill_candidate));
  return out;
}

PyResult<std::string> verdict_output_schema(Defaulted<bool> extract_skill_on_pass) {
  return tc::harness::verdict_output_schema(std::move(extract_skill_on_pass).or_default(true));
}

const ClassSpec<PyCriterionResult>& PyCriterionResult::py_class() {
  using C = PyCriterionResult;
  static const ClassSpec<C> spec{
      .name = "PyCriterionResult",
      .fields =
          {
              field<&C::criterion>("criterion", {.read_only = true}),
              field<&C::passed>("passed", {.read_only = true}),
              field<&C::score>("score", {.read_only = true}),
              field<&C::feedback>("feedback", {.read_only = true}),
          },
      .repr =
          [](const C& v) {
            // Feedback is left empty in the rebuilt kernel value, so the repr shows criterion,
            // passed and score. For example, a stored 0.1f reads as 0.100000001490116 and narrows
            // back to 0.1f, matching the kernel's own text.
            return tc::harness::criterion_result_repr(tc::harness::CriterionResult{v.criterion, v.passed, stored_f32(v.score), {}});
          },
  };
  return spec;
}

// The repr hands the kernel only the name; description, when_to_use and content are left empty in
// what it formats.
const ClassSpec<SkillCandidate>& SkillCandidate::py_class() {
  using C = SkillCandidate;
  static const ClassSpec<C> spec{
      .name = "SkillCandidate",
      .fields =
          {
              field<&C::name>("name", {.read_only = true}),
              field<&C::description>("description", {.read_only = true}),
              field<&C::when_to_use>("when_to_use", {.read_only = true}),
              field<&C::content>("content", {.read_only = true}),
          },
      .repr = [](const C& v) { return tc::harness::skill_candidate_repr(tc::harness::SkillCandidate{v.name, {}, {}, {}}); },
  };
  return spec;
}

const ClassSpec<Verdict>& Verdict::py_class() {
  using C = Verdict;
  static const ClassSpec<C> spec{
      .name = "Verdict",
      .doc = tc::harness::kVerdictClassDoc.data(),
      .fields =
          {
              field<&C::passed>("passed", {.read_only = true}),
              field<&C::overall_score>("overall_score", {.read_only = true}),
              field<&C::feedback>("feedback", {.read_only = true}),
              field<&C::details>("details", {.read_only = true}),
              field<&C::skill_candidate>("skill_candidate", {.read_only = true}),
          },
      .repr =
          [](const C& v) {
            // Only passed and the narrowed overall_score are copied; feedback, details and the
            // candidate stay default-constructed in the value the kernel formats.
            tc::harness::Verdict shown;
            shown.passed = v.passed;
            shown.overall_score = stored_f32(v.overall_score);
            return tc::harness::verdict_repr(shown);
          },
  };
  return spec;
}

}  // namespace tc::py
