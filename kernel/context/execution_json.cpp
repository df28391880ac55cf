/*
 * Builds the value that stands for one context message at execution: a three-element array of role
 * name, content parts and tool calls. A plain string message becomes a single text part. A part
 * list goes through part_value, which dispatches on the variant alternative. A tool result whose
 * call id has a handle with external or paged-out residency is written as a reference
 * (payload_ref, digest) instead of its content; any other tool result writes its durable blocks,
 * or its output as one text part.
 */
#include "context/execution_json.hpp"

#include <variant>

#include "json/record.hpp"

namespace tc::context {

namespace {

json::Json text_part_value(const std::string& text) {
  json::Json part = json::Json::object();
  part.set("type", "text");
  part.set("text", text);
  return part;
}

json::Json tool_result_value(const ToolResultPart& tr, const PayloadHandleTable& handles) {
  json::Json part = json::Json::object();
  part.set("type", "tool_result");
  part.set("call_id", tr.call_id);
  part.set("is_error", tr.is_error);
  // The handle is found by the result's call_id. A handle whose residency is neither
  // ExternalPayload nor PagedOutPayload leaves ref null, so the result falls through and is
  // written inline, as if it had no handle.
  if (const PayloadHandle* h = find_handle_by_source(handles, tr.call_id)) {
    const std::string* ref = nullptr;
    const std::string* digest = nullptr;
    if (const auto* ext = std::get_if<ExternalPayload>(&h->residency)) {
      ref = &ext->payload_ref;
      digest = &ext->digest;
    } else if (const auto* paged = std::get_if<PagedOutPayload>(&h->residency)) {
      ref = &paged->payload_ref;
      digest = &paged->digest;
    }
    if (ref != nullptr) {
      json::Json reference = json::Json::object();
      reference.set("payload_ref", *ref);
      reference.set("digest", *digest);
      part.set("reference", std::move(reference));
      // Returning here means a referenced result has no "content" member. Both pointers are set
      // from the same alternative, so digest is non-null whenever ref is.
      return part;
    }
  }
  json::Json blocks = json::Json::array();
  // durable_content takes precedence: when it is set, output is not written at all. Durable
  // content with no blocks gives "blocks": [].
  if (tr.durable_content) {
    for (const DurableContentBlock& block : tr.durable_content->blocks) blocks.push(json::to_value(block));
  } else {
    blocks.push(text_part_value(tr.output));
  }
  json::Json content = json::Json::object();
  content.set("blocks", std::move(blocks));
  part.set("content", std::move(content));
  return part;
}

json::Json part_value(const ContentPart& part, const PayloadHandleTable& handles) {
  return std::visit(
      [&](const auto& p) -> json::Json {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, TextPart>) {
          return text_part_value(p.text);
        } else if constexpr (std::is_same_v<P, ImagePart>) {
          json::Json v = json::Json::object();
          v.set("type", "image");
          v.set("source", json::to_value(p.source));
          // Image media_type and detail are omitted when absent, while audio always writes its
          // media_type.
          if (p.media_type) v.set("media_type", *p.media_type);
          if (p.detail) v.set("detail", *p.detail);
          return v;
        } else if constexpr (std::is_same_v<P, AudioPart>) {
          json::Json v = json::Json::object();
          v.set("type", "audio");
          v.set("source", json::to_value(p.source));
          v.set("media_type", p.media_type);
          return v;
        } else {
          // Every alternative other than text, image and audio reaches this branch and is handed
          // to tool_result_value.
          return tool_result_value(p, handles);
        }
      },
      static_cast<const ContentPart::variant&>(part));
}

}  // namespace

json::Json tool_calls_execution_json(const std::vector<CoreToolCall>& calls) {
  json::Json out = json::Json::array();
  for (const CoreToolCall& call : calls) {
    json::Json v = json::Json::object();
    v.set("id", call.id);
    v.set("name", call.name);
    // The arguments are copied first, so content_to_value works on the copy and call.arguments is
    // left as it is.
    json::Json args = call.arguments;
    json::content_to_value(args);
    v.set("arguments", std::move(args));
    out.push(std::move(v));
  }
  return out;
}

json::Json content_to_execution_json(const ContextMessage& message, const PayloadHandleTable& handles) {
  json::Json out = json::Json::array();
  // The order is role, content, tool calls. A message without tool calls still gets an empty array
  // as its third element.
  out.push(json::Json(message_role_name(message.role)));
  json::Json content = json::Json::array();
  if (const auto* text = std::get_if<std::string>(&message.content)) {
    content.push(text_part_value(*text));
  } else {
    for (const ContentPart& part : std::get<std::vector<ContentPart>>(message.content)) {
      content.push(part_value(part, handles));
    }
  }
  out.push(std::move(content));
  out.push(tool_calls_execution_json(message.tool_calls));
  return out;
}

}  // namespace tc::context
