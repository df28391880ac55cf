/*
 * Exercises the scheduler's local IPC layer: mailbox pushes with a bounded window of seen ids,
 * expiry and capacity; channel publication whose subscriber list is fixed by the first publish,
 * with per-subscriber cursors; object registration and read-capability checks; payload handle
 * resolution and description; and JSON round trips of the records. The helpers build messages that
 * differ only in id and expiry, and task tables that share one loop policy. suspend_on marks a
 * task suspended on one condition and registers that wait with the table, so an accepted
 * publication or object registration can wake it.
 */
#include "scheduler/local_ipc.hpp"

#include <gtest/gtest.h>

#include "json/record.hpp"

namespace tc::sched::local_ipc_test {
namespace {

// Every task created by table_with gets this one policy, and no test here reads it back.
const LoopPolicy kPolicy{1000, 10, 5000, std::nullopt};

// Sender, recipient, kind, payload handle and timestamp are constant, so duplicate detection in
// these tests turns on the id alone. The message has no expiry unless one is given.
MailboxMessage msg(std::string id, std::optional<std::uint32_t> expires_at = std::nullopt) {
  MailboxMessage m;
  m.id = std::move(id);
  m.from = "a";
  m.to = "b";
  m.kind = "k";
  m.payload_handle = 3;
  m.timestamp = 2;
  m.expires_at = expires_at;
  return m;
}

// Suspends the task on one wait condition.
void suspend_on(TaskTable& t, const std::string& id, TaskWaitCondition condition) {
  TaskControlBlock* task = find_task(t.tasks, id);
  task->lifecycle = kLifecycleSuspended;
  // The task's own wait set holds a single group with just this condition, in Any mode.
  task->wait_set = TaskWaitSet{WaitMode::Any, {{condition}}, {}};
  // The wait is written both on the task and in the table's wait registry, because the waking
  // tests look for waiters through the table.
  register_task_waits(t, id, {condition});
}

TaskTable table_with(std::initializer_list<const char*> ids) {
  TaskTable t;
  for (const char* id : ids) insert_task_control_block(t, new_task_control_block(id, kPolicy));
  return t;
}

// The window keeps ids in push order. After 257 pushes it holds m1..m256, so m0 has been forgotten
// and is accepted again. That push evicts m1 and leaves m2..m256 plus m0, so m5 is still inside
// and reports Duplicate.
TEST(LocalIpcMailbox, SeenWindowForgetsTheOldestAfter256Ids) {
  Mailbox box;
  // Capacity is raised above 257 so that no push is refused as Full. The 64-message default is
  // what fills the box in the expiry test.
  box.capacity = 1000;
  for (int i = 0; i < 257; ++i) ASSERT_EQ(push_mailbox_message(box, msg("m" + std::to_string(i)), 0), MailboxPush::Accepted);
  EXPECT_EQ(box.seen_order.size(), 256u);
  EXPECT_EQ(box.seen.size(), 256u);
  EXPECT_FALSE(box.seen.contains("m0"));
  EXPECT_EQ(push_mailbox_message(box, msg("m0"), 0), MailboxPush::Accepted);
  EXPECT_EQ(push_mailbox_message(box, msg("m5"), 0), MailboxPush::Duplicate);
}

// Expiry is inclusive: a message expiring at 5 that is pushed at turn 5 is Expired, while one
// expiring at 6 is accepted. Sixty-four messages expiring at 3 fill the box at turn 1. At turn 3
// the push first drops all 64 expired ones, so "late" fits and is the only message queued.
TEST(LocalIpcMailbox, ExpiryIsInclusiveOfItsTurnAndFreesCapacity) {
  Mailbox box;
  EXPECT_EQ(push_mailbox_message(box, msg("x", 5), 5), MailboxPush::Expired);
  EXPECT_EQ(push_mailbox_message(box, msg("x", 6), 5), MailboxPush::Accepted);

  Mailbox full;
  for (int i = 0; i < 64; ++i) ASSERT_EQ(push_mailbox_message(full, msg("f" + std::to_string(i), 3), 1), MailboxPush::Accepted);
  EXPECT_EQ(push_mailbox_message(full, msg("late", 9), 1), MailboxPush::Full);
  EXPECT_EQ(full.queue.size(), 64u);
  EXPECT_EQ(push_mailbox_message(full, msg("late", 9), 3), MailboxPush::Accepted);
  EXPECT_EQ(full.queue.size(), 1u);
}

// The restored window is inconsistent: "ghost" is in the set but not in the order list. Before
// checking, the push repairs the window, so "ghost" counts as unseen while "kept" is still a
// duplicate.
TEST(LocalIpcMailbox, RepairsARestoredSeenWindowBeforePushing) {
  Mailbox box;
  box.seen = {"ghost", "kept"};
  box.seen_order = {"kept"};
  EXPECT_EQ(push_mailbox_message(box, msg("ghost"), 0), MailboxPush::Accepted);
  EXPECT_EQ(push_mailbox_message(box, msg("kept"), 0), MailboxPush::Duplicate);
}

// The first publish fixes the subscriber list as ["a","b"]. A reordered list or a subset is
// refused, so the comparison depends on order. Re-publishing id "1" is reported as Duplicate
// rather than refused, and the refusals leave the buffer at two messages.
TEST(LocalIpcChannel, SubscriberSetIsFixedByTheFirstPublication) {
  TaskTable t = table_with({"a", "b"});
  EXPECT_EQ(*publish_channel_message(t, "a", "ch", {"a", "b"}, msg("1"), 0), IpcStatus::Accepted);
  EXPECT_EQ(*publish_channel_message(t, "a", "ch", {"a", "b"}, msg("2"), 0), IpcStatus::Accepted);
  EXPECT_EQ(publish_channel_message(t, "a", "ch", {"b", "a"}, msg("3"), 0).error(), IpcRefusalKind::SubscribersImmutable);
  EXPECT_EQ(publish_channel_message(t, "a", "ch", {"a"}, msg("3"), 0).error(), IpcRefusalKind::SubscribersImmutable);
  EXPECT_EQ(make_ipc_refusal(IpcRefusalKind::SubscribersImmutable).message, "channel subscriber set is immutable");
  EXPECT_EQ(*publish_channel_message(t, "a", "ch", {"a", "b"}, msg("1"), 0), IpcStatus::Duplicate);
  EXPECT_EQ(t.channels.at("ch").buffer.size(), 2u);
  EXPECT_EQ(t.channels.at("ch").buffer[0].from, "a");
}

// Setting b's lifecycle to 0 gets b refused as CallerTerminal below. The checks are shown in turn:
// an unknown caller "z", the terminal caller b, and the unknown subscriber "q".
TEST(LocalIpcChannel, CallerAndSubscribersMustBeKnownAndLive) {
  TaskTable t = table_with({"a", "b"});
  find_task(t.tasks, "b")->lifecycle = 0;
  EXPECT_EQ(publish_channel_message(t, "z", "ch", {"a"}, msg("1"), 0).error(), IpcRefusalKind::UnknownCaller);
  EXPECT_EQ(publish_channel_message(t, "b", "ch", {"a"}, msg("1"), 0).error(), IpcRefusalKind::CallerTerminal);
  EXPECT_EQ(publish_channel_message(t, "a", "ch", {"a", "q"}, msg("1"), 0).error(), IpcRefusalKind::UnknownRecipient);
  // A refused publication does not create the channel.
  EXPECT_TRUE(t.channels.empty());
}

// Messages are trimmed only once every subscriber's cursor has passed them. After b's take, all
// three go, and both cursors shift down by three to 0. Taking again, or taking as a
// non-subscriber, returns nothing.
TEST(LocalIpcChannel, TakesTrimOnlyWhatEverySubscriberHasTaken) {
  TaskTable t = table_with({"a", "b"});
  for (const char* id : {"1", "2", "3"}) ASSERT_TRUE(publish_channel_message(t, "a", "ch", {"a", "b"}, msg(id), 0).ok());
  Channel& ch = t.channels.at("ch");
  EXPECT_EQ(take_channel_messages(ch, "a", 0).size(), 3u);
  EXPECT_EQ(ch.buffer.size(), 3u);  // b has no cursor yet
  EXPECT_EQ(take_channel_messages(ch, "b", 0).size(), 3u);
  EXPECT_TRUE(ch.buffer.empty());
  EXPECT_EQ(ch.cursors.at("a"), 0u);
  EXPECT_EQ(ch.cursors.at("b"), 0u);
  EXPECT_TRUE(take_channel_messages(ch, "a", 0).empty());
  EXPECT_TRUE(take_channel_messages(ch, "stranger", 0).empty());
}

// Message "1" expires at turn 2. After a takes both messages its cursor is 2. Publishing at turn 2
// drops "1" and shifts a's cursor from 2 to 1, so a's next take returns only "3".
TEST(LocalIpcChannel, ExpiryKeepsCursorsOnTheSurvivors) {
  TaskTable t = table_with({"a", "b"});
  ASSERT_TRUE(publish_channel_message(t, "a", "ch", {"a", "b"}, msg("1", 2), 0).ok());
  ASSERT_TRUE(publish_channel_message(t, "a", "ch", {"a", "b"}, msg("2"), 0).ok());
  Channel& ch = t.channels.at("ch");
  EXPECT_EQ(take_channel_messages(ch, "a", 0).size(), 2u);  // a's cursor 2
  ASSERT_TRUE(publish_channel_message(t, "a", "ch", {"a", "b"}, msg("3"), 2).ok());  // "1" expires
  EXPECT_EQ(ch.cursors.at("a"), 1u);
  std::vector<MailboxMessage> rest = take_channel_messages(ch, "a", 2);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].id, "3");
}

// A cursor past the end of the buffer (9 against a one-message buffer) yields nothing and is
// clamped to the buffer length, 1. Later the buffer is [1, 2] with b at 7. Publishing at turn 1
// expires "2" and appends "3", which leaves [1, 3] with b held to 1.
TEST(LocalIpcChannel, RestoredCursorsPastTheBufferAreHeldToIt) {
  TaskTable t = table_with({"a", "b"});
  ASSERT_TRUE(publish_channel_message(t, "a", "ch", {"a", "b"}, msg("1"), 0).ok());
  Channel& ch = t.channels.at("ch");
  ch.cursors["a"] = 9;  // a damaged checkpoint
  EXPECT_TRUE(take_channel_messages(ch, "a", 0).empty());
  EXPECT_EQ(ch.cursors.at("a"), 1u);
  ASSERT_TRUE(publish_channel_message(t, "a", "ch", {"a", "b"}, msg("2", 1), 0).ok());
  ch.cursors["b"] = 7;
  ASSERT_TRUE(publish_channel_message(t, "a", "ch", {"a", "b"}, msg("3"), 1).ok());  // "2" expires
  EXPECT_EQ(ch.cursors.at("b"), 1u);
  EXPECT_EQ(ch.buffer.size(), 2u);
}

// An accepted publication moves a task suspended on this channel to Ready and records
// MessageWaiter as the cause.
TEST(LocalIpcChannel, AcceptedPublicationWakesChannelWaiters) {
  TaskTable t = table_with({"a", "w"});
  suspend_on(t, "w", WaitOnChannel{"ch"});
  ASSERT_TRUE(publish_channel_message(t, "a", "ch", {"a", "w"}, msg("1"), 0).ok());
  EXPECT_EQ(find_task(t.tasks, "w")->lifecycle, kLifecycleReady);
  EXPECT_EQ(find_task(t.tasks, "w")->plain.runnable_cause, RunnableCause::MessageWaiter);
}

// Version is fixed at 1. Passing a different digest gives a descriptor with the same id that
// conflicts.
ObjectDescriptor descriptor(std::uint32_t id, std::string owner, std::string digest = "d") {
  ObjectDescriptor d;
  d.id = id;
  d.owner = std::move(owner);
  d.digest = std::move(digest);
  d.version = 1;
  return d;
}

// b waits on the resource "object:a/7", which matches owner a and id 7, so a's registration wakes
// it. An identical descriptor is a Duplicate, the same id with another digest is an
// ObjectConflict, and a descriptor owned by b but registered by a is refused as UnknownCaller.
// Only the first registration is stored.
TEST(LocalIpcObjects, RegistrationIsIdempotentPerDescriptorAndOwnedByTheCaller) {
  TaskTable t = table_with({"a", "b"});
  suspend_on(t, "b", WaitOnResource{"object:a/7"});
  EXPECT_EQ(*register_local_object(t, "a", descriptor(7, "a")), IpcStatus::Accepted);
  EXPECT_EQ(find_task(t.tasks, "b")->lifecycle, kLifecycleReady);
  EXPECT_EQ(*register_local_object(t, "a", descriptor(7, "a")), IpcStatus::Duplicate);
  EXPECT_EQ(register_local_object(t, "a", descriptor(7, "a", "other")).error(), IpcRefusalKind::ObjectConflict);
  EXPECT_EQ(make_ipc_refusal(IpcRefusalKind::ObjectConflict).message, "object id already names a different descriptor");
  EXPECT_EQ(register_local_object(t, "a", descriptor(8, "b")).error(), IpcRefusalKind::UnknownCaller);
  EXPECT_EQ(t.objects.size(), 1u);
}

// A lease of 10 allows reads at turn 9 but not at turn 10. With no lease, reads are allowed at
// turn 1000. A write-only action list is refused, and so is a pattern for owner b's objects
// against an object owned by a.
TEST(LocalIpcObjects, ReadCapabilityHonoursActionPatternAndLease) {
  Capability cap;
  cap.kind = CapabilityKind::Memory;
  cap.resource = "object:*";
  cap.actions = {"read"};
  cap.lease = Lease{10};
  const ObjectDescriptor d = descriptor(7, "a");
  EXPECT_TRUE(can_read_object({cap}, d, 9));
  EXPECT_FALSE(can_read_object({cap}, d, 10));
  cap.lease.reset();
  EXPECT_TRUE(can_read_object({cap}, d, 1000));
  cap.actions = {"write"};
  EXPECT_FALSE(can_read_object({cap}, d, 0));
  cap.actions = {"read"};
  cap.resource = "object:b/*";
  EXPECT_FALSE(can_read_object({cap}, d, 0));
}

// A handle resolves either from its numeric id written as text ("7") or from its source ("c2").
// Anything else is an error that names the requested text.
TEST(LocalIpcHandles, ResolvesByIdTextOrNumberAndDescribesThePayload) {
  std::vector<context::PayloadHandle> handles(2);
  handles[0].id = 7;
  handles[0].plain.source = "c1";
  handles[0].plain.tokens = 40;
  handles[1].id = 9;
  handles[1].kind = context::PayloadHandleKind::SubAgentJoin;
  handles[1].plain.source = "c2";
  handles[1].residency = context::ExternalPayload{"ref-1", "dig", 5000};
  EXPECT_EQ(resolve_payload_handle(handles, "7")->plain.source, "c1");
  EXPECT_EQ(resolve_payload_handle(handles, "c2")->id, 9u);
  EXPECT_EQ(resolve_payload_handle(handles, "c3").error().message, "payload handle c3 is not reachable by this operation");

  // A resident handle takes its size from its token count (40) and has an empty digest and no
  // payload ref. The external one takes its digest, its size (5000) and its payload ref from the
  // external residency.
  ObjectDescriptor resident = describe_payload_handle(handles[0], "a");
  EXPECT_EQ(resident.size, 40u);
  EXPECT_EQ(resident.digest, "");
  EXPECT_FALSE(resident.payload_ref);
  EXPECT_EQ(json::to_compact(resident),
            R"({"id":7,"kind":"tool_result","owner":"a","digest":"","size":40,"residency":"resident","payload_ref":null,"version":1})");
  ObjectDescriptor external = describe_payload_handle(handles[1], "a");
  EXPECT_EQ(json::to_compact(external),
            R"({"id":9,"kind":{"custom":"sub_agent_join"},"owner":"a","digest":"dig","size":5000,)"
            R"("residency":{"external":{"payload_ref":"ref-1","digest":"dig","original_size":5000}},"payload_ref":"ref-1","version":1})");
}

// An absent expires_at is left out of the JSON, while an expiry of 0 is still written. Priority
// defaults to normal.
TEST(LocalIpcRecords, MessagesAndStateRoundTrip) {
  EXPECT_EQ(write_mailbox_messages_json({msg("m")}),
            R"([{"id":"m","from":"a","to":"b","kind":"k","payload_handle":3,"priority":"normal","timestamp":2}])");
  EXPECT_EQ(write_mailbox_messages_json({msg("m", 0)}),
            R"([{"id":"m","from":"a","to":"b","kind":"k","payload_handle":3,"priority":"normal","timestamp":2,"expires_at":0}])");
  EXPECT_EQ(write_ipc_status_json(IpcStatus::Duplicate), R"({"status":"duplicate"})");

  TaskTable t = table_with({"a", "b"});
  ASSERT_TRUE(publish_channel_message(t, "a", "ch", {"a", "b"}, msg("1", 9), 0).ok());
  (void)take_channel_messages(t.channels.at("ch"), "b", 0);
  // The state is captured after b's take, so the round trip also covers a cursor.
  LocalChannelState state{"ch", t.channels.at("ch")};
  auto back = json::read_text<LocalChannelState>(json::to_compact(state));
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, state);

  ObjectDescriptor d = descriptor(4, "a");
  d.kind = ObjectKind{ObjectKindWord::Custom, "x"};
  d.residency = context::PagedOutPayload{"r", "g", std::nullopt};
  d.preview = "p";
  // This covers the value path, with a custom kind, paged-out residency and a preview.
  auto od = json::read_value<ObjectDescriptor>(json::to_value(d));
  ASSERT_TRUE(od.ok()) << od.error().to_string();
  EXPECT_EQ(*od, d);
  // Unknown keys of these records are skipped.
  auto skipped = json::read_text<MailboxMessage>(
      R"({"id":"m","from":"a","to":"b","kind":"k","payload_handle":3,"priority":"high","timestamp":2,"extra":1})");
  ASSERT_TRUE(skipped.ok());
  EXPECT_EQ(skipped->priority, MessagePriority::High);
}

}  // namespace
}  // namespace tc::sched::local_ipc_test
