// Live messages in their stored form: inline text, references to payload handles that live
// outside the context (with their previews), structured tool results and durable content,
// and the invariant of a content outside the durable model.
#include <gtest/gtest.h>

#include "context/manager.hpp"
#include "json/writer.hpp"
#include "runtime/kernel/wire/driver/projection/stored_message.hpp"
#include "scheduler/turn_fixture.hpp"
#include "util/invariant.hpp"

namespace tc::driver::stored_message_projection_test {
namespace {

// A message with the given parts and no tool calls.
CoreMessage message(MessageRole role, std::vector<ContentPart> parts) {
  return CoreMessage{role, Content{std::move(parts)}, {}};
}
// A tool result part; is_error defaults to false.
ContentPart tool_result(std::string call_id, std::string output, bool is_error = false) {
  ToolResultPart part;
  part.call_id = std::move(call_id);
  part.output = std::move(output);
  part.is_error = is_error;
  return part;
}
// An image with a URL source; the expected JSON below carries detail under provider_options only
// when it is present.
ContentPart image(std::optional<std::string> detail) {
  ImagePart part;
  part.source = DurableUrlSource{"https://x/i.png"};
  part.media_type = "image/png";
  part.detail = std::move(detail);
  return part;
}

// The body as its canonical-form JSON text.
std::string shown(const state::StoredMessageBody& body) { return json::to_compact_json(json::to_value(body)); }

struct Kernel {
  sched::SemanticKernel k = sched::testing::genesis();
  // Handle ids start at 4 and rise by one per handle, so the first handle added is 4 and the
  // second is 5; the source names the call id the handle is matched by.
  void handle(std::string source, context::PayloadResidency residency) {
    k.context.handles.push_back(context::PayloadHandle{static_cast<std::uint32_t>(k.context.handles.size() + 4),
                                                       context::PayloadHandleKind::ToolResult, std::move(residency),
                                                       {9, std::move(source)}});
  }
  // Projects with this kernel and no configuration, so the default preview size applies.
  state::StoredMessageBody body(const CoreMessage& m) const { return project_message_body({&k, nullptr}, m); }
};

TEST(StoredMessageProjection, BodiesByForm) {
  Kernel k;
  k.handle("resident-call", context::ResidentPayload{});
  k.handle("ext", context::ExternalPayload{"ref-e", "sha256:e", 5000});
  k.handle("paged", context::PagedOutPayload{"ref-p", "sha256:p", std::nullopt});
  k.handle("ext", context::ResidentPayload{});  // only the first handle of a source counts

  struct Case {
    std::string name;
    CoreMessage message;
    std::string expected;
  };
  // A lone tool result stays structured with no_durable_content whatever its handle; text before a
  // resident tool result flattens to inline text "ab" with the call id; text before an external
  // one becomes a reference to handle 5 whose preview is the flattened text; two results stay
  // structured even when one has an external handle; images make durable content; no parts give
  // empty inline text.
  const std::vector<Case> cases = {
      {"plain text", CoreMessage{MessageRole::User, Content{std::string("hi")}, {}},
       R"({"form":"inline","is_error":false,"text":"hi","tool_call_id":null})"},
      {"one tool result, no handle", message(MessageRole::Tool, {tool_result("none", "out", true)}),
       R"({"durable_tool_results":[{"blocks":[{"text":"out","type":"text"}],"call_id":"none","is_error":true,)"
       R"("no_durable_content":true}],)"
       R"("form":"structured"})"},
      {"one tool result, resident handle", message(MessageRole::Tool, {tool_result("resident-call", "out")}),
       R"({"durable_tool_results":[{"blocks":[{"text":"out","type":"text"}],"call_id":"resident-call",)"
       R"("is_error":false,"no_durable_content":true}],"form":"structured"})"},
      {"text then tool result flatten", message(MessageRole::Tool, {TextPart{"a"}, tool_result("resident-call", "b")}),
       R"({"form":"inline","is_error":false,"text":"ab","tool_call_id":"resident-call"})"},
      {"text then external tool result", message(MessageRole::Tool, {TextPart{"a"}, tool_result("ext", "b")}),
       R"({"digest":"sha256:e","form":"reference","handle_id":5,"is_error":false,"preview":"ab",)"
       R"("tool_call_id":"ext"})"},
      {"two tool results, one with a handle",
       message(MessageRole::Tool, {tool_result("ext", "1"), tool_result("x", "2")}),
       R"({"durable_tool_results":[{"blocks":[{"text":"1","type":"text"}],"call_id":"ext","is_error":false,)"
       R"("no_durable_content":true},{"blocks":[{"text":"2","type":"text"}],"call_id":"x","is_error":false,)"
       R"("no_durable_content":true}],"form":"structured"})"},
      {"text and image with detail", message(MessageRole::User, {TextPart{"look"}, image("high")}),
       R"({"durable_content":{"blocks":[{"text":"look","type":"text"},{"media_type":"image/png",)"
       R"("provider_options":{"detail":"high"},"source":{"kind":"url","url":"https://x/i.png"},"type":"image"}]},)"
       R"("form":"structured"})"},
      {"image without detail", message(MessageRole::User, {image(std::nullopt)}),
       R"({"durable_content":{"blocks":[{"media_type":"image/png","source":{"kind":"url","url":"https://x/i.png"},)"
       R"("type":"image"}]},"form":"structured"})"},
      {"empty part list", message(MessageRole::Assistant, {}),
       R"({"form":"inline","is_error":false,"text":"","tool_call_id":null})"},
  };
  // Bodies are compared as compact JSON text, where keys appear sorted, as in the expected
  // strings.
  for (const Case& c : cases) EXPECT_EQ(shown(k.body(c.message)), c.expected) << c.name;
}

TEST(StoredMessageProjection, PreviewsOfPayloadsOutsideTheContext) {
  Kernel k;
  // Here ext is the first handle, so its id is 4, and paged is 5.
  k.handle("ext", context::ExternalPayload{"ref-e", "sha256:e", 5000});
  k.handle("paged", context::PagedOutPayload{"ref-p", "sha256:p", std::nullopt});

  // External: the first 2048 bytes by default, fewer when byte 2048 cuts a character.
  const std::string ascii(5000, 'x');
  auto external = std::get<state::ReferencedMessageBody>(k.body(message(MessageRole::Tool, {tool_result("ext", ascii)})));
  EXPECT_EQ(external.preview, ascii.substr(0, 2048));
  EXPECT_EQ(external.handle_id, 4u);
  // Bytes 2047 and 2048 hold one two-byte character, so a cut at 2048 would split it and the
  // preview stops after the 2047 y's.
  const std::string wide = std::string(2047, 'y') + "\xC3\xA9" + std::string(100, 'z');
  external = std::get<state::ReferencedMessageBody>(k.body(message(MessageRole::Tool, {tool_result("ext", wide)})));
  EXPECT_EQ(external.preview, std::string(2047, 'y'));
  // The live configuration's preview size governs when one is held.
  config::ResolvedOperationConfig cfg = config::default_operation_config();
  // Setting the live configuration's preview to 10 bytes shortens the external preview to 10 x's.
  cfg.payload_policy.preview_bytes = 10;
  external = std::get<state::ReferencedMessageBody>(
      project_message_body({&k.k, &cfg}, message(MessageRole::Tool, {tool_result("ext", ascii)})));
  EXPECT_EQ(external.preview, std::string(10, 'x'));

  // Paged out: 160 bytes and the marker that tells the model how to read the rest.
  auto paged = std::get<state::ReferencedMessageBody>(k.body(message(MessageRole::Tool, {tool_result("paged", ascii)})));
  EXPECT_EQ(paged.preview, context::truncate_tool_output_preview(ascii, "paged"));
  EXPECT_EQ(paged.preview.substr(0, 161), std::string(160, 'x') + "\xE2");
  EXPECT_NE(paged.preview.find("4840 bytes omitted"), std::string::npos);
  // The reference carries the digest of the paged handle, not of the external one.
  EXPECT_EQ(paged.digest, "sha256:p");

  // Without a kernel there are no handles: inline.
  EXPECT_TRUE(std::holds_alternative<state::InlineMessageBody>(
      project_message_body({}, message(MessageRole::Tool, {TextPart{"a"}, tool_result("ext", "b")}))));
}

TEST(StoredMessageProjection, StoredMessageCarriesRoleToolCallsAndTokens) {
  Kernel k;
  CoreMessage m{MessageRole::Assistant, Content{std::string("calling")},
                {CoreToolCall{"c1", "search", json::parse_value_text(R"({"q": "x", "n": 2})").value()}}};
  // The token count 7 and the partition are passed through as given.
  const state::StoredMessageState s = project_stored_message({&k.k, nullptr}, state::StoredMessagePartition::History, m, 7);
  EXPECT_EQ(s.role, "assistant");
  EXPECT_EQ(s.tokens, 7u);
  EXPECT_EQ(s.partition, state::StoredMessagePartition::History);
  ASSERT_EQ(s.tool_calls.size(), 1u);
  // Arguments are re-written in canonical form: keys sorted and spacing removed, so {"q": "x",
  // "n": 2} becomes {"n":2,"q":"x"}.
  EXPECT_EQ(s.tool_calls[0], (state::LogicalToolCall{"c1", "search", R"({"n":2,"q":"x"})"}));
}

TEST(StoredMessageProjection, ContentOutsideTheDurableModelIsAnInvariant) {
  Kernel k;
  // Like invariant_of in the scheduler tests, it returns the violation message cut before " (", or
  // "no invariant" when projection returns normally.
  const auto sentence = [&](const CoreMessage& m) -> std::string {
    try {
      k.body(m);
    } catch (const InvariantViolation& v) {
      const std::string what = v.what();
      return what.substr(0, what.find(" ("));
    }
    return "no invariant";
  };
  // A tool message that mixes a tool result with an image fits neither the tool-result envelope
  // nor structured content.
  EXPECT_EQ(sentence(message(MessageRole::Tool, {tool_result("c", "x"), image(std::nullopt)})),
            "every non-tool message uses the canonical durable content model: a structured message cannot embed a "
            "tool result; durable tool results use their separate envelope");
  // An image whose URL is empty fails the durable content model's own check; only the message
  // prefix and that check's wording are asserted.
  ImagePart empty_url;
  empty_url.source = DurableUrlSource{""};
  const std::string bad = sentence(message(MessageRole::User, {ContentPart{empty_url}}));
  EXPECT_EQ(bad.rfind("every non-tool message uses the canonical durable content model: ", 0), 0u) << bad;
  EXPECT_NE(bad.find("must be a non-empty string"), std::string::npos) << bad;
}

}  // namespace
}  // namespace tc::driver::stored_message_projection_test
