// The commands of the verifiable runtime over one operation of the evidence: the verify
// verdict, replay up to a step judged by the re-plan rule, fork at a step, and inspect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/kernel/wire/journal/kernel_record.hpp"
#include "util/result.hpp"
#include "verifiable/records.hpp"
#include "verifiable/request.hpp"

namespace tc::verifiable {

inline constexpr std::string_view kReportSchema = "verifiable-report/v2";
inline constexpr std::string_view kForkSchema = "verifiable-fork/v2";

enum class ReportVerdict : std::uint8_t { Pass, Degraded, Fail, Unavailable };
std::string_view report_verdict_name(ReportVerdict verdict);  // "pass", "degraded", "fail", "unavailable"

// The overall verdict of a verify report, decided on the whole result.
ReportVerdict decide_report_verdict(const VerificationResult& result, std::string_view operation_id,
                                    bool require_complete);

// A copy of the result whose segments keep only the operation's; everything else whole.
VerificationResult narrow_to_operation(VerificationResult result, std::string_view operation_id);

// The journal entries that read as records of the operation, sorted by step (stable:
// records of one step keep journal order). Entries that do not read are skipped.
std::vector<wire::KernelRecord> collect_operation_records(std::string_view operation_id,
                                                          const std::vector<EvidenceBytes>& journal);

enum class ReplayVerdict : std::uint8_t { Pass, Fail, Unavailable };
std::string_view replay_verdict_name(ReplayVerdict verdict);  // "pass", "fail", "unavailable"

struct ReplayOutcome {
  VerificationResult validation;  // narrowed to the operation
  std::string operation_id;
  std::optional<std::string> at_step;  // decimal text
  std::optional<std::string> first_divergence;
  std::uint64_t compared_steps = 0;
  ReplayVerdict verdict = ReplayVerdict::Unavailable;
};

struct ForkOutcome {
  std::string operation_id;
  std::string parent_record_digest;
  std::string parent_input_id;
  std::uint64_t at_step = 0;
  std::uint64_t source_records = 0;
};

struct InspectedRecord {
  std::string step_seq;  // decimal text
  std::string input_id;
  std::string input_kind;  // the canonical input's payload kind, or "unknown"
  std::optional<std::string> previous_record_digest;
  std::string record_digest;
  std::string step_digest;
};

struct InspectOutcome {
  VerificationResult validation;  // narrowed to the operation
  std::string operation_id;
  std::uint64_t journal_records = 0;  // every element of the request's journal
  std::vector<InspectedRecord> records;
};

// Never fails: every defect of the evidence ends in an unavailable or failed verdict.
ReplayOutcome replay_operation_evidence(std::string_view operation_id, const JsonEvidence& evidence, bool strict,
                                        std::optional<std::uint64_t> at_step);

// The parent record of a branch cut at `at_step`, or the error text of why the operation
// cannot be cut there.
Result<ForkOutcome, std::string> fork_operation_at_step(std::string_view operation_id, const JsonEvidence& evidence,
                                                        bool strict, std::uint64_t at_step);

InspectOutcome inspect_operation_evidence(std::string_view operation_id, const JsonEvidence& evidence, bool strict);

}  // namespace tc::verifiable
