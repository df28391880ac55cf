// The whole live kernel of a driver projected into the syscall, scheduler and context VM
// members, joined into a logical kernel state, written, read back through the state readers
// and re-written byte-identical; before genesis everything is empty.
#include <gtest/gtest.h>

#include <memory>

#include "context/manager.hpp"
#include "context/measurement.hpp"
#include "runtime/kernel/wire/driver/canonical_driver.hpp"
#include "runtime/kernel/wire/driver/projection/kernel_state.hpp"
#include "runtime/kernel/wire/state/logical_state.hpp"
#include "scheduler/turn_fixture.hpp"

namespace tc::driver::kernel_state_projection_test {
namespace {

// Only the committed focus and root kind come from the projection. The resolved config is fixed to
// the default configuration, so every joined state carries the same one.
state::LogicalKernelState joined(const KernelStateProjection& p) {
  state::LogicalKernelState s;
  s.transition.resolved_config = config::default_operation_config();
  s.transition.committed.focus = p.committed.focus;
  s.transition.committed.root_kind = p.committed.root_kind;
  s.syscall = p.syscall;
  s.scheduler = p.scheduler;
  s.context_vm = p.context_vm;
  return s;
}

// Encoded, read back equal and re-encoded to the same bytes.
std::string round_trip(const state::LogicalKernelState& s) {
  // On an encode failure the failure is recorded and "" is returned, so callers comparing bytes
  // see an empty string instead of dereferencing an error.
  auto bytes = state::encode_logical_state(s);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  if (!bytes) return "";
  // Reads back from a parsed JSON value rather than from raw text, which is the path the state
  // readers take.
  auto parsed = json::parse_value_text(*bytes);
  EXPECT_TRUE(parsed.ok());
  auto back = state::read_logical_kernel_state(*parsed);
  EXPECT_TRUE(back.ok()) << back.error().to_string();
  if (!back) return "";
  // Field-wise equality after the read; on a mismatch the encoded bytes are printed to locate the
  // difference.
  EXPECT_TRUE(*back == s) << *bytes;
  // A second encode must give identical bytes, which shows the encoding is stable across a round
  // trip.
  EXPECT_EQ(state::encode_logical_state(*back).value(), *bytes);
  return *bytes;
}

// Tools are kept in the order given, so the projection's own sorting of exposed_tools is visible
// in the assertions.
sched::PendingProviderCallState provider_call(std::string effect_id, std::vector<std::string> tools) {
  return {wire::EffectId::parse(std::move(effect_id)).value(), wire::TaskId::parse("root").value(), std::move(tools)};
}

// A user message with plain text content and no other members.
CoreMessage user(std::string text) { return CoreMessage{MessageRole::User, Content{std::move(text)}, {}}; }

// A default CanonicalDriver has had no genesis. Every projected section equals its default, no
// policy revision or live config is set, and even this empty state must survive the round trip.
TEST(KernelStateProjection, BeforeGenesisIsEmpty) {
  CanonicalDriver driver;
  const KernelStateProjection p = project_kernel_state(driver);
  EXPECT_FALSE(p.syscall.policy_revision.has_value());
  EXPECT_FALSE(p.syscall.live_config.has_value());
  EXPECT_EQ(p.syscall, state::SyscallState{});
  EXPECT_EQ(p.scheduler, state::SchedulerState{});
  EXPECT_EQ(p.context_vm, state::ContextVmState{});
  EXPECT_FALSE(p.committed.focus || p.committed.root_kind);
  round_trip(joined(p));
}

// Builds a post-genesis driver in which every projected section holds data. Several inputs are
// deliberately out of order (consumed ids c2,c1; skills zeta,alpha; tools search,Read) so the
// tests can see the sorting the projection applies.
struct DriverFixture {
  CanonicalDriver driver;

  DriverFixture() {
    auto cfg = std::make_shared<config::ResolvedOperationConfig>(config::default_operation_config());
    driver.kernel = sched::testing::genesis(*cfg);
    driver.live_config = cfg;
    // The revision is encoded as the string "3", as the byte search after the round trip checks.
    driver.policy_revision = 3;
    driver.committed.focus = effect::ExecutionFocus{effect::AgentTurnFocus{wire::TaskId::parse("root").value()}};
    driver.committed.root_kind = effect::RootKind::Agent;
    driver.consumed_call_ids = {"c2", "c1"};
    driver.memory_writes["op:step:4:effect:0"] = {wire::EffectId::parse("op:step:4:effect:0").value(),
                                                  wire::MemoryBindingId::parse("b").value(), "note", MemoryKind::Project,
                                                  12};
    driver.memory_queries["op:step:5:effect:0"] = {wire::EffectId::parse("op:step:5:effect:0").value(),
                                                   wire::MemoryBindingId::parse("b").value(), "what", 3};

    sched::SemanticKernel& k = *driver.kernel;
    // Step 10 sorts before step 9: effect ids compare as bytes.
    k.provider_calls["op:step:9:effect:0"] = provider_call("op:step:9:effect:0", {"search", "Read"});
    k.provider_calls["op:step:10:effect:0"] = provider_call("op:step:10:effect:0", {});
    // Projected as memory_write_window_ms, keeping the same order.
    k.memory_write_times = {100, 600};

    context::ContextManager& m = k.context;
    // Clears the system messages first, so exactly one system prompt becomes projected message 0.
    m.system.messages.truncate(0);
    m.system.messages.push_back(CoreMessage{MessageRole::System, std::string("system prompt"), {}});
    // Four history messages, three measurements: the fourth takes the content estimate.
    context::append_history_message(m, user("one"), 11);
    context::append_history_message(m, user("two"), 12);
    context::append_history_message(m, user("three"), 13);
    // A 5000-byte tool result becomes the fourth history message; its measurement is popped next,
    // so the projection has to fall back to the content estimate.
    sched::append_tool_result_message(k, "c-ext", std::string(5000, 'x'), false);
    m.history.measurements.pop_back();
    // Marking c-ext external with a 5000-byte original size is what turns message 4 into a
    // reference carrying a 2048-byte preview and the digest "sha256:1".
    context::set_handle_residency(m, "c-ext", context::PayloadHandleKind::ToolResult, 5,
                                  context::ExternalPayload{"ref-1", "sha256:1", 5000});
    // A paged-out payload with no original size; the projected handle keeps original_size absent.
    context::set_handle_residency(m, "c-paged", context::PayloadHandleKind::MemoryPage, 6,
                                  context::PagedOutPayload{"ref-2", "sha256:2", std::nullopt});
    // With the flag true, the second upsert for the same key leaves the body as "first" and holds
    // "second" as a pending entry, which is projected with 6 tokens in the System partition.
    context::upsert_knowledge_entry(m, "fact:a", "first", 4, true);
    context::upsert_knowledge_entry(m, "fact:a", "second", 6, true);  // held as the pending body
    // With the flag false, the entry has no pending part.
    context::upsert_knowledge_entry(m, "fact:b", "other", 2, false);
    m.active_skills = {{"zeta", std::nullopt}, {"alpha", 7u}};
    m.pending_payload_loads["op:step:7:effect:0"] = {"h1", "sha256:h", std::nullopt};
    m.plain.task_state.goal = "goal";
    m.plain.task_state.plan = {{"a", true}, {"b", false}};
    m.plain.last_compact_ms = 77;
  }
};

// Checks the projected sections field by field, then the round trip, and finally that projecting
// has no side effects.
TEST(KernelStateProjection, LiveKernelProjectsAndRoundTrips) {
  DriverFixture f;
  const KernelStateProjection p = project_kernel_state(f.driver);

  EXPECT_EQ(p.syscall.policy_revision, 3u);
  EXPECT_EQ(p.syscall.live_config, *f.driver.live_config);
  ASSERT_EQ(p.syscall.provider_calls.size(), 2u);
  // "op:step:10…" sorts before "op:step:9…" because '1' < '9' bytewise.
  EXPECT_EQ(p.syscall.provider_calls[0].effect_id.text(), "op:step:10:effect:0");
  // Bytewise order puts "Read" before "search", since uppercase letters sort first.
  EXPECT_EQ(p.syscall.provider_calls[1].exposed_tools, (std::vector<std::string>{"Read", "search"}));
  EXPECT_EQ(p.syscall.consumed_call_ids, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(p.syscall.authored_memory_writes.at(0).name, "note");
  EXPECT_EQ(p.syscall.authored_memory_queries.at(0).requested_k, 3u);
  EXPECT_EQ(p.syscall.memory_write_window_ms, (std::vector<std::uint64_t>{100, 600}));
  EXPECT_EQ(p.committed.focus, f.driver.committed.focus);
  EXPECT_EQ(p.committed.root_kind, effect::RootKind::Agent);

  const state::ContextVmState& c = p.context_vm;
  const context::ContextManager& m = f.driver.kernel->context;
  // One system message plus four history messages, which matches history_len 4.
  ASSERT_EQ(c.messages.size(), 5u);
  EXPECT_EQ(c.messages[0].partition, state::StoredMessagePartition::System);
  // No measurement was supplied for the system prompt, so its tokens come from the content
  // estimate.
  EXPECT_EQ(c.messages[0].tokens, context::estimate_content_tokens(m.counter(), m.system.messages[0]));
  EXPECT_EQ(c.messages[1].tokens, 11u);
  EXPECT_EQ(c.messages[2].tokens, 12u);
  EXPECT_EQ(c.messages[3].tokens, 13u);
  EXPECT_EQ(c.messages[4].tokens, context::estimate_content_tokens(m.counter(), m.history.messages[3]));
  EXPECT_NE(c.messages[4].tokens, 0u);
  EXPECT_EQ(c.messages[3].partition, state::StoredMessagePartition::History);
  // The tool result whose payload went external is a reference with the 2048-byte preview.
  const auto& ref = std::get<state::ReferencedMessageBody>(c.messages[4].body);
  EXPECT_EQ(ref.preview, std::string(2048, 'x'));
  EXPECT_EQ(ref.digest, "sha256:1");
  EXPECT_EQ(c.history_len, 4u);

  ASSERT_EQ(c.handles.size(), 2u);
  EXPECT_EQ(c.handles[0].residency, "external");
  EXPECT_EQ(c.handles[0].original_size, 5000u);
  EXPECT_EQ(c.handles[1].kind, "memory_page");
  EXPECT_EQ(c.handles[1].residency, "paged_out");
  EXPECT_EQ(c.handles[1].payload_ref, "ref-2");
  EXPECT_FALSE(c.handles[1].original_size.has_value());
  EXPECT_EQ(c.plain.next_handle_id, m.plain.next_handle_id);

  ASSERT_EQ(c.knowledge.size(), 2u);
  ASSERT_TRUE(c.knowledge[0].pending.has_value());
  EXPECT_EQ(c.knowledge[0].pending->partition, state::StoredMessagePartition::System);
  EXPECT_EQ(c.knowledge[0].pending->tokens, 6u);
  EXPECT_EQ(std::get<state::InlineMessageBody>(c.knowledge[0].body).text, "first");
  EXPECT_FALSE(c.knowledge[1].pending.has_value());
  EXPECT_EQ(c.active_skills.at(0).skill, "alpha");
  EXPECT_EQ(c.active_skills.at(0).lease_until_turn, 7u);
  EXPECT_EQ(c.pending_payload_loads.at(0).effect_id.text(), "op:step:7:effect:0");
  EXPECT_EQ(c.plain.task_state, m.plain.task_state);
  EXPECT_EQ(c.partition_tokens.history, m.history.total_tokens);
  EXPECT_EQ(c.partition_tokens.knowledge, m.knowledge_tokens);
  EXPECT_EQ(c.plain.last_compact_ms, 77u);

  // The policy revision appears quoted ("3"), so it is encoded as a string rather than a number.
  const std::string bytes = round_trip(joined(p));
  EXPECT_NE(bytes.find(R"("policy_revision":"3")"), std::string::npos);
  // Projecting again gives the same record: the projection changed nothing it reads. A copy
  // of the driver (a restore point) projects to the same bytes.
  EXPECT_EQ(project_kernel_state(f.driver), p);
  // A copy taken as a restore point must encode to the same bytes as the original.
  const CanonicalDriver copy = f.driver;
  EXPECT_EQ(state::encode_logical_state(joined(project_kernel_state(copy))).value(), bytes);
}

// An empty key in pending_payload_loads is not a legal effect id. The projection parses each such
// text key again and throws InvariantViolation instead of writing it out.
TEST(KernelStateProjection, EffectIdsTheKernelKeepsAsTextAreCheckedAgain) {
  DriverFixture f;
  f.driver.kernel->context.pending_payload_loads[""] = {"h", "sha256:h", std::nullopt};
  try {
    project_kernel_state(f.driver);
    // Reached only when the projection returns without throwing.
    ADD_FAILURE() << "no invariant";
  } catch (const InvariantViolation& v) {
    // rfind from position 0 can only match at the start, so this is a starts-with check on the
    // message.
    EXPECT_EQ(std::string(v.what()).rfind("an internal effect id is a legal branded ref", 0), 0u) << v.what();
  }
}

}  // namespace
}  // namespace tc::driver::kernel_state_projection_test
