// Rule outcomes built from findings, session-log lines read as events, and decimal steps.
#include <gtest/gtest.h>

#include "verifiable/outcome_text.hpp"
#include "verifiable/records.hpp"

namespace tc::verifiable::records_test {
namespace {

using Lines = std::vector<std::string>;

// Shorthand for the shared one-line rendering.
std::string line_of(const RuleOutcome& o) { return testing::outcome_line(o); }

// Any failure gives fail and shows only the failures, joined by "; ". Otherwise any degradation
// gives degraded, listing degradations before passes. Only passes give pass, and all three empty
// give pass "nothing to anchor".
TEST(JoinFindings, FailuresHideTheRestDegradationsPrecedePassesAndNothingIsAnAnchorlessPass) {
  struct Case {
    Lines failures, degradations, passes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}, "C5a pass: nothing to anchor"},
      {{}, {}, {"p1", "p2"}, "C5a pass: p1; p2"},
      {{"f1", "f2"}, {"d1"}, {"p1"}, "C5a fail: f1; f2"},
      {{}, {"d1", "d2"}, {"p1", "p2"}, "C5a degraded: d1; d2; p1; p2"},
      {{}, {"d1"}, {}, "C5a degraded: d1"},
  };
  for (const Case& c : cases) EXPECT_EQ(line_of(join_findings("C5a", c.failures, c.degradations, c.passes)), c.expected);
}

// Renders an event as its kind name, then each present field in a fixed order: route, effect_id,
// fingerprint, invocation_id, status. It gives "not an event" when the reader refuses the line.
std::string event_text(std::string_view line) {
  const std::optional<SessionEvent> e = read_session_event(line);
  if (!e) return "not an event";
  // The kind enum value indexes this array, so the order must match SessionEvent's kind
  // enumerators.
  static constexpr std::string_view kinds[] = {"run_started", "prompt_measured", "llm_completed", "provider_attempt",
                                               "other"};
  std::string out(kinds[static_cast<int>(e->kind)]);
  auto field = [&](std::string_view name, const std::optional<std::string>& v) {
    if (v) out += " " + std::string(name) + "=" + *v;
  };
  field("route", e->route);
  field("effect_id", e->effect_id);
  field("fingerprint", e->request_fingerprint);
  field("invocation_id", e->invocation_id);
  field("status", e->status);
  return out;
}

// Any JSON object is an event; a missing, non-string or differently cased kind reads as "other".
// routeId wins over route_id, and a non-string routeId hides route_id instead of falling back to
// it. A field is kept only for its own kind: llm_completed drops route, and provider_attempt drops
// invocation_id.
TEST(SessionEventLine, KeepsTheFieldsOfItsKindAndCountsOnlyObjects) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1,2]", "not an event"},
      {"42", "not an event"},
      {"{\"kind\":", "not an event"},
      {"\xff\xfe", "not an event"},
      {"\"run_started\"", "not an event"},
      {std::string(300, '[') + std::string(300, ']'), "not an event"},
      {"{}", "other"},
      {R"({"kind":7,"effect_id":"e"})", "other"},
      {R"({"kind":"Run_started","route":{"routeId":"r"}})", "other"},
      {R"({"kind":"run_started","route":{"routeId":"r1","route_id":"r2"}})", "run_started route=r1"},
      {R"({"kind":"run_started","route":{"route_id":"r2"}})", "run_started route=r2"},
      {R"({"kind":"run_started","route":{"routeId":5,"route_id":"r2"}})", "run_started"},
      {R"({"kind":"run_started","route":"r1"})", "run_started"},
      {R"({"kind":"prompt_measured","effect_id":"e","measurement":{"requestFingerprint":"f1","request_fingerprint":"f2"}})",
       "prompt_measured effect_id=e fingerprint=f1"},
      {R"({"kind":"prompt_measured","measurement":{"request_fingerprint":"f2"}})", "prompt_measured fingerprint=f2"},
      {R"({"kind":"prompt_measured","measurement":{"requestFingerprint":3,"request_fingerprint":"f2"}})",
       "prompt_measured"},
      {R"({"kind":"prompt_measured","request_fingerprint":"f","measurement":[]})", "prompt_measured"},
      {R"({"kind":"llm_completed","effect_id":"e","invocation_id":"i","route":{"routeId":"r"}})",
       "llm_completed effect_id=e invocation_id=i"},
      {R"({"kind":"provider_attempt","effect_id":"e","request_fingerprint":"f","route":{"routeId":"r"},"status":"ok","invocation_id":"i"})",
       "provider_attempt route=r effect_id=e fingerprint=f status=ok"},
      {R"({"kind":"provider_attempt","effect_id":1,"request_fingerprint":null})", "provider_attempt"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(event_text(line), expected) << line;
}

// Leading zeros are accepted, so "007" gives 7, and the range ends at 2^64-1. Whitespace, a second
// sign, a minus, a decimal point, an exponent and hex are all refused.
TEST(DecimalStep, AcceptsAnOptionalPlusAndDigitsWithinRange) {
  EXPECT_EQ(parse_decimal_u64("7"), 7u);
  EXPECT_EQ(parse_decimal_u64("+7"), 7u);
  EXPECT_EQ(parse_decimal_u64("007"), 7u);
  EXPECT_EQ(parse_decimal_u64("18446744073709551615"), 18446744073709551615u);
  for (std::string_view bad : {"", "+", "-", "-7", "7.5", " 7", "7 ", "++7", "18446744073709551616", "1e3", "0x7"})
    EXPECT_EQ(parse_decimal_u64(bad), std::nullopt) << bad;
}

// The fault code's snake_case name, then a colon and a space, then the message.
TEST(FaultText, NamesTheCodeThenTheMessage) {
  EXPECT_EQ(fault_text({wire::FaultCode::RecordCorrupted, "m"}), "record_corrupted: m");
}

}  // namespace
}  // namespace tc::verifiable::records_test
