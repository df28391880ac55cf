/*
 * Drives single syscalls through SyscallFixture and checks what each one mints, refuses or faults
 * on. It covers effect ids numbered by the step's shared counter, faults for host support and for
 * a missing genesis, skill activation and lease arithmetic, refusals from the memory binding, rate
 * window and policy, and the rule of one pending effect per kind. Each test builds a fresh fixture
 * from a configuration fragment, then either calls a tool by name with JSON arguments or runs a
 * request directly, and compares the flattened text from show. Side state is read back from the
 * fixture's counter, its queries and writes maps, and the kernel's context and outbox, so a
 * refusal is also checked to leave these untouched.
 */
#include <gtest/gtest.h>

#include "context/skills.hpp"
#include "runtime/kernel/wire/observation/observation.hpp"
#include "syscall/syscall_fixture.hpp"

namespace tc::syscall::execute_test {
namespace {

using testing::show;
using testing::SyscallFixture;

// Configuration fragment that grants a memory binding named mem with both read and write, so
// memory queries and writes pass the binding check and reach the later gates.
constexpr std::string_view kMemory = R"("memory_access":{"binding_id":"mem","capabilities":{"read":true,"write":true}})";

// Builds a project-kind memory write proposal with the given name and content, leaving the two
// trailing fields empty; the default content body is four bytes.
input::SyscallRequest write_request(std::string name, std::string content = "body") {
  return input::RequestMemoryWriteRequest{input::MemoryWriteProposal{std::move(name), MemoryKind::Project, std::move(content), "", {}}};
}

// ---- minting and the shared refusals ----

TEST(SyscallMinting, EffectsTakeConsecutiveIndexesOfTheStep) {
  SyscallFixture f(kMemory);
  // An external payload with a reference, a digest and a size of 900, so read_result can page it
  // in.
  f.add_handle("c1", context::ExternalPayload{"store/1", "sha", 900});
  // The query takes effect index 0 and the page-in takes index 1 of step 4, because both draw on
  // f.counter, which ends at 2.
  ASSERT_EQ(show(f.call("memory", R"({"query":"q"})")), "ok");
  ASSERT_EQ(show(f.call("read_result", R"({"call_id":"c1"})")), "ok");
  EXPECT_EQ(f.counter, 2u);
  ASSERT_EQ(f.queries.size(), 1u);
  EXPECT_EQ(f.queries.begin()->first, "op:step:4:effect:0");
  ASSERT_EQ(f.kernel.context.pending_payload_loads.count("op:step:4:effect:1"), 1u);
  // The pending load records the handle's source, digest and size, keyed by the id of the minted
  // load effect.
  const context::PendingPayloadLoad& load = f.kernel.context.pending_payload_loads.at("op:step:4:effect:1");
  EXPECT_EQ(load, (context::PendingPayloadLoad{"c1", "sha", 900}));
}

TEST(SyscallMinting, HostWithoutTheEffectKindFailsTheStep) {
  SyscallFixture f(kMemory);
  // Removing QueryMemory from the host's declared effects makes the memory call fault before
  // anything is minted: the counter stays 0 and no query is recorded.
  std::erase(f.config.host_effect_support.supported, HostEffectKind::QueryMemory);
  EXPECT_EQ(show(f.call("memory", "{}")),
            "fault[unsupported_effect]:this operation's host does not declare support for query_memory effects, so the "
            "transition that would publish one is refused before anything moves");
  EXPECT_EQ(f.counter, 0u);
  EXPECT_TRUE(f.queries.empty());
  // With genesis off, state() hands the driver a null kernel, so even a plan update faults as
  // invalid_lifecycle.
  f.genesis = false;
  EXPECT_EQ(show(f.call("update_plan", "{}")),
            "fault[invalid_lifecycle]:the operation has no genesis configuration, so it has no semantic kernel to drive");
}

// ---- skills and task updates ----

constexpr std::string_view kSkills =
    R"("skill_catalog":[{"name":"s","capability_grants":[["wide","tool","shell",["run"],[],null,false,""]]},{"name":"plain"}])";

TEST(SyscallSkills, ActivationMountsWithALeaseAndOneObservation) {
  SyscallFixture f(kSkills);
  // The lease expiry is turn plus lease_turns, 5 + 3 = 8, and the same 8 appears in the
  // SkillAdmitted observation.
  f.kernel.plain.turn = 5;
  ASSERT_EQ(show(f.call("skill", R"({"name":"plain","lease_turns":3})")), "ok");
  EXPECT_EQ(f.kernel.context.active_skills.at("plain"), std::optional<std::uint32_t>(8));
  ASSERT_EQ(f.kernel.outbox.size(), 1u);
  EXPECT_EQ(f.kernel.outbox[0], (obs::KernelObservation{obs::SkillAdmitted{5, "plain", 8}}));
  // The expected expiry is the uint32 maximum itself, not turn 5 plus that lease, so the sum does
  // not wrap past the type's range.
  ASSERT_EQ(show(f.call("skill", R"({"name":"plain","lease_turns":4294967295})")), "ok");
  EXPECT_EQ(f.kernel.context.active_skills.at("plain"), std::optional<std::uint32_t>(4294967295u));
  // Omitting lease_turns mounts the skill with no expiry (nullopt); each of the three activations
  // adds one observation, giving an outbox of 3.
  ASSERT_EQ(show(f.call("skill", R"({"name":"plain"})")), "ok");
  EXPECT_EQ(f.kernel.context.active_skills.at("plain"), std::nullopt);
  EXPECT_EQ(f.kernel.outbox.size(), 3u);
}

TEST(SyscallSkills, RefusalsWithdrawOnlyAnUnleasedSkillsEntry) {
  SyscallFixture f(kSkills);
  EXPECT_EQ(show(f.call("skill", R"({"name":"x"})")),
            "reject[skill]:this operation declares no skill named \"x\"; activation is a capability mutation and is "
            "refused rather than invented");
  // A knowledge entry for skill:s is inserted; after the widening refusal below, that entry is
  // marked evict_at_boundary and no observation is emitted.
  context::upsert_knowledge_entry(f.kernel.context, "skill:s", "guidance", 5, true);
  EXPECT_EQ(show(f.call("skill", R"({"name":"s"})")),
            "reject[skill]:skill \"s\" declares capability grants that would widen the mounting agent's authority: wide");
  EXPECT_TRUE(f.kernel.context.knowledge.at(0).plain.evict_at_boundary);
  EXPECT_TRUE(f.kernel.outbox.empty());

  // With the flag cleared and s holding a lease, a refusal leaves the flag false, so only the
  // entry of an unleased skill is withdrawn.
  f.kernel.context.knowledge.at(0).plain.evict_at_boundary = false;
  context::activate_skill_lease(f.kernel.context, "s", 9);
  EXPECT_EQ(show(f.call("skill", R"({"name":"s"})")).substr(0, 13), "reject[skill]");
  EXPECT_FALSE(f.kernel.context.knowledge.at(0).plain.evict_at_boundary);
}

TEST(SyscallSkills, CoveredGrantsMountAndUpdatesAdvanceTheGeneration) {
  SyscallFixture f(kSkills);
  Capability held;
  held.id = "held";
  held.kind = CapabilityKind::Tool;
  held.resource = "*";
  held.actions = {"run"};
  // Task t holds a tool capability on resource * with action run, which covers the shell/run grant
  // of skill s, so activation by t succeeds where a caller without it was refused.
  f.add_task("t").plain.capabilities.push_back(held);
  EXPECT_EQ(show(f.call("skill", R"({"name":"s"})", "t")), "ok");

  // Each plan update bumps state_generation by exactly one; calling with progress as task t sets
  // the progress text of the task state.
  const std::uint64_t before = f.kernel.context.plain.state_generation;
  EXPECT_EQ(show(f.call("update_plan", "{}")), "ok");
  EXPECT_EQ(f.kernel.context.plain.state_generation, before + 1);
  EXPECT_EQ(show(f.call("update_plan", R"({"progress":"half"})", "t")), "ok");
  EXPECT_EQ(f.kernel.context.plain.task_state.progress, "half");
}

// ---- memory ----

TEST(SyscallMemory, BindingAndPolicyRefusals) {
  // A fixture with no members has no memory binding, so the binding check refuses both a write and
  // a query before any other gate.
  SyscallFixture none;
  EXPECT_EQ(show(none.run(write_request("n"))),
            "reject[write_memory]:this operation holds no memory binding, so it can author no memory record");
  EXPECT_EQ(show(none.call("memory", "{}")),
            "reject[query_memory]:this operation holds no memory binding, so it can read no memory record");
  // A one-sided binding refuses the missing direction with its own message: write on a read-only
  // binding, query on a write-only one.
  SyscallFixture read_only(R"("memory_access":{"binding_id":"mem","capabilities":{"read":true,"write":false}})");
  EXPECT_EQ(show(read_only.run(write_request("n"))), "reject[write_memory]:this operation's memory binding is read-only");
  SyscallFixture write_only(R"("memory_access":{"binding_id":"mem","capabilities":{"read":false,"write":true}})");
  EXPECT_EQ(show(write_only.call("memory", "{}")), "reject[query_memory]:this operation's memory binding is write-only");

}

TEST(SyscallMemory, WritePublishesAndRecordsTheAuthoredWrite) {
  SyscallFixture f(R"("memory_access":{"binding_id":"mem","capabilities":{"read":false,"write":true}})");
  f.step.observed_at_ms = 77;
  // observed_at_ms 77 becomes the accepted time of the persisted memory, and the causation is the
  // tool call made by root.
  SyscallResult r = f.run(write_request("notes", "hello"));
  ASSERT_TRUE(r.outcome()) << show(r);
  ASSERT_EQ(r.outcome()->effects.size(), 1u);
  const effect::KernelEffect& effect = r.outcome()->effects[0];
  EXPECT_EQ(effect.effect_id.text(), "op:step:4:effect:0");
  EXPECT_EQ(effect.causation_input_id.text(), "in-4");
  const auto& persist = std::get<effect::PersistMemoryEffect>(effect.effect);
  EXPECT_FALSE(persist.binding.capabilities.read);
  EXPECT_TRUE(persist.binding.capabilities.write);
  EXPECT_EQ(persist.memory.accepted_at_ms, 77u);
  EXPECT_EQ(persist.memory.causation, SyscallFixture::causation_of("root"));
  const state::AuthoredMemoryWriteState& authored = f.writes.at("op:step:4:effect:0");
  EXPECT_EQ(authored.name, "notes");
  // size_bytes is the content length: hello is 5 bytes.
  EXPECT_EQ(authored.size_bytes, 5u);
  EXPECT_EQ(authored.binding_id.text(), "mem");
}

TEST(SyscallMemory, QueryLimitIsClampedInOrder) {
  // Each row is top_k, limit and the expected requested_k. A zero limit becomes 1, a larger limit
  // is cut to top_k, a missing limit takes top_k, and a top_k of 0 yields 0 even when the limit is
  // 0.
  struct Case { std::uint32_t top_k; std::optional<std::uint32_t> limit; std::uint32_t requested; };
  const Case cases[] = {{5, 0, 1}, {5, 9, 5}, {5, std::nullopt, 5}, {5, 3, 3}, {0, 0, 0}, {0, std::nullopt, 0}};
  for (const Case& c : cases) {
    SyscallFixture f(R"("memory_access":{"binding_id":"mem","capabilities":{"read":true,"write":false}})");
    f.config.memory_policy.retrieval_top_k = c.top_k;
    SyscallResult r = f.run(input::RequestMemoryQueryRequest{input::MemoryQueryProposal{"q", {}, c.limit}});
    ASSERT_TRUE(r.outcome()) << show(r);
    const auto& query = std::get<effect::QueryMemoryEffect>(r.outcome()->effects.at(0).effect);
    EXPECT_EQ(query.requested_k, c.requested) << c.top_k;
    EXPECT_TRUE(query.binding.capabilities.read);
    EXPECT_FALSE(query.binding.capabilities.write);
    // The recorded query state carries the same requested_k as the published effect.
    EXPECT_EQ(f.queries.begin()->second.requested_k, c.requested);
  }
}

TEST(SyscallMemory, RateWindowAndPolicyRefusals) {
  SyscallFixture f(kMemory);
  // Two writes per 1000 ms window: writes at 0 and 100 fill it, so a write at 500 is refused with
  // a retry of 500 ms, the time until the write at 0 leaves the window.
  f.kernel.resource_quota.memory_writes_per_window = config::RateWindow{2, 1000};
  const std::uint64_t times[] = {0, 100};
  for (std::uint64_t t : times) {
    f.kernel.observed_at_ms = t;
    ASSERT_EQ(show(f.run(write_request("n" + std::to_string(t)))), "ok");
    f.writes.clear();  // the host resolved it
  }
  f.kernel.observed_at_ms = 500;
  EXPECT_EQ(show(f.run(write_request("late"))), "reject[write_memory]:rate limited; retry after 500ms");
  // The rate refusal publishes no observation and records no authored write.
  EXPECT_TRUE(f.kernel.outbox.empty());
  EXPECT_TRUE(f.writes.empty());

  // With validation on and a 2-byte cap, the 5-byte hello is refused by the policy even though the
  // rate window is still full. One MemoryValidationFailed observation is emitted, and the counter
  // stays at 2, so nothing was minted.
  f.config.memory_policy.validation_enabled = true;
  f.config.memory_policy.max_content_bytes = 2;
  EXPECT_EQ(show(f.run(write_request("big", "hello"))), "reject[write_memory]:memory content exceeds 2 bytes");
  ASSERT_EQ(f.kernel.outbox.size(), 1u);
  EXPECT_EQ(f.kernel.outbox[0],
            (obs::KernelObservation{obs::MemoryValidationFailed{0, "big", "memory content exceeds 2 bytes"}}));
  EXPECT_EQ(f.counter, 2u);
}

// ---- decisions: one pending effect per kind ----

TEST(SyscallDecisions, OnePendingEffectPerKind) {
  SyscallFixture f(kMemory);
  // The first query stays pending in f.queries, so a second query with different text is still
  // refused.
  EXPECT_EQ(show(f.call("memory", R"({"query":"a"})")), "ok");
  EXPECT_EQ(show(f.call("memory", R"({"query":"b"})")),
            "reject[query_memory]:a query_memory effect is already pending; resolve it before emitting another (§15.3 "
            "admits at most one pending effect per kind)");
  EXPECT_EQ(f.queries.size(), 1u);

  // The quota is raised to five writes, so the second write's refusal can only come from the
  // pending rule.
  f.kernel.resource_quota.memory_writes_per_window = config::RateWindow{5, 1000};
  ASSERT_EQ(show(f.run(write_request("a"))), "ok");
  EXPECT_EQ(show(f.run(write_request(""))),
            "reject[write_memory]:a persist_memory effect is already pending; resolve it before emitting another "
            "(§15.3 admits at most one pending effect per kind)");
  EXPECT_EQ(f.kernel.memory_write_times.size(), 1u);  // checked before rate admission
  EXPECT_TRUE(f.kernel.outbox.empty());                // and before the policy

  // Two paged-out handles: loading c1 leaves a pending load, so c2 is refused. The counter ends at
  // 3, one each for the query, the write and the load.
  f.add_handle("c1", context::PagedOutPayload{"store/1", "sha", std::nullopt});
  f.add_handle("c2", context::PagedOutPayload{"store/2", "sha", std::nullopt});
  ASSERT_EQ(show(f.call("read_result", R"({"call_id":"c1"})")), "ok");
  EXPECT_EQ(show(f.call("read_result", R"({"call_id":"c2"})")),
            "reject[read_result]:a load_payload effect is already pending; resolve it before emitting another (§15.3 "
            "admits at most one pending effect per kind)");
  EXPECT_EQ(f.counter, 3u);
}

}  // namespace
}  // namespace tc::syscall::execute_test
