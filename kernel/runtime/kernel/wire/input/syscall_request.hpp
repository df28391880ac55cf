// Syscall requests: what a task asks the kernel to do on its behalf. They reach the kernel
// decoded from tool calls or, as here, inside the parent_requests of a child completion,
// where they are read from buffered content and written into the canonical input.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "runtime/kernel/wire/input/task_update.hpp"
#include "runtime/kernel/wire/scalar/branded.hpp"
#include "types/agent.hpp"
#include "types/memory_kind.hpp"
#include "util/variant_members.hpp"

namespace tc::input {

// A memory entry a task proposes to write. name, kind and content must be present when read.
// description and evidence_refs may be absent, and then keep their defaults: an empty string and
// an empty list.
struct MemoryWriteProposal {
  std::string name;
  MemoryKind kind = MemoryKind::User;
  std::string content;
  std::string description;
  std::vector<std::string> evidence_refs;
  friend bool operator==(const MemoryWriteProposal&, const MemoryWriteProposal&) = default;
};

// A memory query in which every member may be absent, so {} reads as empty text, no kinds and no
// limit. limit is optional, so an absent limit stays distinct from a given 0.
struct MemoryQueryProposal {
  std::string text;
  std::vector<MemoryKind> kinds;
  std::optional<std::uint32_t> limit;
  friend bool operator==(const MemoryQueryProposal&, const MemoryQueryProposal&) = default;
};

// Asks for a workflow built from the given spec; spec is required when read.
struct SubmitWorkflowRequest {
  WorkflowSpec spec;
  friend bool operator==(const SubmitWorkflowRequest&, const SubmitWorkflowRequest&) = default;
};
// Adds nodes to a workflow; nodes must be present when read.
struct AppendWorkflowNodesRequest {
  std::vector<WorkflowNode> nodes;
  friend bool operator==(const AppendWorkflowNodesRequest&, const AppendWorkflowNodesRequest&) = default;
};
// lease_turns is optional, so leaving it out is not the same as giving 0.
struct ActivateSkillRequest {
  std::string name;
  std::optional<std::uint32_t> lease_turns;
  friend bool operator==(const ActivateSkillRequest&, const ActivateSkillRequest&) = default;
};
// Nests a TaskUpdate, whose own members are all optional, under the required update member.
struct UpdateTaskRequest {
  TaskUpdate update;
  friend bool operator==(const UpdateTaskRequest&, const UpdateTaskRequest&) = default;
};
// The proposal sits in its own member, so the proposal's kind, a MemoryKind, does not clash with
// the request's own kind tag at the outer level.
struct RequestMemoryWriteRequest {
  MemoryWriteProposal proposal;
  friend bool operator==(const RequestMemoryWriteRequest&, const RequestMemoryWriteRequest&) = default;
};
struct RequestMemoryQueryRequest {
  MemoryQueryProposal query;
  friend bool operator==(const RequestMemoryQueryRequest&, const RequestMemoryQueryRequest&) = default;
};
// A message to one task. Every member but ttl_turns is required, and the payload is named by a
// handle rather than carried in the request.
struct SendMessageRequest {
  std::string message_id;
  wire::TaskId to;
  std::string message_kind;
  wire::HandleId payload_handle;
  std::optional<std::uint32_t> ttl_turns;
  friend bool operator==(const SendMessageRequest&, const SendMessageRequest&) = default;
};
// The same members as SendMessageRequest, plus channel_id, with the subscribers list taking the
// place of the single to.
struct PublishChannelRequest {
  std::string channel_id;
  std::string message_id;
  std::vector<wire::TaskId> subscribers;
  std::string message_kind;
  wire::HandleId payload_handle;
  std::optional<std::uint32_t> ttl_turns;
  friend bool operator==(const PublishChannelRequest&, const PublishChannelRequest&) = default;
};
// Used both as the initial value of ReceiveMailboxRequest::limit and, through
// detail::default_mailbox_limit, as the codec's default for that member.
inline constexpr std::uint32_t kDefaultMailboxReceiveLimit = 16;
struct ReceiveMailboxRequest {
  std::uint32_t limit = kDefaultMailboxReceiveLimit;
  friend bool operator==(const ReceiveMailboxRequest&, const ReceiveMailboxRequest&) = default;
};
// channel_id is the only member, and it is required.
struct ReceiveChannelRequest {
  std::string channel_id;
  friend bool operator==(const ReceiveChannelRequest&, const ReceiveChannelRequest&) = default;
};
// object_id is required when read; the 0 initializer matters only for a default-constructed
// request.
struct ReadObjectRequest {
  std::uint32_t object_id = 0;
  friend bool operator==(const ReadObjectRequest&, const ReadObjectRequest&) = default;
};
// handle_id is the only member, and it is required.
struct PageInRequest {
  wire::HandleId handle_id;
  friend bool operator==(const PageInRequest&, const PageInRequest&) = default;
};

// Tagged by "kind"; the alternative's index is the request kind's index 0..11.
struct SyscallRequest
    : std::variant<SubmitWorkflowRequest, AppendWorkflowNodesRequest, ActivateSkillRequest, UpdateTaskRequest,
                   RequestMemoryWriteRequest, RequestMemoryQueryRequest, SendMessageRequest, PublishChannelRequest,
                   ReceiveMailboxRequest, ReceiveChannelRequest, ReadObjectRequest, PageInRequest> {
  using variant::variant;
  TC_VARIANT_MEMBERS(SyscallRequest);
};

// The kind names in the order of the variant's alternatives: name k selects alternative k.
// Reordering either the names or the alternatives changes which request a given kind decodes to.
inline constexpr std::array<std::string_view, 12> kSyscallRequestKindNames = {
    "submit_workflow",      "append_workflow_nodes", "activate_skill",   "update_task",
    "request_memory_write", "request_memory_query",  "send_message",     "publish_channel",
    "receive_mailbox",      "receive_channel",       "read_object",      "page_in"};

// One request from buffered content (object or array form; the kind as a name or index).
Status<json::Error> read_syscall_request(json::Source& s, SyscallRequest& out);
// The same read over a value already in memory, returning the request or the error.
json::Read<SyscallRequest> read_syscall_request(const json::Json& content);
Status<json::Error> read_memory_write_proposal(json::Source& s, MemoryWriteProposal& out);
Status<json::Error> read_memory_query_proposal(json::Source& s, MemoryQueryProposal& out);
// Reads a JSON array of task ids. read_task_id_list_value does the same over a buffered value.
Status<json::Error> read_task_id_list(json::Source& s, std::vector<wire::TaskId>& out);
json::Read<std::vector<wire::TaskId>> read_task_id_list_value(const json::Json& value);

// The canonical value of one request: "kind" and its members, conditional ones left out.
json::Json write_syscall_request_value(const SyscallRequest& request);
// Inserts "parent_requests" with one object per request, in order.
void write_syscall_request(json::Json& obj, const std::vector<SyscallRequest>& requests);

namespace detail {
// A function rather than the constant, so that it can be handed to default_to in the
// ReceiveMailboxRequest spec below.
inline std::uint32_t default_mailbox_limit() { return kDefaultMailboxReceiveLimit; }
}  // namespace detail

}  // namespace tc::input

template <>
struct tc::json::RecordSpec<tc::input::MemoryWriteProposal> {
  static constexpr std::string_view name = "MemoryWriteProposal";
  // In these specs, req members must be present when read, def members may be absent and keep
  // their defaults, and opt members map onto std::optional.
  static constexpr auto fields = Fields{
      req("name", &tc::input::MemoryWriteProposal::name), req("kind", &tc::input::MemoryWriteProposal::kind),
      req("content", &tc::input::MemoryWriteProposal::content), def("description", &tc::input::MemoryWriteProposal::description),
      def("evidence_refs", &tc::input::MemoryWriteProposal::evidence_refs)};
};
template <>
struct tc::json::RecordSpec<tc::input::MemoryQueryProposal> {
  static constexpr std::string_view name = "MemoryQueryProposal";
  static constexpr auto fields = Fields{def("text", &tc::input::MemoryQueryProposal::text),
                                        def("kinds", &tc::input::MemoryQueryProposal::kinds),
                                        opt("limit", &tc::input::MemoryQueryProposal::limit)};
};
template <>
struct tc::json::RecordSpec<tc::input::SubmitWorkflowRequest> {
  static constexpr std::string_view name = "SubmitWorkflowRequest";
  static constexpr auto fields = Fields{req("spec", &tc::input::SubmitWorkflowRequest::spec)};
};
template <>
struct tc::json::RecordSpec<tc::input::AppendWorkflowNodesRequest> {
  static constexpr std::string_view name = "AppendWorkflowNodesRequest";
  static constexpr auto fields = Fields{req("nodes", &tc::input::AppendWorkflowNodesRequest::nodes)};
};
template <>
struct tc::json::RecordSpec<tc::input::ActivateSkillRequest> {
  static constexpr std::string_view name = "ActivateSkillRequest";
  static constexpr auto fields =
      Fields{req("name", &tc::input::ActivateSkillRequest::name), opt("lease_turns", &tc::input::ActivateSkillRequest::lease_turns)};
};
template <>
struct tc::json::RecordSpec<tc::input::UpdateTaskRequest> {
  static constexpr std::string_view name = "UpdateTaskRequest";
  static constexpr auto fields = Fields{req("update", &tc::input::UpdateTaskRequest::update)};
};
template <>
struct tc::json::RecordSpec<tc::input::RequestMemoryWriteRequest> {
  static constexpr std::string_view name = "RequestMemoryWriteRequest";
  static constexpr auto fields = Fields{req("proposal", &tc::input::RequestMemoryWriteRequest::proposal)};
};
template <>
struct tc::json::RecordSpec<tc::input::RequestMemoryQueryRequest> {
  static constexpr std::string_view name = "RequestMemoryQueryRequest";
  static constexpr auto fields = Fields{req("query", &tc::input::RequestMemoryQueryRequest::query)};
};
template <>
struct tc::json::RecordSpec<tc::input::SendMessageRequest> {
  static constexpr std::string_view name = "SendMessageRequest";
  static constexpr auto fields = Fields{
      req("message_id", &tc::input::SendMessageRequest::message_id), req("to", &tc::input::SendMessageRequest::to),
      req("message_kind", &tc::input::SendMessageRequest::message_kind),
      req("payload_handle", &tc::input::SendMessageRequest::payload_handle), opt("ttl_turns", &tc::input::SendMessageRequest::ttl_turns)};
};
template <>
struct tc::json::RecordSpec<tc::input::PublishChannelRequest> {
  static constexpr std::string_view name = "PublishChannelRequest";
  static constexpr auto fields = Fields{
      req("channel_id", &tc::input::PublishChannelRequest::channel_id), req("message_id", &tc::input::PublishChannelRequest::message_id),
      req("subscribers", &tc::input::PublishChannelRequest::subscribers),
      req("message_kind", &tc::input::PublishChannelRequest::message_kind),
      req("payload_handle", &tc::input::PublishChannelRequest::payload_handle),
      opt("ttl_turns", &tc::input::PublishChannelRequest::ttl_turns)};
};
template <>
struct tc::json::RecordSpec<tc::input::ReceiveMailboxRequest> {
  static constexpr std::string_view name = "ReceiveMailboxRequest";
  // limit is the only def member here marked always(). Its default comes from
  // detail::default_mailbox_limit, the same 16 that the member is initialized to.
  static constexpr auto fields =
      Fields{def("limit", &tc::input::ReceiveMailboxRequest::limit).default_to(tc::input::detail::default_mailbox_limit).always()};
};
template <>
struct tc::json::RecordSpec<tc::input::ReceiveChannelRequest> {
  static constexpr std::string_view name = "ReceiveChannelRequest";
  static constexpr auto fields = Fields{req("channel_id", &tc::input::ReceiveChannelRequest::channel_id)};
};
template <>
struct tc::json::RecordSpec<tc::input::ReadObjectRequest> {
  static constexpr std::string_view name = "ReadObjectRequest";
  static constexpr auto fields = Fields{req("object_id", &tc::input::ReadObjectRequest::object_id)};
};
template <>
struct tc::json::RecordSpec<tc::input::PageInRequest> {
  static constexpr std::string_view name = "PageInRequest";
  static constexpr auto fields = Fields{req("handle_id", &tc::input::PageInRequest::handle_id)};
};
template <>
struct tc::json::UnionSpec<tc::input::SyscallRequest> {
  static constexpr std::string_view name = "SyscallRequest";
  static constexpr std::string_view tag = "kind";
  // Uses the same array as kSyscallRequestKindNames, so the codec's tag names cannot drift from
  // that list.
  static constexpr auto names = tc::input::kSyscallRequestKindNames;
};
