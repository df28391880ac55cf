// Arbitrary text as an evaluator's answer: parse_verdict always gives a verdict whose skill
// candidate, when present, has a name and no empty when_to_use; the representations print.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "harness/eval.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tc::harness::Verdict v = tc::harness::parse_verdict(text);
  if (v.skill_candidate && v.skill_candidate->name.empty()) std::abort();
  if (v.skill_candidate && v.skill_candidate->when_to_use && v.skill_candidate->when_to_use->empty()) std::abort();
  (void)tc::harness::verdict_repr(v);
  for (const auto& r : v.details) (void)tc::harness::criterion_result_repr(r);
  return 0;
}
