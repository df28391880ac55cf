/*
 * Defines the readers for the evaluate_milestone payload, its request and the check result that
 * answers it, plus a writer that appends the request under "request". It also builds the reason
 * text for a result that did not pass. The two macros at the end turn the RecordSpec field lists
 * in milestone.hpp into JSON codecs; the check result's codec is instantiated in outcome.cpp.
 */
#include "runtime/kernel/wire/effect/milestone.hpp"

#include "json/record_impl.hpp"

namespace tc::effect {

json::Read<EvaluateMilestoneEffect> read_evaluate_milestone_effect(const json::Json& content) {
  return json::read_content<EvaluateMilestoneEffect>(content);
}
json::Read<MilestoneRequest> read_milestone_request(const json::Json& content) {
  return json::read_content<MilestoneRequest>(content);
}
json::Read<MilestoneCheckResult> read_milestone_check_result(const json::Json& content) {
  return json::read_content<MilestoneCheckResult>(content);
}

void write_milestone_request_json(json::CompactWriter& w, const MilestoneRequest& request) {
  w.key("request");
  json::Codec<MilestoneRequest>::write(w, request);
}

std::string milestone_unmet_reason(const MilestoneCheckResult& result) {
  // With no criteria listed, notes are returned as they stand, which may be empty; otherwise notes
  // are ignored, e.g. {"a","b"} gives "unmet criteria: a; b".
  if (result.failed_criteria.empty()) return result.notes;
  std::string text = "unmet criteria: ";
  for (std::size_t i = 0; i < result.failed_criteria.size(); ++i) {
    if (i) text += "; ";
    text += result.failed_criteria[i];
  }
  return text;
}

}  // namespace tc::effect

TC_JSON_RECORD_CODEC(tc::effect::MilestoneRequest)
TC_JSON_RECORD_CODEC(tc::effect::EvaluateMilestoneEffect)
