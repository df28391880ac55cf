// The result documents of the verifiable runtime, built as JSON value trees (object keys
// in ascending byte order, absent optional values as null) and written compactly by the
// caller with to_compact_json. Counts are plain JSON integers up to the largest u64.
#pragma once

#include <string>
#include <vector>

#include "json/value.hpp"
#include "verifiable/commands.hpp"
#include "verifiable/records.hpp"

namespace tc::verifiable {

// Adds `key`: the array of the outcomes as {detail, rule, verdict} objects.
void write_rule_outcome(json::Json& object, std::string key, const std::vector<RuleOutcome>& outcomes);

// Adds "validation": the validation body of the result.
void write_verify_report(json::Json& object, const VerificationResult& result);

json::Json write_verify_document(const std::string& operation_id, bool require_complete, ReportVerdict verdict,
                                 const VerificationResult& narrowed);
json::Json write_replay_result(const ReplayOutcome& outcome);
json::Json write_fork_result(const ForkOutcome& outcome);
json::Json write_inspect_document(const InspectOutcome& outcome);

}  // namespace tc::verifiable
