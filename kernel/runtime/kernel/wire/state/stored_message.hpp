// The message records of the context VM state: a stored message (partition, role, body,
// tool calls, tokens), its body in one of three forms (inline text, a reference to a
// payload handle, structured durable content), the tool calls it carries and the durable
// tool results of a structured body, and the knowledge slot that reuses them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "context/partitions.hpp"
#include "json/record.hpp"
#include "json/member_readers.hpp"
#include "types/durable_content.hpp"
#include "util/variant_members.hpp"

namespace tc::state {

enum class StoredMessagePartition : std::uint8_t { System, History };
inline constexpr std::array<std::string_view, 2> kStoredMessagePartitionNames = {"system", "history"};

struct LogicalToolCall {
  std::string call_id;
  std::string name;
  std::string arguments;  // JSON text, never an embedded value
  friend bool operator==(const LogicalToolCall&, const LogicalToolCall&) = default;
};

struct DurableToolResult {
  std::string call_id;
  bool is_error = false;
  std::vector<DurableContentBlock> blocks;
  // The result carried only its text output (one text block): restored without durable
  // content. Left out when false.
  bool no_durable_content = false;
  // The result's output text when it is not the text blocks joined; left out otherwise.
  std::optional<std::string> output = std::nullopt;
  friend bool operator==(const DurableToolResult&, const DurableToolResult&) = default;
};

struct InlineMessageBody {
  std::string text;
  std::optional<std::string> tool_call_id;  // written as null when absent
  bool is_error = false;
  friend bool operator==(const InlineMessageBody&, const InlineMessageBody&) = default;
};

// A tool result whose payload lives in a payload handle outside the context.
struct ReferencedMessageBody {
  std::uint32_t handle_id = 0;
  std::string digest;
  std::string preview;
  std::optional<std::string> tool_call_id;
  bool is_error = false;
  // The message's whole text when the preview does not reproduce it; left out otherwise.
  std::optional<std::string> text = std::nullopt;
  friend bool operator==(const ReferencedMessageBody&, const ReferencedMessageBody&) = default;
};

struct StructuredMessageBody {
  std::optional<DurableContent> durable_content;         // left out when absent
  std::vector<DurableToolResult> durable_tool_results;  // left out when empty
  friend bool operator==(const StructuredMessageBody&, const StructuredMessageBody&) = default;
};

// Tag "form": inline, reference, structured.
struct StoredMessageBody : std::variant<InlineMessageBody, ReferencedMessageBody, StructuredMessageBody> {
  using variant::variant;
  TC_VARIANT_MEMBERS(StoredMessageBody);
};

struct StoredMessageState {
  StoredMessagePartition partition = StoredMessagePartition::History;
  std::string role;
  StoredMessageBody body;
  std::vector<LogicalToolCall> tool_calls;  // always written
  std::uint32_t tokens = 0;
  friend bool operator==(const StoredMessageState&, const StoredMessageState&) = default;
};

// A knowledge slot: its message and pending body in their stored form, and the members kept
// as the slot holds them (flattened: key, tokens .. evict_at_boundary, use_count and
// last_used_step).
struct KnowledgeSlotState {
  context::KnowledgeSlotPlainState plain;
  std::string role;
  StoredMessageBody body;
  std::vector<LogicalToolCall> tool_calls;           // always written
  std::optional<StoredMessageState> pending;         // left out when absent
  friend bool operator==(const KnowledgeSlotState&, const KnowledgeSlotState&) = default;
};

// The texts of the text blocks joined: the output a durable tool result restores to unless
// it carries its own.
std::string joined_text_blocks(const std::vector<DurableContentBlock>& blocks);

// Writers (a value each) and readers over a parsed JSON value.
json::Json write_stored_message(const StoredMessageState& message);
// Inserts "body" into the object under construction.
void write_stored_message_body(json::Json& obj, const StoredMessageBody& body);
// Inserts "tool_calls" into the object under construction.
void write_logical_tool_calls(json::Json& obj, const std::vector<LogicalToolCall>& calls);
// Inserts "knowledge" with one object per slot.
void write_knowledge_slots(json::Json& obj, const std::vector<KnowledgeSlotState>& slots);

json::Read<StoredMessageState> read_stored_message_state(const json::Json& value);
json::Read<StoredMessagePartition> read_stored_message_partition(const json::Json& value);
json::Read<StoredMessageBody> read_stored_message_body(const json::Json& value);
json::Read<std::vector<LogicalToolCall>> read_logical_tool_calls(const json::Json& value);
json::Read<std::vector<DurableToolResult>> read_durable_tool_results(const json::Json& content);
json::Read<std::vector<KnowledgeSlotState>> read_knowledge_slots(const json::Json& value);
json::Read<std::vector<StoredMessageState>> read_stored_messages(const json::Json& value);

}  // namespace tc::state

namespace tc::json {

template <>
struct EnumSpec<tc::state::StoredMessagePartition> {
  static constexpr auto names = tc::state::kStoredMessagePartitionNames;
};
template <>
struct RecordSpec<tc::state::LogicalToolCall> {
  using R = tc::state::LogicalToolCall;
  static constexpr std::string_view name = "LogicalToolCall";
  static constexpr auto fields = Fields{req("call_id", &R::call_id), req("name", &R::name), req("arguments", &R::arguments)};
};
template <>
struct RecordSpec<tc::state::DurableToolResult> {
  using R = tc::state::DurableToolResult;
  static constexpr std::string_view name = "DurableToolResult";
  static constexpr auto fields = Fields{req("call_id", &R::call_id), req("is_error", &R::is_error), req("blocks", &R::blocks),
                                        def("no_durable_content", &R::no_durable_content), opt("output", &R::output)};
};
template <>
struct RecordSpec<tc::state::InlineMessageBody> {
  using R = tc::state::InlineMessageBody;
  static constexpr std::string_view name = "InlineMessageBody";
  static constexpr auto fields =
      Fields{req("text", &R::text), opt("tool_call_id", &R::tool_call_id).always(), def("is_error", &R::is_error).always()};
};
template <>
struct RecordSpec<tc::state::ReferencedMessageBody> {
  using R = tc::state::ReferencedMessageBody;
  static constexpr std::string_view name = "ReferencedMessageBody";
  static constexpr auto fields =
      Fields{req("handle_id", &R::handle_id), req("digest", &R::digest), req("preview", &R::preview),
             opt("tool_call_id", &R::tool_call_id).always(), def("is_error", &R::is_error).always(),
             opt("text", &R::text)};
};
template <>
struct RecordSpec<tc::state::StructuredMessageBody> {
  using R = tc::state::StructuredMessageBody;
  static constexpr std::string_view name = "StructuredMessageBody";
  static constexpr auto fields =
      Fields{opt("durable_content", &R::durable_content), def("durable_tool_results", &R::durable_tool_results)};
};
template <>
struct UnionSpec<tc::state::StoredMessageBody> {
  static constexpr std::string_view name = "StoredMessageBody";
  static constexpr std::string_view tag = "form";
  static constexpr std::array<std::string_view, 3> names = {"inline", "reference", "structured"};
  static constexpr TagIndex index = TagIndex::Never;
};
template <>
struct RecordSpec<tc::state::StoredMessageState> {
  using R = tc::state::StoredMessageState;
  static constexpr std::string_view name = "StoredMessageState";
  static constexpr auto fields = Fields{
      req("partition", &R::partition), req("role", &R::role),
      req("body", &R::body).read_with(&tc::json::as_content<tc::state::StoredMessageBody>),
      def("tool_calls", &R::tool_calls).always(), req("tokens", &R::tokens)};
};
template <>
struct RecordSpec<tc::context::KnowledgeSlotPlainState> {
  using R = tc::context::KnowledgeSlotPlainState;
  static constexpr std::string_view name = "KnowledgeSlotPlainState";
  static constexpr auto fields = Fields{opt("key", &R::key).always(),
                                        req("tokens", &R::tokens),
                                        req("pinned", &R::pinned),
                                        req("evict_at_boundary", &R::evict_at_boundary),
                                        def("use_count", &R::use_count).always(),
                                        opt("last_used_step", &R::last_used_step).always()};
};
template <>
struct RecordSpec<tc::state::KnowledgeSlotState> {
  using R = tc::state::KnowledgeSlotState;
  static constexpr std::string_view name = "KnowledgeSlotState";
  static constexpr auto fields = Fields{
      flat(&R::plain).only("key"),
      req("role", &R::role),
      req("body", &R::body).read_with(&tc::json::as_content<tc::state::StoredMessageBody>),
      flat(&R::plain).part("tokens", "evict_at_boundary"),
      def("tool_calls", &R::tool_calls).always(),
      opt("pending", &R::pending),
      flat(&R::plain).part("use_count", "last_used_step")};
};

}  // namespace tc::json
