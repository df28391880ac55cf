// The messaging syscalls: send to a task's mailbox, publish on a channel, receive from
// either. The payload a message carries becomes a local object its recipients may read.
#include <algorithm>
#include <limits>

#include "runtime/kernel/wire/driver/syscall/kinds.hpp"
#include "scheduler/kernel.hpp"
#include "scheduler/local_ipc.hpp"
#include "util/saturating.hpp"

namespace tc::syscall {

namespace {

// Rejection tags. Label and payload failures use local_ipc even for a publish; the publish and
// receive_mailbox argument checks use their own names.
constexpr std::string_view kIpcOperation = "local_ipc";
constexpr std::string_view kPublishOperation = "publish_channel";
constexpr std::string_view kReceiveMailboxOperation = "receive_mailbox";
// Both labels must be 1 to 256 bytes, and receive_mailbox takes 1 to 64 messages per call.
constexpr std::size_t kMaxMessageLabelBytes = 256;
constexpr std::uint32_t kMaxMailboxReceive = 64;

// Counts bytes, not characters: a 256-byte id passes, a 257-byte id fails, and an empty kind
// fails.
bool labels_fit(const std::string& message_id, const std::string& message_kind) {
  auto fits = [](const std::string& s) { return !s.empty() && s.size() <= kMaxMessageLabelBytes; };
  return fits(message_id) && fits(message_kind);
}

// The message text restates kMaxMessageLabelBytes, so the two must change together.
SyscallRejection labels_refused() {
  return reject("message_id and message_kind must contain 1..=256 bytes", kIpcOperation);
}

SyscallRejection ipc_refused(sched::IpcRefusalKind kind) {
  return reject(sched::make_ipc_refusal(kind).message, kIpcOperation);
}

// The payload's descriptor, owned by the caller, unless the handle does not resolve or its
// object id already names a different descriptor.
std::variant<sched::ObjectDescriptor, SyscallRejection> describe_payload(const sched::SemanticKernel& kernel,
                                                                       const std::string& caller,
                                                                       const wire::HandleId& handle_id) {
  // A handle that does not resolve as a payload is rejected with the resolver's own message.
  auto handle = sched::resolve_payload_handle(kernel.context.handles.items(), handle_id.text());
  if (!handle) return reject(handle.error().message, kIpcOperation);
  sched::ObjectDescriptor descriptor = sched::describe_payload_handle(*handle, caller);
  // A conflict arises only when the id is already registered with a descriptor that compares
  // unequal. An identical descriptor passes, so resending the same payload reuses the same object.
  if (auto it = kernel.tasks.objects.find(descriptor.id); it != kernel.tasks.objects.end() && !(it->second == descriptor)) {
    return ipc_refused(sched::IpcRefusalKind::ObjectConflict);
  }
  return descriptor;
}

sched::MailboxMessage build_message(const sched::SemanticKernel& kernel, const std::string& caller, std::string id,
                                    std::string to, std::string kind, std::uint32_t payload_handle,
                                    std::optional<std::uint32_t> ttl_turns) {
  // Priority is always Normal and the timestamp is the current turn. Without a ttl, expires_at is
  // left unset.
  sched::MailboxMessage m;
  m.id = std::move(id);
  m.from = caller;
  m.to = std::move(to);
  m.kind = std::move(kind);
  m.payload_handle = payload_handle;
  m.priority = sched::MessagePriority::Normal;
  m.timestamp = kernel.plain.turn;
  if (ttl_turns) {
    // Saturating, so the current turn plus a huge ttl pins at the maximum instead of wrapping to a
    // past turn that would count as expired at once.
    m.expires_at = saturating_add(kernel.plain.turn, *ttl_turns);
  }
  return m;
}

SyscallOutcome acknowledged(std::string text) {
  SyscallOutcome outcome;
  outcome.acknowledgement = std::move(text);
  return outcome;
}

}  // namespace

// Labels and payload are checked before the tasks are looked up, the tasks before the push, and
// the object is registered only after the push. A push that is refused therefore registers
// nothing.
SyscallResult execute_send_message(SyscallCall& call, const input::SendMessageRequest& request) {
  if (!labels_fit(request.message_id, request.message_kind)) return labels_refused();
  sched::SemanticKernel* kernel = call.state.kernel;
  if (!kernel) return no_kernel_fault();
  auto described = describe_payload(*kernel, call.caller, request.payload_handle);
  if (auto* rejection = std::get_if<SyscallRejection>(&described)) return std::move(*rejection);
  const sched::ObjectDescriptor& descriptor = std::get<sched::ObjectDescriptor>(described);
  sched::MailboxMessage message = build_message(*kernel, call.caller, request.message_id, request.to.text(),
                                                request.message_kind, descriptor.id, request.ttl_turns);

  // The caller must be a known task that is not done. The recipient only has to exist.
  const sched::TaskControlBlock* caller = sched::find_task(kernel->tasks.tasks, call.caller);
  if (!caller) return ipc_refused(sched::IpcRefusalKind::UnknownCaller);
  if (sched::lifecycle_is_done(caller->lifecycle)) return ipc_refused(sched::IpcRefusalKind::CallerTerminal);
  sched::TaskControlBlock* recipient = sched::find_task(kernel->tasks.tasks, request.to.text());
  if (!recipient) return ipc_refused(sched::IpcRefusalKind::UnknownRecipient);

  sched::IpcStatus status = sched::IpcStatus::Accepted;
  // Expired and Full reject. Duplicate still reaches the registration step and reports Duplicate,
  // but wakes no one. Only Accepted wakes the tasks waiting on the recipient's mailbox key.
  switch (sched::push_mailbox_message(recipient->plain.mailbox, std::move(message), kernel->plain.turn)) {
    case sched::MailboxPush::Expired: return ipc_refused(sched::IpcRefusalKind::TtlExpired);
    case sched::MailboxPush::Full: return ipc_refused(sched::IpcRefusalKind::CapacityFull);
    case sched::MailboxPush::Duplicate: status = sched::IpcStatus::Duplicate; break;
    case sched::MailboxPush::Accepted:
      sched::wake_waiting_tasks(kernel->tasks, sched::mailbox_wait_key(request.to.text()));
      break;
  }
  // The payload object is registered under the caller for Accepted and Duplicate alike.
  if (auto registered = sched::register_local_object(kernel->tasks, call.caller, descriptor); !registered) {
    return ipc_refused(registered.error());
  }
  sched::record_local_runnable_trace(*kernel);
  // The answer is the IPC status as JSON in the acknowledgement. No host effect is minted.
  return acknowledged(sched::write_ipc_status_json(status));
}

SyscallResult execute_publish_channel(SyscallCall& call, const input::PublishChannelRequest& request) {
  if (!labels_fit(request.message_id, request.message_kind)) return labels_refused();
  // These argument checks need no kernel, so they run before the kernel is looked up.
  if (request.channel_id.empty() || request.subscribers.empty()) {
    return reject("channel_id and subscribers must be non-empty", kPublishOperation);
  }
  std::vector<std::string> subscribers;
  subscribers.reserve(request.subscribers.size());
  for (const wire::TaskId& id : request.subscribers) subscribers.push_back(id.text());
  // Sorting puts duplicates next to each other: [b, a, b] sorts to [a, b, b] and is rejected. The
  // sorted list, not the request's order, is what gets published.
  std::sort(subscribers.begin(), subscribers.end());
  if (std::adjacent_find(subscribers.begin(), subscribers.end()) != subscribers.end()) {
    return reject("channel subscribers must be unique", kPublishOperation);
  }
  sched::SemanticKernel* kernel = call.state.kernel;
  if (!kernel) return no_kernel_fault();
  auto described = describe_payload(*kernel, call.caller, request.payload_handle);
  if (auto* rejection = std::get_if<SyscallRejection>(&described)) return std::move(*rejection);
  const sched::ObjectDescriptor& descriptor = std::get<sched::ObjectDescriptor>(described);
  // For a channel message, the message's to field is the channel id.
  sched::MailboxMessage message = build_message(*kernel, call.caller, request.message_id, request.channel_id,
                                                request.message_kind, descriptor.id, request.ttl_turns);
  auto published = sched::publish_channel_message(kernel->tasks, call.caller, request.channel_id, subscribers,
                                                  std::move(message), kernel->plain.turn);
  // A successful publish yields the status that is echoed back. A failure yields the refusal kind.
  if (!published) return ipc_refused(published.error());
  if (auto registered = sched::register_local_object(kernel->tasks, call.caller, descriptor); !registered) {
    return ipc_refused(registered.error());
  }
  sched::record_local_runnable_trace(*kernel);
  return acknowledged(sched::write_ipc_status_json(*published));
}

SyscallResult execute_receive_mailbox(SyscallCall& call, const input::ReceiveMailboxRequest& request) {
  // Checked before any kernel lookup: a limit of 0 or 65 is rejected.
  if (request.limit < 1 || request.limit > kMaxMailboxReceive) {
    return reject("limit must be between 1 and 64", kReceiveMailboxOperation);
  }
  sched::SemanticKernel* kernel = call.state.kernel;
  if (!kernel) return no_kernel_fault();
  sched::TaskControlBlock* caller = sched::find_task(kernel->tasks.tasks, call.caller);
  if (!caller) return ipc_refused(sched::IpcRefusalKind::UnknownCaller);
  std::deque<sched::MailboxMessage>& queue = caller->plain.mailbox.queue;
  // Expired messages are dropped from the queue before taking, so they never count toward the
  // limit. For example, limit 2 with the queue [expired, m1, m2, m3] returns m1 and m2 and leaves
  // m3.
  std::erase_if(queue, [&](const sched::MailboxMessage& m) { return sched::message_expired(m, kernel->plain.turn); });
  std::vector<sched::MailboxMessage> taken;
  // Messages leave the queue in arrival order. Nothing is woken or registered on receive.
  while (taken.size() < request.limit && !queue.empty()) {
    taken.push_back(std::move(queue.front()));
    queue.pop_front();
  }
  return acknowledged(sched::write_mailbox_messages_json(taken));
}

SyscallResult execute_receive_channel(SyscallCall& call, const input::ReceiveChannelRequest& request) {
  sched::SemanticKernel* kernel = call.state.kernel;
  if (!kernel) return no_kernel_fault();
  if (!sched::find_task(kernel->tasks.tasks, call.caller)) return ipc_refused(sched::IpcRefusalKind::UnknownCaller);
  // An unknown channel and a channel the caller is not subscribed to both give NotSubscriber.
  auto it = kernel->tasks.channels.find(request.channel_id);
  if (it == kernel->tasks.channels.end() ||
      std::find(it->second.subscribers.begin(), it->second.subscribers.end(), call.caller) ==
          it->second.subscribers.end()) {
    return ipc_refused(sched::IpcRefusalKind::NotSubscriber);
  }
  // There is no limit here: take_channel_messages decides which of the caller's channel messages
  // are taken at this turn.
  return acknowledged(sched::write_mailbox_messages_json(sched::take_channel_messages(it->second, call.caller, kernel->plain.turn)));
}

}  // namespace tc::syscall
