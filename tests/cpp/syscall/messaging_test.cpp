/*
 * Exercises local IPC, object reads and payload page-in through the syscall driver. It covers
 * point-to-point messages with TTL and duplicate detection, channel publish with receive by
 * cursor, ownership and capability checks on shared objects, page-in refusals chosen by residency,
 * and the limit that bounds a loadable body. Most tests use the Messaging fixture, which adds
 * tasks a and b under root, four resident handles and turn 2, then call tools as a named caller
 * and compare show's text. Sending a payload registers it as an object owned by the sender, and
 * later reads and page-ins check that object's owner.
 */
#include <gtest/gtest.h>

#include "runtime/kernel/wire/driver/syscall/kinds.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/local_ipc.hpp"
#include "syscall/syscall_fixture.hpp"

namespace tc::syscall::messaging_test {
namespace {

using testing::show;
using testing::SyscallFixture;

// Builds send_message arguments as JSON text. The ttl is spliced in unquoted, so null, 0 or 1
// become JSON null or a number, and the handle defaults to c1.
std::string send_args(std::string_view id, std::string_view to, std::string_view handle = "c1",
                      std::string_view ttl = "null") {
  return R"({"message_id":")" + std::string(id) + R"(","to":")" + std::string(to) + R"(","message_kind":"k",)" +
         R"("payload_handle":")" + std::string(handle) + R"(","ttl_turns":)" + std::string(ttl) + "}";
}

// Handles are added in the order c0, c1, c3, c4 and take consecutive ids from next_handle_id,
// which is why c1 appears as object 1 and c3 as object 2. Turn 2 becomes the message timestamp.
struct Messaging : SyscallFixture {
  Messaging() {
    add_task("a");
    add_task("b");
    add_handle("c0");
    add_handle("c1");
    add_handle("c3");
    add_handle("c4");
    kernel.plain.turn = 2;
  }
};

// The label length rule runs before the lifecycle check. With genesis off, ids of 257 or 0 bytes
// are still rejected, while an id of 256 bytes passes the rule and reaches the invalid_lifecycle
// fault.
TEST(SyscallMessaging, LabelRuleComesFirst) {
  Messaging f;
  f.genesis = false;
  const std::string long_id(257, 'm');
  EXPECT_EQ(show(f.call("send_message", send_args(long_id, "b"), "a")),
            "reject[local_ipc]:message_id and message_kind must contain 1..=256 bytes");
  EXPECT_EQ(show(f.call("send_message", send_args("", "b"), "a")),
            "reject[local_ipc]:message_id and message_kind must contain 1..=256 bytes");
  EXPECT_EQ(show(f.call("send_message", send_args(std::string(256, 'm'), "b"), "a")).substr(0, 24),
            "fault[invalid_lifecycle]");
}

TEST(SyscallMessaging, SendDeliversOnceRegistersThePayloadAndIsReceived) {
  Messaging f;
  // b is suspended, waiting on its mailbox channel, so a delivery should make it ready and publish
  // a runnable trace.
  sched::TaskControlBlock* b = sched::find_task(f.kernel.tasks.tasks, "b");
  b->lifecycle = sched::kLifecycleSuspended;
  b->wait_set = sched::TaskWaitSet{sched::WaitMode::Any, {{sched::WaitOnChannel{"mailbox:b"}}}, {}};
  sched::register_task_waits(f.kernel.tasks, "b", {sched::WaitOnChannel{"mailbox:b"}});

  EXPECT_EQ(show(f.call("send_message", send_args("m", "b", "c3"), "a")), R"(ack:{"status":"accepted"})");
  EXPECT_EQ(sched::find_task(f.kernel.tasks.tasks, "b")->lifecycle, sched::kLifecycleReady);
  ASSERT_EQ(f.kernel.outbox.size(), 1u);
  const auto& trace = std::get<obs::LocalRunnableTrace>(f.kernel.outbox[0]);
  ASSERT_EQ(trace.runnable.size(), 2u);  // a and b, by id
  EXPECT_EQ(trace.runnable[1], (obs::LocalRunnable{"b", obs::RunnableKind::MessageWaiter, 0}));
  // Sending c3 registers it as object 2, owned by the sender a.
  ASSERT_EQ(f.kernel.tasks.objects.count(2), 1u);
  EXPECT_EQ(f.kernel.tasks.objects.at(2).owner, "a");

  // Resending the same message_id is acknowledged as a duplicate and queues no second copy: b's
  // first receive returns one message stamped with turn 2, and the next receive returns an empty
  // list.
  EXPECT_EQ(show(f.call("send_message", send_args("m", "b", "c3"), "a")), R"(ack:{"status":"duplicate"})");
  EXPECT_EQ(show(f.call("receive_mailbox", "{}", "b")),
            R"(ack:[{"id":"m","from":"a","to":"b","kind":"k","payload_handle":2,"priority":"normal","timestamp":2}])");
  EXPECT_EQ(show(f.call("receive_mailbox", "{}", "b")), "ack:[]");
}

TEST(SyscallMessaging, SendRefusals) {
  Messaging f;
  // These five refusals cover an unknown handle, a TTL of 0, an unknown recipient, an unknown
  // caller, and a caller whose lifecycle is set to 0, which the refusal calls terminal. None of
  // them puts anything in b's mailbox.
  EXPECT_EQ(show(f.call("send_message", send_args("m", "b", "zz"), "a")),
            "reject[local_ipc]:payload handle zz is not reachable by this operation");
  EXPECT_EQ(show(f.call("send_message", send_args("m", "b", "c1", "0"), "a")),
            "reject[local_ipc]:message TTL already expired");
  EXPECT_EQ(show(f.call("send_message", send_args("m", "nobody"), "a")), "reject[local_ipc]:unknown recipient");
  EXPECT_EQ(show(f.call("send_message", send_args("m", "b"), "ghost")), "reject[local_ipc]:unknown caller");
  sched::find_task(f.kernel.tasks.tasks, "a")->lifecycle = 0;
  EXPECT_EQ(show(f.call("send_message", send_args("m", "b"), "a")), "reject[local_ipc]:caller is terminal");
  EXPECT_TRUE(sched::find_task(f.kernel.tasks.tasks, "b")->plain.mailbox.queue.empty());

  // The object id is taken by another owner's descriptor of the same payload.
  Messaging g;
  ASSERT_EQ(show(g.call("send_message", send_args("m", "b", "c1"), "a")), R"(ack:{"status":"accepted"})");
  EXPECT_EQ(show(g.call("send_message", send_args("n", "a", "c1"), "b")),
            "reject[local_ipc]:object id already names a different descriptor");
}

TEST(SyscallMessaging, TtlOneIsDroppedByALaterReceive) {
  Messaging f;
  // A TTL of 1 is sent at turn 2; a receive at turn 3 drops the message instead of returning it
  // and empties the queue.
  ASSERT_EQ(show(f.call("send_message", send_args("m", "b", "c1", "1"), "a")), R"(ack:{"status":"accepted"})");
  f.kernel.plain.turn = 3;
  EXPECT_EQ(show(f.call("receive_mailbox", R"({"limit":64})", "b")), "ack:[]");
  EXPECT_TRUE(sched::find_task(f.kernel.tasks.tasks, "b")->plain.mailbox.queue.empty());
  // Receive limits outside 1..64 are refused, while 64 itself was accepted above.
  EXPECT_EQ(show(f.call("receive_mailbox", R"({"limit":0})", "b")), "reject[receive_mailbox]:limit must be between 1 and 64");
  EXPECT_EQ(show(f.call("receive_mailbox", R"({"limit":65})", "b")), "reject[receive_mailbox]:limit must be between 1 and 64");
  EXPECT_EQ(show(f.call("receive_mailbox", "{}", "ghost")), "reject[local_ipc]:unknown caller");
}

// Builds publish_channel arguments. subscribers is spliced in as raw JSON, so callers pass an
// array literal, and the payload handle is always c1.
std::string publish_args(std::string_view subscribers, std::string_view channel = "ch", std::string_view id = "m") {
  return R"({"channel_id":")" + std::string(channel) + R"(","message_id":")" + std::string(id) + R"(","subscribers":)" +
         std::string(subscribers) + R"(,"message_kind":"k","payload_handle":"c1"})";
}

TEST(SyscallMessaging, PublishSortsSubscribersAndReceivesByCursor) {
  Messaging f;
  // Duplicate subscribers are refused before anything is stored; an empty list and an empty
  // channel_id share a separate refusal.
  EXPECT_EQ(show(f.call("publish_channel", publish_args(R"(["b","a","b"])"), "a")),
            "reject[publish_channel]:channel subscribers must be unique");
  EXPECT_EQ(show(f.call("publish_channel", publish_args("[]"), "a")),
            "reject[publish_channel]:channel_id and subscribers must be non-empty");
  EXPECT_EQ(show(f.call("publish_channel", publish_args(R"(["a"])", ""), "a")),
            "reject[publish_channel]:channel_id and subscribers must be non-empty");
  // Subscribers are stored sorted, so [b,a] becomes [a,b]. Republishing m with the same set is a
  // duplicate, while a new message with a different set is refused because the set is fixed at
  // first publish.
  EXPECT_EQ(show(f.call("publish_channel", publish_args(R"(["b","a"])"), "a")), R"(ack:{"status":"accepted"})");
  EXPECT_EQ(f.kernel.tasks.channels.at("ch").subscribers, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(show(f.call("publish_channel", publish_args(R"(["a","b"])"), "a")), R"(ack:{"status":"duplicate"})");
  EXPECT_EQ(show(f.call("publish_channel", publish_args(R"(["a"])", "ch", "m2"), "a")),
            "reject[local_ipc]:channel subscriber set is immutable");
  // After the first receive, b's cursor is past m; an unknown channel and the non-subscriber root
  // get the same refusal.
  EXPECT_EQ(show(f.call("receive_channel", R"({"channel_id":"ch"})", "b")),
            R"(ack:[{"id":"m","from":"a","to":"ch","kind":"k","payload_handle":1,"priority":"normal","timestamp":2}])");
  EXPECT_EQ(show(f.call("receive_channel", R"({"channel_id":"ch"})", "b")), "ack:[]");
  EXPECT_EQ(show(f.call("receive_channel", R"({"channel_id":"nope"})", "b")),
            "reject[local_ipc]:caller is not a channel subscriber");
  EXPECT_EQ(show(f.call("receive_channel", R"({"channel_id":"ch"})", "root")),
            "reject[local_ipc]:caller is not a channel subscriber");
}

// ---- objects and page-in ----

TEST(SyscallObjects, ReadObjectNeedsOwnershipOrReadCapability) {
  Messaging f;
  ASSERT_EQ(show(f.call("send_message", send_args("m", "b", "c1"), "a")), R"(ack:{"status":"accepted"})");
  // The owner a reads object 1 along with its metadata, while the recipient b needs a read
  // capability.
  EXPECT_EQ(show(f.call("read_object", R"({"object_id":1})", "a")),
            R"(ack:{"id":1,"kind":"tool_result","owner":"a","digest":"","size":10,"residency":"resident","payload_ref":null,"version":1})");
  EXPECT_EQ(show(f.call("read_object", R"({"object_id":1})", "b")),
            "reject[read_object]:caller b has no read capability for object 1");
  EXPECT_EQ(show(f.call("read_object", R"({"object_id":7})", "b")), "reject[read_object]:object 7 is not registered");
  Capability cap;
  cap.id = "r";
  cap.kind = CapabilityKind::Memory;
  cap.resource = "object:a/*";
  cap.actions = {"read"};
  sched::find_task(f.kernel.tasks.tasks, "b")->plain.capabilities.push_back(cap);
  EXPECT_EQ(show(f.call("read_object", R"({"object_id":1})", "b")).substr(0, 10), R"(ack:{"id":)");
}

TEST(SyscallObjects, PageInByResidency) {
  SyscallFixture f;
  // A fresh fixture holds these handles: c1 resident, c2 collapsed, c3 external with an empty
  // reference, c4 external with reference store/4, and c5 paged out with a reference that contains
  // a newline.
  f.add_handle("c1");
  f.add_handle("c2", context::CollapsedPayload{});
  f.add_handle("c3", context::ExternalPayload{"", "d", 4});
  f.add_handle("c4", context::ExternalPayload{"store/4", "d4", 4000});
  f.add_handle("c5", context::PagedOutPayload{"bad\nref", "d5", std::nullopt});
  EXPECT_EQ(show(f.call("read_result", R"({"call_id":"c1"})")),
            "reject[read_result]:handle c1 is resident — its body is held by this kernel, not by the payload store, so "
            "there is nothing to page in");
  EXPECT_EQ(show(f.call("read_result", R"({"call_id":"c2"})")).substr(0, 39), "reject[read_result]:handle c2 is collap");
  // The external c3 with an empty reference is refused, while the external c4 below, which has a
  // reference, is loaded.
  EXPECT_EQ(show(f.call("read_result", R"({"call_id":"c3"})")).substr(0, 41), "reject[read_result]:handle c3 is external");
  // call_id is matched against the source text, so the bare 1 is not found even though a handle
  // has numeric id 1.
  EXPECT_EQ(show(f.call("read_result", R"({"call_id":"1"})")),
            "reject[read_result]:handle 1 is not reachable in this operation's handle table; a page-in addresses only "
            "what the caller already holds");
  // An unusable payload reference is a malformed_envelope fault rather than a rejection; none of
  // these refusals mints an effect, so the counter stays 0.
  EXPECT_EQ(show(f.call("read_result", R"({"call_id":"c5"})")).substr(0, 84),
            "fault[malformed_envelope]:handle c5 records an unusable payload locator: payload ref");
  EXPECT_EQ(f.counter, 0u);

  SyscallResult r = f.call("read_result", R"({"call_id":"c4"})");
  ASSERT_TRUE(r.outcome()) << show(r);
  const auto& load = std::get<effect::LoadPayloadEffect>(r.outcome()->effects.at(0).effect);
  EXPECT_EQ(load.handle_id.text(), "c4");
  EXPECT_EQ(load.payload_ref.text(), "store/4");
  // The pending load for effect 0 records c4's digest and size alongside the handle.
  EXPECT_EQ(f.kernel.context.pending_payload_loads.at("op:step:4:effect:0"),
            (context::PendingPayloadLoad{"c4", "d4", 4000}));
}

// The smaller of the input limit and the canonical input a record within the tail's hard
// limit carries sets the body; the input limit is named when the two are equal.
TEST(SyscallObjects, LoadableBodyIsSetByTheSmallerLimit) {
  constexpr std::string_view kInput = "kernel_limits.max_input_bytes", kTail = "recovery_policy.tail_bounds.hard_bytes";
  struct Case {
    std::uint64_t max_input_bytes, hard_bytes, body;
    std::string_view limit;
  };
  // Each row gives max_input_bytes, hard_bytes, the expected body bytes and the limit named. Rows
  // 148464 and 148465 at hard_bytes 200000 give the same body, but the tie names the input limit
  // while one extra input byte makes the tail the smaller limit. A hard limit of 1000 or an input
  // limit of 4096 leaves a body of 0.
  const Case cases[] = {
      {16777216, 16777216, 2096213, kTail},  // the defaults: (16777216 - 2048) / 4 * 3 = 12581376 of input
      {8192, 16777216, 682, kInput},
      {16777216, 30000000, 2795520, kInput},
      {148464, 200000, 24061, kInput},  // 200000 carries exactly 148464
      {148465, 200000, 24061, kTail},
      {16777216, 1000, 0, kTail},  // no room past the frame
      {4096, 16777216, 0, kInput},
  };
  for (const Case& c : cases) {
    const LoadableBody bound = loadable_body(c.max_input_bytes, c.hard_bytes);
    EXPECT_EQ(bound.bytes, c.body) << c.max_input_bytes << " " << c.hard_bytes;
    EXPECT_EQ(bound.limit, c.limit) << c.max_input_bytes << " " << c.hard_bytes;
    // limit_value echoes whichever configured number the bound names.
    EXPECT_EQ(bound.limit_value, c.limit == kInput ? c.max_input_bytes : c.hard_bytes);
  }
}

TEST(SyscallObjects, PageInOfAnotherTasksSharedPayloadNeedsReadCapability) {
  Messaging f;
  // Handle 1 (c1) is paged out before a sends it, so b receives object 1 but cannot page it in
  // without a read capability, while the owner a can.
  f.kernel.context.handles.set_residency(1, context::PagedOutPayload{"store/1", "d", std::nullopt});
  ASSERT_EQ(show(f.call("send_message", send_args("m", "b", "c1"), "a")), R"(ack:{"status":"accepted"})");
  EXPECT_EQ(show(f.call("read_result", R"({"call_id":"c1"})", "b")),
            "reject[read_result]:caller b has no read capability for shared object 1");
  EXPECT_EQ(show(f.call("read_result", R"({"call_id":"c1"})", "a")), "ok");
}

TEST(SyscallObjects, PageInWithoutLoadSupportFails) {
  // The host declares only call_provider, so a page-in faults as unsupported and records no
  // pending load.
  SyscallFixture f("", R"("call_provider")");
  f.add_handle("c1", context::PagedOutPayload{"store/1", "d", std::nullopt});
  EXPECT_EQ(show(f.call("read_result", R"({"call_id":"c1"})")).substr(0, 25), "fault[unsupported_effect]");
  EXPECT_TRUE(f.kernel.context.pending_payload_loads.empty());
}

}  // namespace
}  // namespace tc::syscall::messaging_test
