// Stored messages back into core messages: each body form, the structured body's shape rules
// and block conversions, tool call arguments, and the refusal texts in their order.
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "runtime/kernel/wire/driver/restore/messages.hpp"

namespace tc::driver::messages_restore_test {
namespace {

using state::DurableToolResult;
using state::InlineMessageBody;
using state::ReferencedMessageBody;
using state::StructuredMessageBody;

// Wraps one text string as a durable text block.
DurableContentBlock text_block(std::string text) { return DurableContentBlock{DurableTextBlock{std::move(text)}}; }

// Builds a media block of the variant chosen by kind: 1 is image, 2 audio, 3 video, and any other
// value, kFile included, falls to the file block. The options text is parsed with value() taken
// unchecked, so callers pass only JSON that parses.
DurableContentBlock media_block(std::size_t kind, DurableSource source, std::optional<std::string> media_type = {},
                                std::optional<std::string_view> options = {}) {
  // The provider options start empty and are filled below only when an options text is given.
  DurableMedia media{std::move(source), std::move(media_type), std::nullopt};
  if (options) media.provider_options = json::parse_value_text(*options).value();
  switch (kind) {
    case 1: return DurableContentBlock{DurableImageBlock{media}};
    case 2: return DurableContentBlock{DurableAudioBlock{media}};
    case 3: return DurableContentBlock{DurableVideoBlock{media}};
    default: return DurableContentBlock{DurableFileBlock{media}};
  }
}
// The kinds media_block switches on; kFile is 4, which reaches the default branch.
constexpr std::size_t kImage = 1, kAudio = 2, kVideo = 3, kFile = 4;

// The default URL is non-empty; url("") is what triggers the empty-URL refusal.
DurableSource url(std::string u = "https://x/y.png") { return DurableUrlSource{std::move(u)}; }
DurableSource b64() { return DurableBase64Source{"aGVsbG8="}; }
// A file-id source, which the refusal cases expect an image block to reject.
DurableSource file_id() { return DurableFileIdSource{"f1", {"p", "e"}}; }

// A structured body with content and an empty tool-result list, so only the content path is
// exercised.
StructuredMessageBody content_body(std::vector<DurableContentBlock> blocks) {
  return StructuredMessageBody{DurableContent{std::move(blocks)}, {}};
}

// Returns "ok" when the restore succeeds; otherwise it checks that the fault is
// CheckpointIncompatible and returns the message, so each case compares by text alone.
std::string refusal(const std::string& role, const state::StoredMessageBody& body,
                    const std::vector<state::LogicalToolCall>& calls = {}) {
  auto r = restore_history_messages(role, body, calls);
  if (r) return "ok";
  EXPECT_EQ(r.error().code, wire::FaultCode::CheckpointIncompatible);
  return r.error().message;
}

// Restores with no tool calls and records a failure with the fault message; on failure it returns
// an empty CoreMessage, so later checks fail instead of reading an error as a value.
CoreMessage restored(const state::StoredMessageBody& body, const std::string& role = "assistant") {
  auto r = restore_history_messages(role, body, {});
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r ? *r : CoreMessage{};
}

// std::get throws bad_variant_access when the content is a plain string, so this is used only
// where a part list is expected.
const std::vector<ContentPart>& parts(const CoreMessage& m) { return std::get<std::vector<ContentPart>>(m.content); }

// Each case breaks at least one rule, and its expected text fixes which check fires first; for
// example, the tool body with both content and an empty call_id is refused for carrying both
// forms, not for the call_id.
TEST(HistoryMessageRestore, RefusalsInCheckOrder) {
  // Prefix shared by the last five refusals.
  const std::string cannot = "the checkpoint carries durable content this runtime cannot restore: ";
  struct Case {
    std::string role;
    state::StoredMessageBody body;
    std::string message;
  };
  // Roles are compared exactly: "User" is refused here, while "user" is accepted in the cases
  // below.
  const std::vector<Case> cases = {
      {"User", InlineMessageBody{"t", std::nullopt, false}, "the checkpoint carries message role User"},
      {"developer", InlineMessageBody{"t", std::nullopt, false}, "the checkpoint carries message role developer"},
      // Both forms at once is refused before any block is looked at.
      {"tool", StructuredMessageBody{DurableContent{{media_block(kVideo, url())}}, {{"", false, {}}}},
       "the checkpoint durable tool results must not carry another body form"},
      {"tool", StructuredMessageBody{std::nullopt, {{"c1", false, {text_block("a")}}, {"", false, {}}}},
       "the checkpoint carries durable tool results this runtime cannot restore: tool result call_id must be a "
       "non-empty string"},
      {"tool", StructuredMessageBody{std::nullopt, {{"c1", false, {media_block(kImage, url(""))}}}},
       "the checkpoint carries durable tool results this runtime cannot restore: content URL must be a non-empty "
       "string"},
      {"user", StructuredMessageBody{}, "the checkpoint structured message body has no content"},
      {"user", content_body({text_block("a"), media_block(kImage, DurableBase64Source{"***"})}),
       "the checkpoint carries invalid durable content: content base64 data is not valid base64"},
      {"user", content_body({media_block(kImage, file_id())}), cannot + "this kernel only restores image url/base64 sources"},
      {"user", content_body({media_block(kAudio, b64())}), cannot + "audio durable block requires media_type"},
      {"user", content_body({media_block(kAudio, url(), "audio/wav")}),
       cannot + "this kernel content vocabulary cannot restore the durable media source"},
      {"user", content_body({media_block(kVideo, url())}),
       cannot + "this kernel content vocabulary cannot restore the durable media source"},
      {"user", content_body({media_block(kFile, b64(), "application/pdf")}),
       cannot + "this kernel content vocabulary cannot restore the durable media source"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.role, c.body), c.message) << c.message;
}

TEST(HistoryMessageRestore, TextBodies) {
  // An inline body with no call id becomes a user message with plain string content and no tool
  // calls.
  EXPECT_EQ(restored(InlineMessageBody{"hi", std::nullopt, false}, "user"),
            (CoreMessage{MessageRole::User, Content{std::string("hi")}, {}}));
  // With a call id, even without an error, the body is one tool_result part.
  const CoreMessage inline_result = restored(InlineMessageBody{"out", "c1", false}, "tool");
  ASSERT_EQ(parts(inline_result).size(), 1u);
  // The fields are call id, text, error flag, and durable content, which stays empty for an inline
  // body.
  EXPECT_EQ(std::get<ToolResultPart>(parts(inline_result)[0]), (ToolResultPart{"c1", "out", false, std::nullopt}));
  // A reference shows its preview; handle and digest stay in the handle table.
  EXPECT_EQ(std::get<std::string>(restored(ReferencedMessageBody{3, "sha256:d", "pre", std::nullopt, false}).content),
            "pre");
  // The reference's call id and error flag carry into the tool result, and the preview becomes its
  // text.
  const CoreMessage ref_result = restored(ReferencedMessageBody{3, "sha256:d", "pre", "c2", true}, "tool");
  EXPECT_EQ(std::get<ToolResultPart>(parts(ref_result)[0]), (ToolResultPart{"c2", "pre", true, std::nullopt}));
}

TEST(HistoryMessageRestore, StructuredBodies) {
  // One text block is plain text; two are a two-part list; none an empty list.
  EXPECT_EQ(std::get<std::string>(restored(content_body({text_block("only")})).content), "only");
  // Two text blocks keep their order as two parts instead of being joined.
  EXPECT_EQ(parts(restored(content_body({text_block("a"), text_block("b")}))).size(), 2u);
  // An empty block list restores to an empty part list, not an empty string.
  EXPECT_TRUE(parts(restored(content_body({}))).empty());

  // One image block stays a one-part list; a text "detail" option becomes the detail.
  const CoreMessage image =
      restored(content_body({media_block(kImage, url(), "image/png", R"({"detail":"low","x":1})")}));
  ASSERT_EQ(parts(image).size(), 1u);
  EXPECT_EQ(std::get<ImagePart>(parts(image)[0]), (ImagePart{url(), "image/png", "low"}));
  // Only a string detail is taken; the numeric 2 is dropped, just as the extra "x" key is skipped
  // above.
  const CoreMessage numeric = restored(content_body({media_block(kImage, b64(), std::nullopt, R"({"detail":2})")}));
  EXPECT_FALSE(std::get<ImagePart>(parts(numeric)[0]).detail.has_value());
  const CoreMessage audio = restored(content_body({media_block(kAudio, b64(), "audio/wav")}));
  EXPECT_EQ(std::get<AudioPart>(parts(audio)[0]), (AudioPart{b64(), "audio/wav"}));

  // A tool result joins its text blocks and keeps every block, a video one included.
  const std::vector<DurableContentBlock> blocks = {media_block(kImage, url()), text_block("one"), text_block("two"),
                                                   media_block(kVideo, url())};
  // Text blocks are joined with no separator, so "one" and "two" give "onetwo". The whole block
  // list is kept as durable content, including the video block that a content body would refuse.
  const CoreMessage tool = restored(StructuredMessageBody{std::nullopt, {{"c9", true, blocks}}}, "tool");
  ASSERT_EQ(parts(tool).size(), 1u);
  EXPECT_EQ(std::get<ToolResultPart>(parts(tool)[0]), (ToolResultPart{"c9", "onetwo", true, DurableContent{blocks}}));
}

TEST(HistoryMessageRestore, ToolCalls) {
  // Each call's arguments arrive as JSON text and are decoded into a JSON value; "{}" becomes an
  // empty object.
  const auto r = restore_history_messages(
      "assistant", InlineMessageBody{"", std::nullopt, false},
      {{"c1", "read", "{}"}, {"c2", "write", R"({"path":"a","n":[1,2]})"}});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->tool_calls.size(), 2u);
  EXPECT_EQ(r->tool_calls[0], (CoreToolCall{"c1", "read", json::Json::object()}));
  // Nested arrays and key order survive the decode.
  EXPECT_EQ(r->tool_calls[1].arguments, json::parse_value_text(R"({"path":"a","n":[1,2]})").value());

  // Two JSON values in one argument text are refused, not truncated to the first.
  const std::string bad = refusal("assistant", InlineMessageBody{"", std::nullopt, false}, {{"c7", "x", "{} {}"}});
  // rfind from position 0 returning 0 is a starts-with check. The prefix names the call id, and
  // the parser's own error follows it.
  EXPECT_EQ(bad.rfind("tool call c7 carries arguments that do not decode: ", 0), 0u) << bad;
  EXPECT_NE(bad.find("trailing characters"), std::string::npos) << bad;
}

}  // namespace
}  // namespace tc::driver::messages_restore_test
