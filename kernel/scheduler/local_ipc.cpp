/*
 * Mailboxes and channels each pair a seen set with an insertion-ordered deque capped at
 * kSeenWindow, so that a repeated message id reads as a duplicate until it falls out of the
 * window. Every push first repairs that window and drops expired messages, then tests expiry,
 * duplicate and capacity in that order. A channel buffers each message once for all its
 * subscribers and keeps one cursor per subscriber, counting the buffered messages that subscriber
 * has taken. Publishing remaps the cursors over the messages it drops, and taking trims the prefix
 * every subscriber has read. Objects live in the task table keyed by id and are read through
 * capability checks, and payload handles are turned into object descriptors.
 */
#include "scheduler/local_ipc.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "json/writer.hpp"
#include "scheduler/governance/admission.hpp"
#include "scheduler/kernel.hpp"
#include "util/invariant.hpp"
#include "util/saturating.hpp"

namespace tc::sched {

namespace {

// Indexed by the underlying value of IpcRefusalKind, so the order must follow the enum's numbering
// 0 to 7, and a new kind needs a message here and a larger array.
constexpr std::array<std::string_view, 8> kRefusalMessages = {
    "unknown caller",
    "caller is terminal",
    "unknown recipient",
    "channel subscriber set is immutable",
    "caller is not a channel subscriber",
    "IPC capacity is full",
    "message TTL already expired",
    "object id already names a different descriptor",
};

// `seen` holds exactly the ids of `seen_order`: drop ids a restored window left behind.
void repair_seen_window(std::set<std::string>& seen, const std::deque<std::string>& seen_order) {
  // When the counts match, the set is taken to hold exactly the deque's ids. Otherwise every id
  // that the deque no longer holds is erased from the set.
  if (seen.size() == seen_order.size()) return;
  std::set<std::string> ordered(seen_order.begin(), seen_order.end());
  std::erase_if(seen, [&](const std::string& id) { return !ordered.contains(id); });
}

// The caller has already refused ids in the set, so the appended id is new to the window.
void record_seen(std::set<std::string>& seen, std::deque<std::string>& seen_order, const std::string& id) {
  seen_order.push_back(id);
  seen.insert(id);
  // A while rather than an if, so that a window restored larger than kSeenWindow shrinks to the
  // cap in one call.
  while (seen_order.size() > kSeenWindow) {
    std::string oldest = std::move(seen_order.front());
    seen_order.pop_front();
    // An id recorded again later in the window stays seen.
    if (std::find(seen_order.begin(), seen_order.end(), oldest) == seen_order.end()) seen.erase(oldest);
  }
}

// Indexes kMessagePriorityNames by the priority's underlying value.
std::string_view priority_word(MessagePriority p) { return kMessagePriorityNames[static_cast<std::size_t>(p)]; }

}  // namespace

// The kind's underlying value indexes kRefusalMessages directly, so it must be one of the eight
// declared kinds.
IpcRefusal make_ipc_refusal(IpcRefusalKind kind) {
  return IpcRefusal{std::string(kRefusalMessages[static_cast<std::size_t>(kind)])};
}

IpcRefusal unreachable_handle_refusal(std::string_view handle_id) {
  std::string message = "payload handle ";
  message += handle_id;
  message += " is not reachable by this operation";
  return IpcRefusal{std::move(message)};
}

// Only two statuses exist, so anything but Accepted is written as a duplicate.
std::string write_ipc_status_json(IpcStatus status) {
  return status == IpcStatus::Accepted ? R"({"status":"accepted"})" : R"({"status":"duplicate"})";
}

std::string write_mailbox_messages_json(const std::vector<MailboxMessage>& messages) {
  json::CompactWriter w;
  w.begin_array();
  for (const MailboxMessage& m : messages) {
    w.begin_object();
    w.key("id");
    w.string(m.id);
    w.key("from");
    w.string(m.from);
    w.key("to");
    w.string(m.to);
    w.key("kind");
    w.string(m.kind);
    w.key("payload_handle");
    w.u64(m.payload_handle);
    w.key("priority");
    w.string(priority_word(m.priority));
    w.key("timestamp");
    w.u64(m.timestamp);
    // A message without expiry gets no expires_at key at all, not a null.
    if (m.expires_at) {
      w.key("expires_at");
      w.u64(*m.expires_at);
    }
    w.end_object();
  }
  w.end_array();
  return w.take();
}

// For example, task "t1" gives the Channel-kind key "mailbox:t1".
WaitKey mailbox_wait_key(std::string_view task_id) {
  WaitKey key;
  key.kind = WaitKeyKind::Channel;
  key.value = "mailbox:";
  key.value += task_id;
  return key;
}

// Expired entries are dropped first so they free capacity for this push, and they stay dropped
// even if the push is refused. Only an accepted message enters the seen window, so an id refused
// as Expired or Full can be pushed again later.
MailboxPush push_mailbox_message(Mailbox& mailbox, MailboxMessage message, std::uint32_t turn) {
  repair_seen_window(mailbox.seen, mailbox.seen_order);
  std::erase_if(mailbox.queue, [&](const MailboxMessage& m) { return message_expired(m, turn); });
  if (message_expired(message, turn)) return MailboxPush::Expired;
  if (mailbox.seen.contains(message.id)) return MailboxPush::Duplicate;
  if (mailbox.queue.size() >= mailbox.capacity) return MailboxPush::Full;
  record_seen(mailbox.seen, mailbox.seen_order, message.id);
  mailbox.queue.push_back(std::move(message));
  return MailboxPush::Accepted;
}

Result<IpcStatus, IpcRefusalKind> publish_channel_message(TaskTable& table, std::string_view caller_id,
                                                          const std::string& channel_id,
                                                          const std::vector<std::string>& subscribers,
                                                          MailboxMessage message, std::uint32_t turn) {
  const TaskControlBlock* caller = find_task(table.tasks, caller_id);
  if (!caller) return Err{IpcRefusalKind::UnknownCaller};
  if (!lifecycle_is_live(caller->lifecycle)) return Err{IpcRefusalKind::CallerTerminal};
  // Subscribers only have to exist in the task table, and their lifecycle is not checked.
  for (const std::string& subscriber : subscribers) {
    if (!find_task(table.tasks, subscriber)) return Err{IpcRefusalKind::UnknownRecipient};
  }
  // The sender is always set to the caller, whatever the message carried.
  message.from = std::string(caller_id);
  // The first publish declares the channel with this subscriber list. Later publishes must pass an
  // identical list in the same order (vector equality) or they are refused.
  auto [it, made] = table.channels.try_emplace(channel_id);
  Channel& channel = it->second;
  if (made) channel.subscribers = subscribers;
  if (channel.subscribers != subscribers) return Err{IpcRefusalKind::SubscribersImmutable};

  repair_seen_window(channel.seen, channel.seen_order);
  // Drop expired messages; each cursor keeps counting the survivors it had taken.
  std::deque<MailboxMessage> kept;
  // survivors_before[i] counts the live messages among the first i. A cursor at i therefore
  // becomes the number of its taken messages that survive. For example, with buffer [expired a,
  // live b, live c], a cursor at 2 becomes 1, just past b in the compacted buffer.
  std::vector<std::size_t> survivors_before;  // survivors among the first i messages
  survivors_before.reserve(channel.buffer.size() + 1);
  survivors_before.push_back(0);
  for (MailboxMessage& m : channel.buffer) {
    const bool live = !message_expired(m, turn);
    survivors_before.push_back(survivors_before.back() + (live ? 1 : 0));
    if (live) kept.push_back(std::move(m));
  }
  for (auto& [subscriber, cursor] : channel.cursors) {
    // A cursor beyond the buffer is clamped to its end before the lookup.
    cursor = survivors_before[std::min<std::uint64_t>(cursor, survivors_before.size() - 1)];
  }
  channel.buffer = std::move(kept);

  // These checks come after the pruning, so the pruning and cursor remap persist even when the
  // publish is refused.
  if (message_expired(message, turn)) return Err{IpcRefusalKind::TtlExpired};
  // A duplicate is a success status, not an error, and it wakes no one.
  if (channel.seen.contains(message.id)) return IpcStatus::Duplicate;
  if (channel.buffer.size() >= channel.capacity) return Err{IpcRefusalKind::CapacityFull};
  record_seen(channel.seen, channel.seen_order, message.id);
  channel.buffer.push_back(std::move(message));
  // Waiters on this channel are woken only for an accepted message.
  wake_waiting_tasks(table, WaitKey{WaitKeyKind::Channel, channel_id, 0});
  return IpcStatus::Accepted;
}

std::vector<MailboxMessage> take_channel_messages(Channel& channel, std::string_view subscriber_id,
                                                  std::uint32_t turn) {
  // A non-subscriber gets nothing, and no cursor is created for it.
  if (std::find(channel.subscribers.begin(), channel.subscribers.end(), subscriber_id) == channel.subscribers.end()) {
    return {};
  }
  // On a subscriber's first take, operator[] creates its cursor at 0, so it receives the whole
  // current buffer.
  std::uint64_t& cursor = channel.cursors[std::string(subscriber_id)];
  std::vector<MailboxMessage> taken;
  for (std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(cursor, channel.buffer.size()));
       i < channel.buffer.size(); ++i) {
    taken.push_back(channel.buffer[i]);
  }
  // Everything from the old cursor to the end counts as taken, including the expired messages
  // filtered out below.
  cursor = channel.buffer.size();

  // trim becomes the smallest cursor over the subscribers. A subscriber that has never taken has
  // no cursor and forces trim to 0, which keeps the whole buffer for it.
  std::uint64_t trim = std::numeric_limits<std::uint64_t>::max();
  for (const std::string& subscriber : channel.subscribers) {
    auto it = channel.cursors.find(subscriber);
    trim = it == channel.cursors.end() ? 0 : std::min(trim, it->second);
  }
  // Only an empty subscriber list leaves the start value here.
  if (trim == std::numeric_limits<std::uint64_t>::max()) trim = 0;
  trim = std::min<std::uint64_t>(trim, channel.buffer.size());
  // Drops the prefix every subscriber has read and shifts all cursors down by the same amount. For
  // example, cursors 3 and 5 with trim 3 become 0 and 2.
  channel.buffer.erase(channel.buffer.begin(), channel.buffer.begin() + static_cast<std::ptrdiff_t>(trim));
  for (auto& [subscriber, c] : channel.cursors) c = saturating_sub(c, trim);

  // Expired messages are filtered only after the cursor has moved, so they are consumed silently.
  std::erase_if(taken, [&](const MailboxMessage& m) { return message_expired(m, turn); });
  return taken;
}

Result<IpcStatus, IpcRefusalKind> register_local_object(TaskTable& table, std::string_view caller_id,
                                                        const ObjectDescriptor& descriptor) {
  const TaskControlBlock* caller = find_task(table.tasks, caller_id);
  if (!caller) return Err{IpcRefusalKind::UnknownCaller};
  if (!lifecycle_is_live(caller->lifecycle)) return Err{IpcRefusalKind::CallerTerminal};
  // An owner other than the caller is reported as UnknownCaller.
  if (descriptor.owner != caller_id) return Err{IpcRefusalKind::UnknownCaller};
  // Objects are keyed by id alone. Re-registering an equal descriptor is Duplicate, and a
  // different descriptor under the same id is ObjectConflict.
  if (auto it = table.objects.find(descriptor.id); it != table.objects.end()) {
    if (it->second == descriptor) return IpcStatus::Duplicate;
    return Err{IpcRefusalKind::ObjectConflict};
  }
  table.objects.emplace(descriptor.id, descriptor);
  // The same resource name that can_read_object builds: owner "t1" and id 7 give "object:t1/7".
  WaitKey key{WaitKeyKind::Resource, "object:" + descriptor.owner + "/" + std::to_string(descriptor.id), 0};
  wake_waiting_tasks(table, key);
  return IpcStatus::Accepted;
}

bool can_read_object(const std::vector<Capability>& capabilities, const ObjectDescriptor& descriptor,
                     std::uint32_t turn) {
  const std::string resource = "object:" + descriptor.owner + "/" + std::to_string(descriptor.id);
  for (const Capability& cap : capabilities) {
    if (!cap.actions.contains("read")) continue;
    // A lease expires inclusively: at the turn equal to expires_at_turn it no longer grants read.
    // A capability with no lease or no expiry turn never expires.
    if (cap.lease && cap.lease->expires_at_turn && turn >= *cap.lease->expires_at_turn) continue;
    if (gov::resource_pattern_matches(cap.resource, resource)) return true;
  }
  return false;
}

Result<context::PayloadHandle, IpcRefusal> resolve_payload_handle(const std::vector<context::PayloadHandle>& handles,
                                                                  std::string_view handle_id) {
  for (const context::PayloadHandle& handle : handles) {
    // The first handle in vector order that matches by either its source text or its decimal id
    // wins.
    if ((handle.plain.source && *handle.plain.source == handle_id) || std::to_string(handle.id) == handle_id) return handle;
  }
  return Err{unreachable_handle_refusal(handle_id)};
}

ObjectDescriptor describe_payload_handle(const context::PayloadHandle& handle, std::string owner) {
  ObjectDescriptor d;
  d.id = handle.id;
  // With no default case, a kind outside these four leaves d.kind at its default.
  switch (handle.kind) {
    case context::PayloadHandleKind::ToolResult: d.kind = ObjectKind{ObjectKindWord::ToolResult, {}}; break;
    case context::PayloadHandleKind::MemoryPage: d.kind = ObjectKind{ObjectKindWord::Memory, {}}; break;
    case context::PayloadHandleKind::KnowledgeEntry: d.kind = ObjectKind{ObjectKindWord::Knowledge, {}}; break;
    case context::PayloadHandleKind::SubAgentJoin:
      d.kind = ObjectKind{ObjectKindWord::Custom, "sub_agent_join"};
      break;
  }
  d.owner = std::move(owner);
  // Size starts as the token count. External residency replaces it with original_size and adds the
  // digest and ref, while a page-out adds the digest and ref but keeps the token count.
  d.size = handle.plain.tokens;
  if (const auto* ext = std::get_if<context::ExternalPayload>(&handle.residency)) {
    d.digest = ext->digest;
    d.size = ext->original_size;
    d.payload_ref = ext->payload_ref;
  } else if (const auto* paged = std::get_if<context::PagedOutPayload>(&handle.residency)) {
    d.digest = paged->digest;
    d.payload_ref = paged->payload_ref;
  }
  d.residency = handle.residency;
  // An object describes a page-out by its locator and digest alone, as it always has.
  if (auto* paged = std::get_if<context::PagedOutPayload>(&d.residency)) paged->original_size.reset();
  // Every fresh description starts at version 1.
  d.version = 1;
  return d;
}

}  // namespace tc::sched
