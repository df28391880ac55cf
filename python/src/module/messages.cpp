/*
 * Builds the class specs for the host's message values: ContentPartObj, ToolCall, ModelMessage and
 * SessionData. ContentPartObj is one flat record for every part kind, with `type` and
 * `source_kind` telling which optional fields apply. Two static factories build the common text
 * and URL-image parts. ModelMessage carries both a text content and optional parts, the same pair
 * that model_message_from_kernel fills from kernel messages.
 */
#include "module/messages.hpp"

#include "binding/function.hpp"
#include "json/error.hpp"

namespace tc::py {

namespace {

// Sets only type and text; every other optional field stays empty. The result type is PyResult,
// but this factory never fails.
PyResult<ContentPartObj> text_part(std::string text) {
  ContentPartObj part;
  part.type = "text";
  part.text = std::move(text);
  return part;
}

// source_kind "url" matches what fill_source writes for a kernel URL source, so host-built and
// kernel-built image parts look alike. media_type is left unset.
PyResult<ContentPartObj> image_url(std::string url, std::optional<std::string> detail) {
  ContentPartObj part;
  part.type = "image";
  part.url = std::move(url);
  part.source_kind = "url";
  part.detail = std::move(detail);
  return part;
}

}  // namespace

const ClassSpec<ContentPartObj>& ContentPartObj::py_class() {
  using C = ContentPartObj;
  // Every field is writable, and most default to None, so a part can be built with any mix of
  // fields whatever its type.
  static const ClassSpec<C> spec{
      .name = "ContentPartObj",
      .signature = "(type, text=None, url=None, source_kind=None, source_data=None, media_type=None, detail=None, "
                   "call_id=None, output=None, is_error=None, file_id=None, provider_id=None, endpoint_id=None)",
      .fields =
          {
              field<&C::type>("type"),
              field<&C::text>("text"),
              field<&C::url>("url"),
              field<&C::source_kind>(
                  "source_kind",
                  {.doc = "Durable source discriminator for non-URL media (`base64`, `fileId`, or `object`)."}),
              field<&C::source_data>("source_data", {.doc = "Durable base64 payload when `source_kind == \"base64\"`."}),
              field<&C::media_type>("media_type"),
              field<&C::detail>("detail"),
              field<&C::call_id>("call_id"),
              field<&C::output>("output"),
              field<&C::is_error>("is_error"),
              field<&C::file_id>("file_id"),
              field<&C::provider_id>("provider_id"),
              field<&C::endpoint_id>("endpoint_id"),
          },
      .methods =
          {
              static_method<C, "text_part", "(text)", &text_part>(),
              static_method<C, "image_url", "(url, detail=None)", &image_url>(),
          },
      .repr = [](const C& v) { return "ContentPart(type=" + json::quote_text(v.type) + ")"; },
  };
  return spec;
}

const ClassSpec<ToolCall>& ToolCall::py_class() {
  using C = ToolCall;
  static const ClassSpec<C> spec{
      .name = "ToolCall",
      .signature = "(id, name, arguments)",
      .fields =
          {
              field<&C::id>("id"),
              field<&C::name>("name"),
              field<&C::arguments>("arguments", {.doc = "Arguments encoded as a JSON string. Python: `json.dumps(args)`."}),
          },
      .repr = [](const C& v) { return "ToolCall(id=" + json::quote_text(v.id) + ", name=" + json::quote_text(v.name) + ")"; },
  };
  return spec;
}

const ClassSpec<ModelMessage>& ModelMessage::py_class() {
  using C = ModelMessage;
  // With none_gives_default, tool_calls=None at construction gives the default value. Because the
  // field is read-only, it cannot be reassigned afterwards.
  static const ClassSpec<C> spec{
      .name = "ModelMessage",
      .signature = "(role, content, tool_calls=None, content_parts=None)",
      .fields =
          {
              field<&C::role>("role"),
              field<&C::content>("content"),
              field<&C::content_parts>("content_parts"),
              field<&C::tool_calls>("tool_calls", {.read_only = true, .none_gives_default = true}),
          },
      .repr =
          [](const C& v) {
            // The count appears only when content_parts is present: three parts give ", parts=3",
            // an empty list gives ", parts=0", and None omits it.
            std::string parts = v.content_parts ? ", parts=" + std::to_string(v.content_parts->size()) : "";
            return "ModelMessage(role=" + json::quote_text(v.role) + ", content=" + json::quote_text(v.content) + parts + ")";
          },
  };
  return spec;
}

const ClassSpec<SessionData>& SessionData::py_class() {
  using C = SessionData;
  // metadata is JSON text rather than a dict. The timestamps are floats in milliseconds and
  // default to 0.0.
  static const ClassSpec<C> spec{
      .name = "SessionData",
      .signature = "(session_id, agent_id, messages, metadata=..., created_at_ms=0.0, updated_at_ms=0.0)",
      .doc = "A completed session transcript for durable-memory extraction.",
      .fields =
          {
              field<&C::session_id>("session_id"),
              field<&C::agent_id>("agent_id"),
              field<&C::messages>("messages"),
              field<&C::metadata>("metadata", {.doc = "JSON-encoded metadata blob."}),
              field<&C::created_at_ms>("created_at_ms"),
              field<&C::updated_at_ms>("updated_at_ms"),
          },
      .repr =
          [](const C& v) {
            // Only the two ids are shown; the messages and metadata are left out of the repr.
            return "SessionData(session_id=" + json::quote_text(v.session_id) + ", agent_id=" + json::quote_text(v.agent_id) + ")";
          },
  };
  return spec;
}

}  // namespace tc::py
