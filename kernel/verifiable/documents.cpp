/*
 * Builds the JSON trees of the verify, replay, fork and inspect documents. Every writer sets its
 * keys in ascending byte order. The verify, replay and inspect documents embed the same
 * "validation" body through write_verify_report, which writes each rule list through
 * write_rule_outcome. Absent optionals are written as null by optional_count and optional_text
 * rather than left out, so each document always carries the same keys.
 */
#include "verifiable/documents.hpp"

#include <utility>

namespace tc::verifiable {

namespace {

// A present count is written as a u64 and an absent one as a default Json, so zero stays distinct
// from absent.
json::Json optional_count(const std::optional<std::uint64_t>& n) { return n ? json::Json::u64(*n) : json::Json(); }

json::Json optional_text(const std::optional<std::string>& s) { return s ? json::Json(*s) : json::Json(); }

// Example: a hop with ordinal 4 and no readable step becomes
// {"ordinal":4,"reason":…,"step_seq":null}.
json::Json degraded_hop_value(const DegradedHop& hop) {
  json::Json o = json::Json::object();
  o.set("ordinal", json::Json::u64(hop.ordinal));
  o.set("reason", json::Json(hop.reason));
  o.set("step_seq", optional_count(hop.step_seq));
  return o;
}

json::Json segment_value(const VerifiedSegment& segment) {
  json::Json o = json::Json::object();
  json::Json hops = json::Json::array();
  for (const DegradedHop& hop : segment.degraded_hops) hops.push(degraded_hop_value(hop));
  o.set("degraded_hops", std::move(hops));
  o.set("hops", json::Json::u64(segment.hops));
  o.set("operation_id", json::Json(segment.operation_id));
  // The rule list is written last, under "rules", which keeps the segment's keys in ascending
  // order.
  write_rule_outcome(o, "rules", segment.rules);
  return o;
}

json::Json inspected_record_value(const InspectedRecord& r) {
  json::Json o = json::Json::object();
  o.set("input_id", json::Json(r.input_id));
  o.set("input_kind", json::Json(r.input_kind));
  o.set("previous_record_digest", optional_text(r.previous_record_digest));
  o.set("record_digest", json::Json(r.record_digest));
  o.set("step_digest", json::Json(r.step_digest));
  o.set("step_seq", json::Json(r.step_seq));
  return o;
}

}  // namespace

// An empty outcome list still writes an empty array, so the key is present even when no rule ran.
void write_rule_outcome(json::Json& object, std::string key, const std::vector<RuleOutcome>& outcomes) {
  json::Json list = json::Json::array();
  for (const RuleOutcome& outcome : outcomes) {
    json::Json o = json::Json::object();
    o.set("detail", json::Json(outcome.detail));
    o.set("rule", json::Json(outcome.rule));
    o.set("verdict", json::Json(rule_verdict_name(outcome.verdict)));
    list.push(std::move(o));
  }
  object.set(std::move(key), std::move(list));
}

// Every part of the result is written even when session logs or checkpoints were absent: the
// optional counts appear as null, while the three unparseable counters always appear as integers.
void write_verify_report(json::Json& object, const VerificationResult& result) {
  json::Json body = json::Json::object();
  write_rule_outcome(body, "checkpoint_checks", result.checkpoint_checks);
  body.set("checkpoints", optional_count(result.checkpoints));
  write_rule_outcome(body, "cross_checks", result.cross_checks);
  json::Json deferred = json::Json::array();
  for (const std::string& d : result.deferred) deferred.push(json::Json(d));
  body.set("deferred", std::move(deferred));
  json::Json segments = json::Json::array();
  for (const VerifiedSegment& segment : result.segments) segments.push(segment_value(segment));
  body.set("segments", std::move(segments));
  body.set("session_events", optional_count(result.session_events));
  body.set("unparseable_checkpoints", json::Json::u64(result.unparseable_checkpoints));
  body.set("unparseable_events", json::Json::u64(result.unparseable_events));
  body.set("unparseable_records", json::Json::u64(result.unparseable_records));
  object.set("validation", std::move(body));
}

// The verdict is taken as given rather than derived here, so the caller must decide it on the same
// result it passes in.
json::Json write_verify_document(const std::string& operation_id, bool require_complete, ReportVerdict verdict,
                                 const VerificationResult& narrowed) {
  json::Json doc = json::Json::object();
  doc.set("command", json::Json("verify"));
  doc.set("operation_id", json::Json(operation_id));
  doc.set("require_complete", json::Json(require_complete));
  doc.set("schema", json::Json(kReportSchema));
  write_verify_report(doc, narrowed);
  doc.set("verdict", json::Json(report_verdict_name(verdict)));
  return doc;
}

json::Json write_replay_result(const ReplayOutcome& outcome) {
  json::Json doc = json::Json::object();
  // at_step is already decimal text in the outcome and stays null when no step was requested.
  doc.set("at_step", optional_text(outcome.at_step));
  doc.set("command", json::Json("replay"));
  doc.set("compared_steps", json::Json::u64(outcome.compared_steps));
  doc.set("first_divergence", optional_text(outcome.first_divergence));
  doc.set("operation_id", json::Json(outcome.operation_id));
  doc.set("schema", json::Json(kReportSchema));
  write_verify_report(doc, outcome.validation);
  doc.set("verdict", json::Json(replay_verdict_name(outcome.verdict)));
  return doc;
}

json::Json write_fork_result(const ForkOutcome& outcome) {
  json::Json doc = json::Json::object();
  // The numeric step is written as decimal text, so step 12 becomes "12", matching the text form
  // replay uses.
  doc.set("at_step", json::Json(std::to_string(outcome.at_step)));
  doc.set("operation_id", json::Json(outcome.operation_id));
  doc.set("parent_input_id", json::Json(outcome.parent_input_id));
  doc.set("parent_record_digest", json::Json(outcome.parent_record_digest));
  doc.set("schema", json::Json(kForkSchema));
  doc.set("source_records", json::Json::u64(outcome.source_records));
  return doc;
}

// Inspect carries no verdict. Its "evidence" counts take checkpoints and session_events from the
// validation, null when those inputs were not read. journal_records counts every journal element,
// readable or not.
json::Json write_inspect_document(const InspectOutcome& outcome) {
  json::Json doc = json::Json::object();
  doc.set("command", json::Json("inspect"));
  json::Json evidence = json::Json::object();
  evidence.set("checkpoints", optional_count(outcome.validation.checkpoints));
  evidence.set("journal_records", json::Json::u64(outcome.journal_records));
  evidence.set("session_events", optional_count(outcome.validation.session_events));
  doc.set("evidence", std::move(evidence));
  doc.set("operation_id", json::Json(outcome.operation_id));
  json::Json records = json::Json::array();
  for (const InspectedRecord& r : outcome.records) records.push(inspected_record_value(r));
  doc.set("records", std::move(records));
  doc.set("schema", json::Json(kReportSchema));
  write_verify_report(doc, outcome.validation);
  return doc;
}

}  // namespace tc::verifiable
