// Reading the verifiable runtime's request: object and array forms, defaults, skipped
// unknown members and the exact refusals.
#include <gtest/gtest.h>

#include <string>

#include "verifiable/request.hpp"

namespace tc::verifiable::request_test {
namespace {

// Returns the refusal message for the text. If the text is accepted, the EXPECT_FALSE records a
// failure and the result is an empty string, so the caller's comparison fails too.
std::string refusal(std::string_view text) {
  auto r = read_verifiable_request(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? std::string() : r.error().to_string();
}

TEST(VerifiableRequest, ObjectFormWithDefaultsAndSkippedMembers) {
  // Unknown members are skipped whatever they hold, even deep nesting inside "extra" or "other"
  // within evidence. Each evidence entry is an array of byte values read into a string, so
  // [123,125] gives "{}" and [] gives an empty string.
  auto r = read_verifiable_request(
      R"({"command":"verify","extra":{"deep":[1,2,{"x":null}]},"operation_id":"",)"
      R"("evidence":{"journal":[[123,125],[]],"session_logs":[[[49]],[]],"other":"x"}})");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // An empty operation_id is accepted as given.
  EXPECT_EQ(r->operation_id, "");
  EXPECT_EQ(r->command, "verify");
  EXPECT_EQ(r->evidence.journal, (std::vector<std::string>{"{}", ""}));
  EXPECT_EQ(r->evidence.session_logs, (std::vector<std::vector<std::string>>{{"1"}, {}}));
  // Absent members take defaults: no checkpoints, strict and require_complete false, and at_step
  // empty.
  EXPECT_TRUE(r->evidence.checkpoints.empty());
  EXPECT_FALSE(r->strict);
  EXPECT_FALSE(r->require_complete);
  EXPECT_FALSE(r->at_step);

  auto full = read_verifiable_request(
      R"( {"operation_id":"op","command":"fork","strict":true,"require_complete":true,"at_step":18446744073709551615} )");
  ASSERT_TRUE(full.ok()) << full.error().to_string();
  EXPECT_TRUE(full->strict);
  EXPECT_TRUE(full->require_complete);
  EXPECT_EQ(full->at_step, UINT64_MAX);

  // A null at_step reads as absent, while a null strict or a null evidence is refused (see
  // Refusals).
  auto null_step = read_verifiable_request(R"({"operation_id":"op","command":"fork","at_step":null})");
  ASSERT_TRUE(null_step.ok());
  EXPECT_FALSE(null_step->at_step);
}

TEST(VerifiableRequest, ArrayFormNeedsAllSixValues) {
  // The array form gives the six values in order: operation_id, command, evidence, strict,
  // require_complete, at_step. Here evidence is itself an array of journal, session_logs and
  // checkpoints.
  auto r = read_verifiable_request(R"(["op","replay",[[[0,255]],[],[[1]]],false,true,7])");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // The string is built with an explicit length of 2 so that its leading zero byte is kept.
  EXPECT_EQ(r->evidence.journal, (std::vector<std::string>{std::string("\0\xff", 2)}));
  EXPECT_EQ(r->evidence.checkpoints, (std::vector<std::string>{"\x01"}));
  EXPECT_TRUE(r->require_complete);
  EXPECT_EQ(r->at_step, 7u);

  // The array form has no defaults, so five values are refused; the column (30) is where the array
  // closes.
  EXPECT_EQ(refusal(R"(["op","verify",{},false,false])"),
            "invalid length 5, expected struct JsonOperationRequest with 6 elements at line 1 column 30");
  EXPECT_EQ(refusal(R"(["op"])"), "invalid length 1, expected struct JsonOperationRequest with 6 elements at line 1 column 6");
  auto null_step = read_verifiable_request(R"(["op","verify",[],false,false,null])");
  ASSERT_TRUE(null_step.ok()) << null_step.error().to_string();
  EXPECT_FALSE(null_step->at_step);
}

TEST(VerifiableRequest, Refusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t ", "EOF while parsing a value at line 2 column 2"},
      {"7", "invalid type: integer `7`, expected struct JsonOperationRequest at line 1 column 1"},
      {R"({"command":"verify"})", "missing field `operation_id` at line 1 column 20"},
      {R"({"operation_id":"op"})", "missing field `command` at line 1 column 21"},
      {R"({"operation_id":"op","command":"verify","command":"x"})", "duplicate field `command` at line 1 column 50"},
      {R"({"operation_id":"op","command":"verify"} x)", "trailing characters at line 1 column 42"},
      {R"({"operation_id":"op","command":"verify","evidence":null})",
       "invalid type: null, expected struct JsonEvidence at line 1 column 55"},
      {R"({"operation_id":"op","command":"verify","strict":null})",
       "invalid type: null, expected a boolean at line 1 column 53"},
      {R"({"operation_id":"op","command":"verify","at_step":"7"})",
       "invalid type: string \"7\", expected u64 at line 1 column 53"},
      {R"({"operation_id":"op","command":"verify","at_step":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 52"},
      {R"({"operation_id":"op","command":"verify","evidence":{"journal":["abc"]}})",
       "invalid type: string \"abc\", expected a sequence at line 1 column 68"},
      {R"({"operation_id":"op","command":"verify","evidence":{"journal":[[256]]}})",
       "invalid value: integer `256`, expected u8 at line 1 column 67"},
      {R"({"operation_id":"op","command":"verify","evidence":{"checkpoints":[[1.5]]}})",
       "invalid type: floating point `1.5`, expected u8 at line 1 column 71"},
      {R"({"operation_id":"op","command":"verify","evidence":{"session_logs":[[1]]}})",
       "invalid type: integer `1`, expected a sequence at line 1 column 70"},
      {R"({"operation_id":"op","command":"verify","evidence":{"journal":[],"journal":[]}})",
       "duplicate field `journal` at line 1 column 75"},
  };
  // Each case is checked separately, and the text is shown on failure.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace tc::verifiable::request_test
