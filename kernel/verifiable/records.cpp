/*
 * Implements the helpers that the offline verification steps share: verdict names, the merge of
 * findings into one rule outcome, strict decimal parsing, fault text, and the reading of a
 * session-log line into a SessionEvent. read_session_event parses the line as JSON and then
 * branches on its "kind" string. The helpers in the anonymous namespace pull out optional string
 * members. The route and the prompt fingerprint also accept a second key when the first one is
 * absent.
 */
#include "verifiable/records.hpp"

#include <limits>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "util/invariant.hpp"

namespace tc::verifiable {

std::string_view rule_verdict_name(RuleVerdict verdict) {
  switch (verdict) {
    case RuleVerdict::Pass: return "pass";
    case RuleVerdict::Fail: return "fail";
    case RuleVerdict::Degraded: return "degraded";
  }
  // Control reaches here only when the value is none of the three enumerators, such as an integer
  // cast to RuleVerdict.
  TC_INVARIANT(false, "a rule verdict is one of pass, fail and degraded");
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "; ";
    out += lines[i];
  }
  return out;
}

RuleOutcome join_findings(std::string rule, const std::vector<std::string>& failures,
                          const std::vector<std::string>& degradations, const std::vector<std::string>& passes) {
  // When there are failures, the degradations and passes are dropped from the detail.
  if (!failures.empty()) return {std::move(rule), RuleVerdict::Fail, join_lines(failures)};
  if (!degradations.empty()) {
    std::string detail = join_lines(degradations);
    // Example: degradations {"a"} and passes {"b", "c"} give detail "a; b; c".
    if (!passes.empty()) detail += "; " + join_lines(passes);
    return {std::move(rule), RuleVerdict::Degraded, std::move(detail)};
  }
  // No findings of any kind still count as a pass.
  if (passes.empty()) return {std::move(rule), RuleVerdict::Pass, "nothing to anchor"};
  return {std::move(rule), RuleVerdict::Pass, join_lines(passes)};
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  // Only one '+' is stripped. "+" alone is then empty and refused, and "++1" is refused at the
  // second '+'.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    // A '-', a space or any other non-digit refuses the text, while leading zeros are accepted.
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit stays within range exactly when value <= (max - digit) / 10. Example: for
    // "18446744073709551616", value is 1844674407370955161 at the last digit 6, and (max - 6) / 10
    // is 1844674407370955160, so the text is refused. A last digit of 5 passes because the bound
    // is then 1844674407370955161.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string fault_text(const wire::KernelFault& fault) {
  std::string out(wire::fault_code_name(fault.code));
  out += ": ";
  out += fault.message;
  return out;
}

namespace {

std::optional<std::string> string_member(const json::Json& object, std::string_view key) {
  const json::Json* v = object.get(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// The first key present decides; a present first key that is not a string gives none.
std::optional<std::string> string_member_with_fallback(const json::Json& object, std::string_view key,
                                                       std::string_view fallback) {
  if (object.get(key) != nullptr) return string_member(object, key);
  return string_member(object, fallback);
}

std::optional<std::string> route_of(const json::Json& event) {
  const json::Json* route = event.get("route");
  // A missing route, or one that is not an object, leaves route unset.
  if (route == nullptr || !route->is_object()) return std::nullopt;
  return string_member_with_fallback(*route, "routeId", "route_id");
}

}  // namespace

std::optional<SessionEvent> read_session_event(std::string_view line) {
  json::Read<json::Json> parsed = json::parse_value_text(line);
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const json::Json& event = parsed.value();
  SessionEvent out;
  std::optional<std::string> kind = string_member(event, "kind");
  // An object without a string "kind" still yields an event, of kind Other with every field unset,
  // which differs from the none returned for non-objects.
  if (!kind) return out;
  if (*kind == "run_started") {
    out.kind = SessionEventKind::RunStarted;
    out.route = route_of(event);
  } else if (*kind == "prompt_measured") {
    out.kind = SessionEventKind::PromptMeasured;
    out.effect_id = string_member(event, "effect_id");
    const json::Json* measurement = event.get("measurement");
    // For prompt_measured the fingerprint sits inside "measurement" and has a fallback key. For
    // provider_attempt it is read only at the top level as "request_fingerprint".
    if (measurement != nullptr && measurement->is_object())
      out.request_fingerprint = string_member_with_fallback(*measurement, "requestFingerprint", "request_fingerprint");
  } else if (*kind == "llm_completed") {
    out.kind = SessionEventKind::LlmCompleted;
    out.effect_id = string_member(event, "effect_id");
    out.invocation_id = string_member(event, "invocation_id");
  } else if (*kind == "provider_attempt") {
    out.kind = SessionEventKind::ProviderAttempt;
    out.effect_id = string_member(event, "effect_id");
    out.request_fingerprint = string_member(event, "request_fingerprint");
    out.route = route_of(event);
    out.status = string_member(event, "status");
  }
  return out;
}

}  // namespace tc::verifiable
