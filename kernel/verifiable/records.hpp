// The records passed between the steps of an offline verification: the hops of one
// operation's journal segment, session-log events and streams, the readable-records index,
// rule outcomes, verified segments and the whole verification result; and the builder of a
// rule outcome from its findings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "runtime/kernel/wire/journal/kernel_record.hpp"
#include "runtime/kernel/wire/record/kernel_fault.hpp"

namespace tc::verifiable {

// The operation id under which hops that salvaged a step but no operation id are filed.
inline constexpr std::string_view kUnattributedOperation = "(unattributed)";

// What could be salvaged from a journal entry that the record reader refused.
struct UnreadableRecord {
  std::uint64_t ordinal = 0;  // position in the journal list, counting every entry
  std::optional<std::uint64_t> step_seq;
  std::string reason;  // "{fault code name}: {reader message}"
  std::optional<std::string> operation_id;
  std::optional<std::string> input_id;
  std::optional<std::string> previous_record_digest;
  std::optional<std::string> record_digest;
  bool record_corrupted = false;  // the reader's fault code was record_corrupted
  friend bool operator==(const UnreadableRecord&, const UnreadableRecord&) = default;
};

// One journal entry of an operation: a record that read and checked, or its salvage.
using SegmentHop = std::variant<wire::KernelRecord, UnreadableRecord>;

enum class SessionEventKind : std::uint8_t { RunStarted, PromptMeasured, LlmCompleted, ProviderAttempt, Other };

// One session-log event line read by its "kind"; only the fields its kind keeps are set.
struct SessionEvent {
  SessionEventKind kind = SessionEventKind::Other;
  std::optional<std::string> route;                // run_started, provider_attempt
  std::optional<std::string> effect_id;            // prompt_measured, llm_completed, provider_attempt
  std::optional<std::string> request_fingerprint;  // prompt_measured, provider_attempt
  std::optional<std::string> invocation_id;        // llm_completed
  std::optional<std::string> status;               // provider_attempt
  friend bool operator==(const SessionEvent&, const SessionEvent&) = default;
};

// The events of one stream in line order; lines that are not a JSON object are only counted.
struct SessionStream {
  std::vector<SessionEvent> events;
  std::uint64_t unparseable = 0;
};

// Readable records of a journal by operation id (exact bytes), each list in journal order.
using ReadableRecordIndex = std::unordered_map<std::string, std::vector<wire::KernelRecord>>;

enum class RuleVerdict : std::uint8_t { Pass, Fail, Degraded };
// "pass", "fail", "degraded".
std::string_view rule_verdict_name(RuleVerdict verdict);

struct RuleOutcome {
  std::string rule;  // "C1" .. "C4", "C5a", "C5b", "C6.1" .. "C6.3", "C8"
  RuleVerdict verdict = RuleVerdict::Pass;
  std::string detail;
  friend bool operator==(const RuleOutcome&, const RuleOutcome&) = default;
};

struct DegradedHop {
  std::uint64_t ordinal = 0;
  std::optional<std::uint64_t> step_seq;
  std::string reason;
  friend bool operator==(const DegradedHop&, const DegradedHop&) = default;
};

// One operation's segment as the record chain checks judged it.
struct VerifiedSegment {
  std::string operation_id;
  std::vector<DegradedHop> degraded_hops;
  std::vector<RuleOutcome> rules;  // C1, C2, C3, C4
  std::uint64_t hops = 0;
  friend bool operator==(const VerifiedSegment&, const VerifiedSegment&) = default;
};

struct VerificationResult {
  std::optional<std::uint64_t> session_events;  // none when no session log was given
  std::optional<std::uint64_t> checkpoints;     // none when no checkpoint was given
  std::vector<VerifiedSegment> segments;        // ascending byte order of operation_id
  std::vector<RuleOutcome> cross_checks;
  std::vector<RuleOutcome> checkpoint_checks;
  std::vector<std::string> deferred;
  std::uint64_t unparseable_records = 0;
  std::uint64_t unparseable_events = 0;
  std::uint64_t unparseable_checkpoints = 0;
  friend bool operator==(const VerificationResult&, const VerificationResult&) = default;
};

// Failures win (only they are shown); else degradations, followed by the passes; else the
// passes, or "nothing to anchor" when there are none. Findings are joined with "; ".
RuleOutcome join_findings(std::string rule, const std::vector<std::string>& failures,
                          const std::vector<std::string>& degradations, const std::vector<std::string>& passes);

// The findings joined with "; ".
std::string join_lines(const std::vector<std::string>& lines);

// A decimal u64: an optional leading "+", then one or more ASCII digits and nothing else,
// within range; none otherwise.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// A kernel fault as a finding shows it: "{fault code name}: {message}".
std::string fault_text(const wire::KernelFault& fault);

// One session-log line as an event, or none when the line is not a JSON object (bytes that
// are not UTF-8 or nest too deep count as not JSON).
std::optional<SessionEvent> read_session_event(std::string_view line);

}  // namespace tc::verifiable
