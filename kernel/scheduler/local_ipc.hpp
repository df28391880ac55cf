// Local IPC between the tasks of one operation: pushes into mailboxes and channels with
// their seen windows, capacities and turn-based expiry, takes from channels by subscriber
// cursor, the object registry, the read-permission test, and the resolution of payload
// handles into shared objects. Time is the operation's turn. Every refusal is a value and
// leaves the structures as they were, except that expired messages are dropped by a push
// even when the push is then refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/partitions.hpp"
#include "scheduler/ipc/types.hpp"
#include "scheduler/tcb.hpp"
#include "types/capability.hpp"
#include "util/result.hpp"

namespace tc::sched {

enum class IpcRefusalKind : std::uint8_t {
  UnknownCaller = 0,
  CallerTerminal = 1,
  UnknownRecipient = 2,
  SubscribersImmutable = 3,
  NotSubscriber = 4,
  CapacityFull = 5,
  TtlExpired = 6,
  ObjectConflict = 7,
};

struct IpcRefusal {
  std::string message;
  std::string source = "local_ipc";
  friend bool operator==(const IpcRefusal&, const IpcRefusal&) = default;
};

enum class IpcStatus : std::uint8_t { Accepted, Duplicate };
enum class MailboxPush : std::uint8_t { Accepted, Duplicate, Full, Expired };

IpcRefusal make_ipc_refusal(IpcRefusalKind kind);
// "payload handle {} is not reachable by this operation"
IpcRefusal unreachable_handle_refusal(std::string_view handle_id);

// {"status":"accepted"} or {"status":"duplicate"}.
std::string write_ipc_status_json(IpcStatus status);
// The canonical message list: a compact JSON array, oldest first.
std::string write_mailbox_messages_json(const std::vector<MailboxMessage>& messages);

// The wait key a task waits on for its mailbox: a message source named "mailbox:{task id}".
WaitKey mailbox_wait_key(std::string_view task_id);

MailboxPush push_mailbox_message(Mailbox& mailbox, MailboxMessage message, std::uint32_t turn);

// Publishes on the channel, declaring it on first use with the given subscribers; an
// accepted message wakes the tasks waiting on the channel.
Result<IpcStatus, IpcRefusalKind> publish_channel_message(TaskTable& table, std::string_view caller_id,
                                                          const std::string& channel_id,
                                                          const std::vector<std::string>& subscribers,
                                                          MailboxMessage message, std::uint32_t turn);

// The subscriber's pending messages, oldest first, without the expired ones (which still
// count as taken); then the messages every subscriber has taken leave the buffer.
std::vector<MailboxMessage> take_channel_messages(Channel& channel, std::string_view subscriber_id,
                                                  std::uint32_t turn);

// Registers the descriptor for its owner, the caller; an accepted registration wakes the
// tasks waiting on the resource "object:{owner}/{id}".
Result<IpcStatus, IpcRefusalKind> register_local_object(TaskTable& table, std::string_view caller_id,
                                                        const ObjectDescriptor& descriptor);

bool can_read_object(const std::vector<Capability>& capabilities, const ObjectDescriptor& descriptor,
                     std::uint32_t turn);

// The first handle whose id text (its source) equals the text, or whose number written in
// decimal does; else the unreachable-handle refusal.
Result<context::PayloadHandle, IpcRefusal> resolve_payload_handle(const std::vector<context::PayloadHandle>& handles,
                                                                  std::string_view handle_id);
ObjectDescriptor describe_payload_handle(const context::PayloadHandle& handle, std::string owner);

}  // namespace tc::sched
