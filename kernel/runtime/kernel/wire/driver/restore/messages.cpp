/*
 * Rebuilds live messages from their stored form, the inverse of the stored-message projection.
 * restore_history_messages resolves the role, restores the body through restore_body, and parses
 * each tool call's JSON arguments. Inline and referenced bodies become plain text, or a single
 * tool_result part when a tool call id is present. Structured bodies become tool_result parts or
 * parts built from durable blocks, and are validated before any conversion. Block-level helpers
 * return plain error strings, and the body-level code wraps them into checkpoint_incompatible
 * faults.
 */
#include "runtime/kernel/wire/driver/restore/messages.hpp"

#include "json/reader.hpp"
#include "runtime/kernel/wire/driver/restore/incompatible.hpp"

namespace tc::driver {
namespace {

// Refusal texts that restore_durable_block returns for media blocks it cannot turn into parts.
constexpr std::string_view kImageSourcesOnly = "this kernel only restores image url/base64 sources";
constexpr std::string_view kAudioNeedsMediaType = "audio durable block requires media_type";
constexpr std::string_view kMediaSourceOutside = "this kernel content vocabulary cannot restore the durable media source";

// Prefix for refusals about durable tool results, followed by the specific reason.
wire::KernelFault tool_results_refusal(std::string_view why) {
  return checkpoint_incompatible("the checkpoint carries durable tool results this runtime cannot restore: " +
                                 std::string(why));
}

// The detail of an image part: a text under "detail" of the block's provider options.
std::optional<std::string> image_detail(const DurableMedia& media) {
  // A missing or non-object options value, or a non-string detail, gives no detail rather than a
  // refusal.
  if (!media.provider_options || !media.provider_options->is_object()) return std::nullopt;
  const json::Json* detail = media.provider_options->get("detail");
  if (detail == nullptr || !detail->is_string()) return std::nullopt;
  return detail->as_string();
}

bool url_or_base64(const DurableSource& source) {
  return std::holds_alternative<DurableUrlSource>(source) || std::holds_alternative<DurableBase64Source>(source);
}

// A durable tool result as a tool_result part: its own output, else its text blocks
// joined, with its blocks kept whole as the durable content.
ToolResultPart tool_result_part(const state::DurableToolResult& result) {
  ToolResultPart part;
  part.call_id = result.call_id;
  // A carried output wins; otherwise the text blocks are joined, matching the projection, which
  // leaves out an output equal to that join.
  part.output = result.output ? *result.output : state::joined_text_blocks(result.blocks);
  part.is_error = result.is_error;
  // Durable content is restored only when the stored result had its own; the flag marks the single
  // text block as synthesized.
  if (!result.no_durable_content) part.durable_content = DurableContent{result.blocks};
  return part;
}

Result<Content, wire::KernelFault> restore_structured(const state::StructuredMessageBody& body) {
  if (!body.durable_tool_results.empty()) {
    // Tool results and durable content in the same body are refused.
    if (body.durable_content) {
      return Err{checkpoint_incompatible("the checkpoint durable tool results must not carry another body form")};
    }
    for (const state::DurableToolResult& result : body.durable_tool_results) {
      // Every result is checked, non-empty call id and valid blocks, before any part is built, so
      // a refusal never follows partial work.
      if (result.call_id.empty()) return Err{tool_results_refusal("tool result call_id must be a non-empty string")};
      if (std::optional<std::string> bad = validate_durable_content(result.blocks)) {
        return Err{tool_results_refusal(*bad)};
      }
    }
    std::vector<ContentPart> parts;
    parts.reserve(body.durable_tool_results.size());
    for (const state::DurableToolResult& result : body.durable_tool_results) {
      parts.push_back(ContentPart{tool_result_part(result)});
    }
    return Content{std::move(parts)};
  }
  // A structured body with neither tool results nor durable content is refused.
  if (!body.durable_content) return Err{checkpoint_incompatible("the checkpoint structured message body has no content")};
  if (std::optional<std::string> bad = validate_durable_content(body.durable_content->blocks)) {
    return Err{checkpoint_incompatible("the checkpoint carries invalid durable content: " + *bad)};
  }
  Result<Content, std::string> content = restore_durable_content(body.durable_content->blocks);
  if (!content) {
    return Err{checkpoint_incompatible("the checkpoint carries durable content this runtime cannot restore: " +
                                       content.error())};
  }
  return std::move(content).value();
}

Result<Content, wire::KernelFault> restore_body(const state::StoredMessageBody& body) {
  if (const auto* text = std::get_if<state::InlineMessageBody>(&body)) {
    return restore_text_content(text->text, text->tool_call_id, text->is_error);
  }
  if (const auto* reference = std::get_if<state::ReferencedMessageBody>(&body)) {
    // The whole text when carried, else the preview, which the projection leaves standing alone
    // only when it equals the whole text.
    return restore_text_content(reference->text ? *reference->text : reference->preview, reference->tool_call_id,
                                reference->is_error);
  }
  return restore_structured(std::get<state::StructuredMessageBody>(body));
}

}  // namespace

Content restore_text_content(std::string text, const std::optional<std::string>& tool_call_id, bool is_error) {
  // Without a tool call id the content is bare text; with one it is a single tool_result part with
  // no durable content.
  if (!tool_call_id) return Content{std::move(text)};
  ToolResultPart part;
  part.call_id = *tool_call_id;
  part.output = std::move(text);
  part.is_error = is_error;
  return Content{std::vector<ContentPart>{ContentPart{std::move(part)}}};
}

Result<ContentPart, std::string> restore_durable_block(const DurableContentBlock& block) {
  if (const auto* text = std::get_if<DurableTextBlock>(&block)) return ContentPart{TextPart{text->text}};
  if (const auto* image = std::get_if<DurableImageBlock>(&block)) {
    // Images restore only from url or base64 sources; audio only from base64 and only with a media
    // type; any other block kind is refused.
    if (!url_or_base64(image->source)) return Err{std::string(kImageSourcesOnly)};
    return ContentPart{ImagePart{image->source, image->media_type, image_detail(*image)}};
  }
  if (const auto* audio = std::get_if<DurableAudioBlock>(&block)) {
    if (!std::holds_alternative<DurableBase64Source>(audio->source)) return Err{std::string(kMediaSourceOutside)};
    if (!audio->media_type) return Err{std::string(kAudioNeedsMediaType)};
    return ContentPart{AudioPart{audio->source, *audio->media_type}};
  }
  return Err{std::string(kMediaSourceOutside)};
}

Result<Content, std::string> restore_durable_content(const std::vector<DurableContentBlock>& blocks) {
  std::vector<ContentPart> parts;
  parts.reserve(blocks.size());
  for (const DurableContentBlock& block : blocks) {
    TC_TRY_ASSIGN(ContentPart part, restore_durable_block(block));
    parts.push_back(std::move(part));
  }
  // A single text block collapses to bare text, so [text "hi"] becomes "hi", while [text, image]
  // stays a part list.
  if (parts.size() == 1) {
    if (auto* text = std::get_if<TextPart>(&parts.front())) return Content{std::move(text->text)};
  }
  return Content{std::move(parts)};
}

Result<CoreToolCall, wire::KernelFault> restore_tool_call(const state::LogicalToolCall& call) {
  // Arguments were stored as compact JSON text by project_tool_calls; text that does not parse is
  // refused, naming the call.
  json::Read<json::Json> arguments = json::parse_value_text(call.arguments);
  if (!arguments) {
    return Err{checkpoint_incompatible("tool call " + call.call_id + " carries arguments that do not decode: " +
                                       arguments.error().to_string())};
  }
  return CoreToolCall{call.call_id, call.name, std::move(arguments).value()};
}

Result<CoreMessage, wire::KernelFault> restore_history_messages(const std::string& role,
                                                                const state::StoredMessageBody& body,
                                                                const std::vector<state::LogicalToolCall>& tool_calls) {
  // A role name the kernel does not know is refused before the body is examined.
  json::Read<MessageRole> matched = identify_message_role_str(role);
  if (!matched) return Err{checkpoint_incompatible("the checkpoint carries message role " + role)};
  TC_TRY_ASSIGN(Content content, restore_body(body));
  std::vector<CoreToolCall> calls;
  calls.reserve(tool_calls.size());
  for (const state::LogicalToolCall& call : tool_calls) {
    TC_TRY_ASSIGN(CoreToolCall restored, restore_tool_call(call));
    calls.push_back(std::move(restored));
  }
  return CoreMessage{matched.value(), std::move(content), std::move(calls)};
}

}  // namespace tc::driver
