// The records of local IPC between the tasks of one operation: mailbox messages, the
// mailbox of a task control block, the operation's broadcast channels and the descriptors
// of shared payload objects. One declaration serves the kernel's in-memory state and the
// scheduler state's JSON form (the codecs are compiled once, in types.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "context/partitions.hpp"
#include "json/record.hpp"
#include "util/special_members.hpp"

namespace tc::obs {
// A count of machine-word width (observation/payload.hpp): refused as "usize".
Status<json::Error> read_usize(json::Source& s, std::uint64_t& out);
}  // namespace tc::obs

namespace tc::sched {

enum class MessagePriority : std::uint8_t { Low = 0, Normal = 1, High = 2, Critical = 3 };
inline constexpr std::array<std::string_view, 4> kMessagePriorityNames = {"low", "normal", "high", "critical"};

struct MailboxMessage {
  std::string id;    // the sender's message id
  std::string from;  // sender task id
  std::string to;    // recipient task id, or the channel id
  std::string kind;
  std::uint32_t payload_handle = 0;  // id of the object carrying the payload
  MessagePriority priority = MessagePriority::Normal;
  std::uint32_t timestamp = 0;              // the turn it was made
  std::optional<std::uint32_t> expires_at;  // the turn from which it is expired
  friend bool operator==(const MailboxMessage&, const MailboxMessage&) = default;
};

// Expired at `turn` when it carries an expiry turn that `turn` has reached.
inline bool message_expired(const MailboxMessage& m, std::uint32_t turn) {
  return m.expires_at && turn >= *m.expires_at;
}

inline constexpr std::uint64_t kMailboxCapacity = 64;
// The most message ids a seen window remembers.
inline constexpr std::size_t kSeenWindow = 256;

struct Mailbox {
  std::deque<MailboxMessage> queue;  // oldest first
  std::uint64_t capacity = kMailboxCapacity;
  std::set<std::string> seen;         // exactly the ids of seen_order
  std::deque<std::string> seen_order;  // oldest first, at most 256
  TC_COPY_RECORD_MEMBERS(Mailbox);
};

// A named broadcast buffer: a fixed subscriber list and one read cursor per subscriber.
struct Channel {
  std::vector<std::string> subscribers;
  std::deque<MailboxMessage> buffer;  // oldest first
  std::uint64_t capacity = kMailboxCapacity;
  std::map<std::string, std::uint64_t> cursors;  // buffered messages each subscriber has taken
  std::set<std::string> seen;
  std::deque<std::string> seen_order;
  TC_COPY_RECORD_MEMBERS(Channel);
};

// A channel with its id, as the scheduler state lists it.
struct LocalChannelState {
  std::string channel_id;
  Channel channel;
  friend bool operator==(const LocalChannelState&, const LocalChannelState&) = default;
};

enum class ObjectKindWord : std::uint8_t {
  ToolResult, Memory, Knowledge, Artifact, AgentResult, Dataset, File, WorkflowOutput, Custom
};
inline constexpr std::array<std::string_view, 8> kObjectKindNames = {
    "tool_result", "memory", "knowledge", "artifact", "agent_result", "dataset", "file", "workflow_output"};

// One of the eight named kinds, or a custom kind with its own name. JSON: the name, or
// {"custom": name}.
struct ObjectKind {
  ObjectKindWord word = ObjectKindWord::ToolResult;
  std::string custom;  // Custom only
  friend bool operator==(const ObjectKind&, const ObjectKind&) = default;
};

using context::PayloadResidency;

// A payload that tasks share, registered under its object id.
struct ObjectDescriptor {
  std::uint32_t id = 0;
  ObjectKind kind;
  std::string owner;  // the task that registered it
  std::string digest;
  std::uint64_t size = 0;
  PayloadResidency residency;
  std::optional<std::string> payload_ref;
  std::uint64_t version = 0;
  std::optional<std::string> preview;
  friend bool operator==(const ObjectDescriptor&, const ObjectDescriptor&) = default;
};

// Member readers and writers of the forms above that are not records of their own.
namespace ipc_codec {
Status<json::Error> read_messages(json::Source& s, std::deque<MailboxMessage>& out);
json::Json messages_value(const std::deque<MailboxMessage>& v);
void write_messages(json::CompactWriter& w, const std::deque<MailboxMessage>& v);
Status<json::Error> read_seen_set(json::Source& s, std::set<std::string>& out);
json::Json seen_set_value(const std::set<std::string>& v);
void write_seen_set(json::CompactWriter& w, const std::set<std::string>& v);
Status<json::Error> read_seen_order(json::Source& s, std::deque<std::string>& out);
json::Json seen_order_value(const std::deque<std::string>& v);
void write_seen_order(json::CompactWriter& w, const std::deque<std::string>& v);
Status<json::Error> read_cursors(json::Source& s, std::map<std::string, std::uint64_t>& out);
json::Json cursors_value(const std::map<std::string, std::uint64_t>& v);
void write_cursors(json::CompactWriter& w, const std::map<std::string, std::uint64_t>& v);
Status<json::Error> read_object_kind(json::Source& s, ObjectKind& out);
json::Json object_kind_value(const ObjectKind& v);
void write_object_kind(json::CompactWriter& w, const ObjectKind& v);
Status<json::Error> read_residency(json::Source& s, PayloadResidency& out);
json::Json residency_value(const PayloadResidency& v);
void write_residency(json::CompactWriter& w, const PayloadResidency& v);
inline std::uint64_t default_capacity() { return kMailboxCapacity; }

// The members a mailbox and a channel share: a message ring and a seen window.
template <class R>
constexpr auto messages_field(std::string_view name, std::deque<MailboxMessage> R::*member) {
  return json::req(name, member).read_with(&read_messages).write_with(&messages_value, &write_messages);
}
template <class R>
constexpr auto seen_field(std::set<std::string> R::*member) {
  return json::def("seen", member).read_with(&read_seen_set).write_with(&seen_set_value, &write_seen_set).always();
}
template <class R>
constexpr auto seen_order_field(std::deque<std::string> R::*member) {
  return json::def("seen_order", member)
      .read_with(&read_seen_order)
      .write_with(&seen_order_value, &write_seen_order)
      .always();
}
}  // namespace ipc_codec

}  // namespace tc::sched

template <>
struct tc::json::EnumSpec<tc::sched::MessagePriority> {
  static constexpr auto names = tc::sched::kMessagePriorityNames;
};

template <>
struct tc::json::RecordSpec<tc::sched::MailboxMessage> {
  using R = tc::sched::MailboxMessage;
  static constexpr std::string_view name = "MailboxMessage";
  static constexpr auto fields =
      Fields{req("id", &R::id),       req("from", &R::from),           req("to", &R::to),
             req("kind", &R::kind),   req("payload_handle", &R::payload_handle), req("priority", &R::priority),
             req("timestamp", &R::timestamp), opt("expires_at", &R::expires_at)};
  static constexpr Unknown unknown = Unknown::Skip;
};

template <>
struct tc::json::RecordSpec<tc::sched::Mailbox> {
  using R = tc::sched::Mailbox;
  static constexpr std::string_view name = "Mailbox";
  static constexpr auto fields = Fields{tc::sched::ipc_codec::messages_field("queue", &R::queue),
                                        tc::sched::ipc_codec::seen_field(&R::seen),
                                        tc::sched::ipc_codec::seen_order_field(&R::seen_order),
                                        req("capacity", &R::capacity).read_with(&tc::obs::read_usize)};
};

template <>
struct tc::json::RecordSpec<tc::sched::Channel> {
  using R = tc::sched::Channel;
  static constexpr std::string_view name = "Channel";
  static constexpr auto fields = Fields{
      req("subscribers", &R::subscribers),
      tc::sched::ipc_codec::messages_field("buffer", &R::buffer),
      def("cursors", &R::cursors)
          .read_with(&tc::sched::ipc_codec::read_cursors)
          .write_with(&tc::sched::ipc_codec::cursors_value, &tc::sched::ipc_codec::write_cursors)
          .always(),
      tc::sched::ipc_codec::seen_field(&R::seen),
      tc::sched::ipc_codec::seen_order_field(&R::seen_order),
      req("capacity", &R::capacity).read_with(&tc::obs::read_usize)};
  static constexpr Unknown unknown = Unknown::Skip;
};

template <>
struct tc::json::RecordSpec<tc::sched::LocalChannelState> {
  using R = tc::sched::LocalChannelState;
  static constexpr std::string_view name = "LocalChannelState";
  static constexpr auto fields = Fields{req("channel_id", &R::channel_id), req("channel", &R::channel)};
};

template <>
struct tc::json::RecordSpec<tc::sched::ObjectDescriptor> {
  using R = tc::sched::ObjectDescriptor;
  static constexpr std::string_view name = "ObjectDescriptor";
  static constexpr auto fields = Fields{
      req("id", &R::id),
      req("kind", &R::kind)
          .read_with(&tc::sched::ipc_codec::read_object_kind)
          .write_with(&tc::sched::ipc_codec::object_kind_value, &tc::sched::ipc_codec::write_object_kind),
      req("owner", &R::owner),
      req("digest", &R::digest),
      req("size", &R::size),
      req("residency", &R::residency)
          .read_with(&tc::sched::ipc_codec::read_residency)
          .write_with(&tc::sched::ipc_codec::residency_value, &tc::sched::ipc_codec::write_residency),
      opt("payload_ref", &R::payload_ref).always(),
      req("version", &R::version),
      opt("preview", &R::preview)};
  static constexpr Unknown unknown = Unknown::Skip;
};

template <>
struct tc::json::RecordSpec<tc::context::ExternalPayload> {
  using R = tc::context::ExternalPayload;
  static constexpr std::string_view name = "ExternalPayload";
  static constexpr auto fields =
      Fields{req("payload_ref", &R::payload_ref), req("digest", &R::digest), req("original_size", &R::original_size)};
};

template <>
struct tc::json::RecordSpec<tc::context::PagedOutPayload> {
  using R = tc::context::PagedOutPayload;
  static constexpr std::string_view name = "PagedOutPayload";
  static constexpr auto fields = Fields{req("payload_ref", &R::payload_ref), req("digest", &R::digest)};
};
