// The payload of the evaluate_milestone effect: the contract and phase to evaluate. The
// success that answers it (MilestoneEvaluatedSuccess with its check result) is in
// outcome.hpp; the reason text of a result that did not pass is here.
#pragma once

#include <string>
#include <string_view>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/effect/outcome.hpp"

namespace tc::effect {

struct MilestoneRequest {
  std::string contract_id;
  std::string phase_id;
  friend bool operator==(const MilestoneRequest&, const MilestoneRequest&) = default;
};

struct EvaluateMilestoneEffect {
  MilestoneRequest request;
  friend bool operator==(const EvaluateMilestoneEffect&, const EvaluateMilestoneEffect&) = default;
};

// Readers over buffered content.
json::Read<EvaluateMilestoneEffect> read_evaluate_milestone_effect(const json::Json& content);
json::Read<MilestoneRequest> read_milestone_request(const json::Json& content);
json::Read<MilestoneCheckResult> read_milestone_check_result(const json::Json& content);

// Appends "request" with {"contract_id","phase_id"} to the object being written.
void write_milestone_request_json(json::CompactWriter& w, const MilestoneRequest& request);

// Why a result did not pass: "unmet criteria: " and the failed criteria joined by "; ",
// or, when none is listed, the notes as they stand.
std::string milestone_unmet_reason(const MilestoneCheckResult& result);

}  // namespace tc::effect

namespace tc::json {

template <>
struct RecordSpec<effect::MilestoneRequest> {
  static constexpr std::string_view name = "MilestoneRequest";
  static constexpr auto fields =
      Fields{req("contract_id", &effect::MilestoneRequest::contract_id), req("phase_id", &effect::MilestoneRequest::phase_id)};
};
template <>
struct RecordSpec<effect::EvaluateMilestoneEffect> {
  static constexpr std::string_view name = "EvaluateMilestoneEffect";
  static constexpr auto fields = Fields{req("request", &effect::EvaluateMilestoneEffect::request)};
};

}  // namespace tc::json
