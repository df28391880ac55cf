/*
 * Turns live context messages into their stored form and is read back by the restore side.
 * project_stored_message pairs the role's name, the body from project_message_body, the tool calls
 * as compact JSON and the token count it is given. project_message_body tries four forms in a
 * fixed order: tool results kept structured, flattened text (inline, or a reference when its tool
 * call's payload handle is external or paged out), a lone tool result that does not flatten, then
 * structured durable content built block by block. Only the kernel's payload handles and the live
 * configuration's preview size are read; a block that is refused or fails validation stops through
 * invariant_failed.
 */
#include "runtime/kernel/wire/driver/projection/stored_message.hpp"

#include <algorithm>

#include "context/manager.hpp"
#include "json/writer.hpp"
#include "types/message_text.hpp"
#include "runtime/kernel/wire/config/defaults.hpp"
#include "util/invariant.hpp"

namespace tc::driver {
namespace {

// Prefix of every invariant failure raised while building structured durable content.
constexpr const char* kDurableModel = "every non-tool message uses the canonical durable content model";

// Never returns: the rule and the specific error are joined into one sentence, for example the
// prefix, then ": ", then the refusal text from durable_block_from_part.
[[noreturn]] void durable_model_violated(const std::string& error) {
  const std::string sentence = std::string(kDurableModel) + ": " + error;
  invariant_failed(sentence.c_str(), __FILE__, __LINE__);
}

// With a live configuration its preview_bytes is used; otherwise the default configuration's
// value, read once into a function-local static on first use.
std::size_t preview_bound(const config::ResolvedOperationConfig* live_config) {
  if (live_config != nullptr) return live_config->payload_policy.preview_bytes;
  static const std::uint32_t fallback = config::default_operation_config().payload_policy.preview_bytes;
  return fallback;
}

// Before genesis there is no kernel and so no handle; the null result then counts as staying in
// context.
const context::PayloadHandle* first_handle_of(const MessageProjectionScope& scope, std::string_view call_id) {
  if (scope.kernel == nullptr) return nullptr;
  return context::find_handle_by_source(scope.kernel->context.handles, call_id);
}

// A handle absent, resident or collapsed keeps its tool result in the context.
bool stays_in_context(const context::PayloadHandle* handle) {
  return handle == nullptr || context::is_resident(handle->residency) || context::is_collapsed(handle->residency);
}

// Callers pass only lists whose parts are all tool results; std::get would throw on any other
// alternative.
state::StructuredMessageBody tool_results_body(const std::vector<ContentPart>& parts) {
  state::StructuredMessageBody body;
  body.durable_tool_results.reserve(parts.size());
  for (const ContentPart& part : parts) body.durable_tool_results.push_back(durable_tool_result_from_part(std::get<ToolResultPart>(part)));
  return body;
}

bool is_tool_result(const ContentPart& part) { return std::holds_alternative<ToolResultPart>(part); }

// A referenced body: the whole text goes along when the preview is not that text.
state::ReferencedMessageBody referenced_body(std::uint32_t handle_id, std::string digest, std::string preview,
                                             FlattenedMessage& flat) {
  // Handle id, digest and preview come from the handle's residency, while call id and error flag
  // come from the flattened message.
  state::ReferencedMessageBody body{handle_id, std::move(digest), std::move(preview), flat.tool_call_id, flat.is_error};
  // When the preview already equals the whole text, the text is stored once; restore_body then
  // falls back to the preview, so the text comes back unchanged either way.
  if (body.preview != flat.text) body.text = std::move(flat.text);
  return body;
}

}  // namespace

// The inverse is tool_result_part in the restore messages code, which rebuilds the output and
// durable content from these fields.
state::DurableToolResult durable_tool_result_from_part(const ToolResultPart& part) {
  state::DurableToolResult out;
  out.call_id = part.call_id;
  out.is_error = part.is_error;
  if (part.durable_content) {
    out.blocks = part.durable_content->blocks;
    // The output is kept separately only when joining the text blocks would not reproduce it, so
    // the common case stores the text once.
    if (part.output != state::joined_text_blocks(out.blocks)) out.output = part.output;
  } else {
    // With no durable content the output travels as one text block, and the flag tells restore to
    // leave durable_content unset.
    out.blocks.push_back(DurableContentBlock{DurableTextBlock{part.output}});
    out.no_durable_content = true;
  }
  return out;
}

// Text, image and audio become blocks; every other alternative, tool results included, falls
// through to the refusal.
Result<DurableContentBlock, std::string> durable_block_from_part(const ContentPart& part) {
  if (const TextPart* text = std::get_if<TextPart>(&part)) return DurableContentBlock{DurableTextBlock{text->text}};
  if (const ImagePart* image = std::get_if<ImagePart>(&part)) {
    DurableImageBlock block;
    block.source = image->source;
    block.media_type = image->media_type;
    // The detail goes under "detail" in provider options, where image_detail reads it back on
    // restore.
    if (image->detail) {
      json::Json options = json::Json::object();
      options.set("detail", json::Json(*image->detail));
      block.provider_options = std::move(options);
    }
    return DurableContentBlock{std::move(block)};
  }
  if (const AudioPart* audio = std::get_if<AudioPart>(&part)) {
    DurableAudioBlock block;
    block.source = audio->source;
    block.media_type = audio->media_type;
    return DurableContentBlock{std::move(block)};
  }
  return Err{std::string("a structured message cannot embed a tool result; durable tool results use their separate envelope")};
}

state::StoredMessageBody project_message_body(const MessageProjectionScope& scope, const CoreMessage& message) {
  // 1. Tool results that stay in context.
  if (const auto* parts = std::get_if<std::vector<ContentPart>>(&message.content)) {
    // A single tool result stays structured only while its handle is absent, resident or
    // collapsed; an external or paged-out one falls through so it can become a reference.
    if (parts->size() == 1 && is_tool_result(parts->front()) &&
        stays_in_context(first_handle_of(scope, std::get<ToolResultPart>(parts->front()).call_id))) {
      return tool_results_body(*parts);
    }
    // Two or more parts that are all tool results stay structured whatever their handles are.
    if (parts->size() >= 2 && std::all_of(parts->begin(), parts->end(), is_tool_result)) return tool_results_body(*parts);
  }
  // 2. Flattenable content: a reference when its tool call's payload lives outside.
  if (std::optional<FlattenedMessage> flat = flatten_message_text(message)) {
    // Only text tied to a tool call can be a reference, because the handle is looked up by that
    // call id.
    if (flat->tool_call_id) {
      const context::PayloadHandle* handle = first_handle_of(scope, *flat->tool_call_id);
      if (handle != nullptr) {
        // External payload: the preview is the text cut to at most the preview bound in bytes,
        // without splitting a character.
        if (const auto* external = std::get_if<context::ExternalPayload>(&handle->residency)) {
          return referenced_body(handle->id, external->digest,
                                 std::string(truncate_at_char_boundary(flat->text, preview_bound(scope.live_config))),
                                 *flat);
        }
        // Paged-out payload: the preview comes from the context's tool output preview for this
        // call id, not from the preview bound.
        if (const auto* paged = std::get_if<context::PagedOutPayload>(&handle->residency)) {
          return referenced_body(handle->id, paged->digest,
                                 context::truncate_tool_output_preview(flat->text, *flat->tool_call_id), *flat);
        }
      }
    }
    // No tool call id, no handle, or a resident or collapsed handle: the whole text is stored
    // inline.
    return state::InlineMessageBody{std::move(flat->text), std::move(flat->tool_call_id), flat->is_error};
  }
  // 3. A tool result that does not flatten (it carries durable content) while its payload
  // lives outside keeps its durable tool result form.
  const auto& parts = std::get<std::vector<ContentPart>>(message.content);
  if (parts.size() == 1 && is_tool_result(parts.front())) return tool_results_body(parts);
  // 4. Structured durable content (a content that does not flatten is a part list).
  DurableContent content;
  content.blocks.reserve(parts.size());
  // Each part is converted and then validated; the first failure stops the process, so no partial
  // body is ever returned.
  for (const ContentPart& part : parts) {
    Result<DurableContentBlock, std::string> block = durable_block_from_part(part);
    if (!block) durable_model_violated(block.error());
    if (std::optional<std::string> bad = validate_durable_content(block.value())) durable_model_violated(*bad);
    content.blocks.push_back(std::move(block).value());
  }
  // The tool result list stays empty, because a structured body holds either durable content or
  // tool results, never both.
  return state::StructuredMessageBody{std::move(content), {}};
}

std::vector<state::LogicalToolCall> project_tool_calls(const std::vector<CoreToolCall>& calls) {
  std::vector<state::LogicalToolCall> out;
  out.reserve(calls.size());
  // Arguments are written as compact JSON text; restore_tool_call parses them back and refuses
  // text that does not decode.
  for (const CoreToolCall& call : calls) out.push_back({call.id, call.name, json::to_compact_json(call.arguments)});
  return out;
}

state::StoredMessageState project_stored_message(const MessageProjectionScope& scope,
                                                 state::StoredMessagePartition partition, const CoreMessage& message,
                                                 std::uint32_t tokens) {
  // The role is stored by name; restore maps it back with identify_message_role_str.
  return state::StoredMessageState{partition, std::string(message_role_name(message.role)),
                                   project_message_body(scope, message), project_tool_calls(message.tool_calls), tokens};
}

}  // namespace tc::driver
