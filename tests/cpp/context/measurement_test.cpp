// Message measurement and the execution value: estimates, fingerprints, ledger upkeep.
#include "context/measurement.hpp"

#include <gtest/gtest.h>

#include "context/assembly.hpp"
#include "context/context_fixtures.hpp"
#include "context/execution_json.hpp"
#include "json/writer.hpp"

namespace tc::context::measurement_test {
namespace {

using namespace testing;

// Wraps the parts in a User message with no tool calls.
ContextMessage parts_message(std::vector<ContentPart> parts) {
  return ContextMessage{MessageRole::User, Content(std::move(parts)), {}};
}

// Image estimates depend on the detail string, matched case-sensitively: "low" gives 85, "high"
// 680, and anything else or none 255. Base64 audio grows with the data length but never drops
// below 1. Audio given by URL counts 1.
TEST(MessageMeasurement, EstimatesOfMediaParts) {
  const auto& counter = *process_token_counter();
  auto image = [](std::optional<std::string> detail) {
    return ImagePart{DurableUrlSource{"https://x/y.png"}, std::nullopt, std::move(detail)};
  };
  auto audio = [](std::size_t bytes) { return AudioPart{DurableBase64Source{std::string(bytes, 'A')}, "audio/wav"}; };
  struct Case {
    ContentPart part;
    std::uint32_t tokens;
  };
  const std::vector<Case> cases = {
      {image("low"), 85},   {image("high"), 680},     {image("High"), 255}, {image(std::nullopt), 255},
      {audio(2133), 1},     {audio(6400), 3},         {audio(0), 1},
      {AudioPart{DurableUrlSource{"https://a"}, "audio/wav"}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(estimate_content_tokens(counter, parts_message({c.part})), c.tokens);
  // A message with no parts estimates 0.
  EXPECT_EQ(estimate_content_tokens(counter, parts_message({})), 0u);
  // Tool calls and durable content are not counted; the output is.
  ContextMessage m = tool_result("c", "hello world");
  std::get<ToolResultPart>(std::get<std::vector<ContentPart>>(m.content)[0]).durable_content =
      DurableContent{{DurableTextBlock{std::string(500, 'z')}}};
  m.tool_calls.push_back(CoreToolCall{"x", "t", json::Json("a long argument text of many tokens")});
  // Only the output text is counted, so the estimate equals the counter's figure for "hello
  // world". The 500-byte durable block and the tool-call arguments add nothing.
  EXPECT_EQ(estimate_content_tokens(counter, m), counter.count("hello world"));
}

// The execution value is an array of role, parts and tool calls, and plain string content becomes
// one text part.
TEST(MessageMeasurement, ExecutionValueForms) {
  EXPECT_EQ(json::to_compact_json(content_to_execution_json(user("hi"), {})),
            R"(["user",[{"text":"hi","type":"text"}],[]])");

  ContextMessage m = tool_result("c", "out");
  m.role = MessageRole::Tool;
  EXPECT_EQ(json::to_compact_json(content_to_execution_json(m, {})),
            R"(["tool",[{"call_id":"c","content":{"blocks":[{"text":"out","type":"text"}]},"is_error":false,"type":"tool_result"}],[]])");

  std::vector<PayloadHandle> handles = {
      PayloadHandle{0, PayloadHandleKind::ToolResult, PagedOutPayload{"ref-1", "sha256:aa", std::nullopt}, {3, std::string("c")}},
      PayloadHandle{1, PayloadHandleKind::ToolResult, ResidentPayload{}, {3, std::string("c")}},
  };
  // A paged-out handle for the call id replaces the result's content with a reference holding its
  // digest and payload_ref.
  EXPECT_EQ(json::to_compact_json(content_to_execution_json(m, PayloadHandleTable(handles))),
            R"(["tool",[{"call_id":"c","is_error":false,"reference":{"digest":"sha256:aa","payload_ref":"ref-1"},"type":"tool_result"}],[]])");
  std::swap(handles[0], handles[1]);  // the first handle of the source decides
  // After the swap the resident handle comes first for source "c", so the value equals the one
  // built without handles. A collapsed first handle gives the same value.
  EXPECT_EQ(content_to_execution_json(m, PayloadHandleTable(handles)), content_to_execution_json(m, {}));
  handles[0].residency = CollapsedPayload{};
  EXPECT_EQ(content_to_execution_json(m, PayloadHandleTable(handles)), content_to_execution_json(m, {}));

  ContextMessage calls = assistant_calling("", {});
  json::Json args = json::Json::object();
  args.push_member("b", json::Json::f64(1.0));
  args.push_member("a", json::Json::u64(2));
  calls.tool_calls.push_back(CoreToolCall{"id1", "tool", args});
  // Argument members are written in sorted order, a float keeps its ".0", and an empty text still
  // yields a text part.
  EXPECT_EQ(json::to_compact_json(content_to_execution_json(calls, {})),
            R"(["assistant",[{"text":"","type":"text"}],[{"arguments":{"a":2,"b":1.0},"id":"id1","name":"tool"}]])");
}

// The fingerprint depends on the message alone, so paging out leaves it and the ledger's copy
// unchanged. The entry id's content_digest is computed with the handle table, so it changes.
TEST(MessageMeasurement, PagingOutChangesTheEntryDigestButNotTheFingerprint) {
  ContextManager m = fresh_manager();
  append_history_message(m, tool_result("c", "payload text"), 4);
  const ContextMessage& msg = m.history.messages[0];
  const std::string fingerprint = message_fingerprint(msg);
  auto before = next_message_entry_id(ContextEntrySource::History, 0, msg, m.handles);
  set_handle_residency(m, "c", PayloadHandleKind::ToolResult, 4, PagedOutPayload{"ref", "sha256:00", std::nullopt});
  auto after = next_message_entry_id(ContextEntrySource::History, 0, msg, m.handles);
  ASSERT_TRUE(before.ok() && after.ok());
  EXPECT_NE(before->content_digest, after->content_digest);
  EXPECT_EQ(message_fingerprint(msg), fingerprint);
  EXPECT_EQ(m.history.measurements[0].fingerprint, fingerprint);
  // A fingerprint is "sha256:" (7 bytes) followed by 64 characters.
  EXPECT_EQ(fingerprint.size(), 7u + 64u);
  EXPECT_EQ(fingerprint.rfind("sha256:", 0), 0u);
}

// measured_tokens answers from the ledger only while the stored fingerprint matches the message.
// An index past both the ledger and the messages gives 0.
TEST(MessageMeasurement, LedgerLookupAndReplacement) {
  const auto& counter = *process_token_counter();
  MeasuredPartition p;
  append_measured_message(p, user("one two three"), 50);
  EXPECT_EQ(measured_tokens(p, 0, counter), 50u);
  EXPECT_EQ(measured_tokens(p, 1, counter), 0u);

  // A changed message falls back to its estimate; the stale entry stays until replaced.
  p.messages.mut(0) = user("changed");
  EXPECT_EQ(measured_tokens(p, 0, counter), counter.count("changed"));
  EXPECT_EQ(p.measurements[0].tokens, 50u);
  replace_measurement(p, 0, 9);
  EXPECT_EQ(measured_tokens(p, 0, counter), 9u);
  // replace_measurement leaves total_tokens at 50, though the entry now holds 9.
  EXPECT_EQ(p.total_tokens, 50u);  // the caller adjusts totals

  // Ledger shorter than the messages: the new measurement goes at the ledger's end.
  p.messages.push_back(user("a"));
  p.messages.push_back(user("b"));
  // With one ledger entry, index 2 lands at ledger position 1 and records message 2's fingerprint.
  // Index 5 is past all messages and adds nothing.
  replace_measurement(p, 2, 7);
  ASSERT_EQ(p.measurements.size(), 2u);
  EXPECT_EQ(p.measurements[1].fingerprint, message_fingerprint(user("b")));
  replace_measurement(p, 5, 7);
  EXPECT_EQ(p.measurements.size(), 2u);

  // A written measurement carries high_confidence and a host_provided source.
  EXPECT_EQ(json::to_compact_json(write_token_measurements(std::vector<TokenMeasurement>{p.measurements[0]})),
            R"([{"confidence":"high_confidence","fingerprint":")" + p.measurements[0].fingerprint +
                R"(","source":{"kind":"host_provided"},"tokens":9}])");
}

}  // namespace
}  // namespace tc::context::measurement_test
