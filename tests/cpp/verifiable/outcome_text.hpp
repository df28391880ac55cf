// Rule outcomes as one line each, "{rule} {verdict}: {detail}", for exact comparisons.
#pragma once

#include <string>
#include <vector>

#include "verifiable/records.hpp"

namespace tc::verifiable::testing {

inline std::string outcome_line(const RuleOutcome& o) {
  return o.rule + " " + std::string(rule_verdict_name(o.verdict)) + ": " + o.detail;
}

inline std::vector<std::string> outcome_lines(const std::vector<RuleOutcome>& outcomes) {
  std::vector<std::string> out;
  for (const RuleOutcome& o : outcomes) out.push_back(outcome_line(o));
  return out;
}

}  // namespace tc::verifiable::testing
