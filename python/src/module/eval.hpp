// The evaluation harness seen from Python: the three module functions over the kernel's
// harness (harness/eval.hpp) and the three result classes that `parse_verdict` returns.
//
// The result classes have no constructor and only read-only attributes; each holds its own
// copy of the verdict's values. Scores are the kernel's 32-bit floats, kept widened to a
// double (exactly), so a read gives the float nearest to the 32-bit value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/function.hpp"
#include "module/messages.hpp"

namespace tc::py {

// The Python class `PyCriterionResult`.
struct PyCriterionResult {
  std::string criterion;
  bool passed = false;
  double score = 0.0;
  std::string feedback;

  static const ClassSpec<PyCriterionResult>& py_class();
};

struct SkillCandidate {
  std::string name;
  std::string description;
  std::optional<std::string> when_to_use;
  std::string content;

  static const ClassSpec<SkillCandidate>& py_class();
};

struct Verdict {
  bool passed = false;
  double overall_score = 0.0;
  std::string feedback;
  std::vector<PyCriterionResult> details;
  std::optional<SkillCandidate> skill_candidate;

  static const ClassSpec<Verdict>& py_class();
};

// The module functions. `criteria` holds the host's objects as given; their attributes are
// read only after every argument has converted, and a failed read takes the default.
PyResult<std::vector<ModelMessage>> build_eval_messages(std::string goal, std::vector<Ref> criteria,
                                                        std::string result, std::uint32_t attempt,
                                                        Defaulted<bool> extract_skill_on_pass);
PyResult<Verdict> parse_verdict(std::string content);
PyResult<std::string> verdict_output_schema(Defaulted<bool> extract_skill_on_pass);

}  // namespace tc::py
