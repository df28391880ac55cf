/*
 * Tests the driver's host_control arm, mostly through HostFixture::control. It wraps a command
 * into a host_control payload and runs apply_host_control through arm_step, with the step prologue
 * and commit bookkeeping. The tests cover commands refused before configuration, cancel, skill
 * activation, the memory-write rate window, revisioned policy patches, and deadlines measured from
 * the start time. They also cover task, knowledge and capability edits, force_compact, and the
 * same commands through the full kernel step.
 */
#include "runtime/kernel/wire/driver/events/host_controls.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "driver/events_fixture.hpp"

namespace tc::driver::host_controls_test {
namespace {

using testing::agent_start;
using testing::show;

// The host_control arm applied after the step prologue, as the kernel step applies it.
struct HostFixture : testing::EventsFixture {
  using EventsFixture::EventsFixture;

  // std::get throws std::bad_variant_access unless the payload parsed as a HostControl, which the
  // wrapper here guarantees for a well-formed command.
  Result<obs::PlannedStep, KernelFault> control(std::string_view command) {
    return arm_step(testing::payload(R"({"kind":"host_control","command":)" + std::string(command) + "}"),
                    [](CanonicalDriver& d, const KernelStepInput& in, StepScratch& scratch) {
                      return apply_host_control(d, in, scratch, std::get<input::HostControl>(in.input.input).command);
                    });
  }
};

// Cancel for a deadline with one pending call id, reused by several tests.
constexpr std::string_view kCancel = R"({"kind":"cancel","reason":"deadline","pending_call_ids":["c1"]})";

// An unconfigured fixture has no kernel. The policy patch is refused with its own message because
// it needs the policy rather than the kernel.
TEST(HostControls, EveryCommandButThePolicyPatchNeedsTheKernel) {
  const std::string_view commands[] = {
      kCancel, R"({"kind":"update_task","update":{}})", R"({"kind":"seed_knowledge","entries":[]})",
      R"({"kind":"update_deadline"})", R"({"kind":"admit_memory_write","record_id":"r","name":"n","content_bytes":1})"};
  for (std::string_view command : commands) {
    HostFixture f;
    EXPECT_EQ(show(f.control(command)),
              "invalid_lifecycle: the operation has no genesis configuration, so it has no semantic kernel to drive")
        << command;
  }
  HostFixture f;
  EXPECT_EQ(show(f.control(R"({"kind":"apply_policy_patch","expected_revision":"0",)"
                           R"("patch":{"kind":"replace_recovery_policy","policy":{}}})")),
            "invalid_lifecycle: the operation has no genesis configuration, so it has no policy to patch");
}

TEST(HostControls, CancelBeforeAnyRootEndsTheOperation) {
  HostFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  // Every ledger but the payload loads is emptied.
  f.kernel().attempts["t"] = "t:attempt:1";
  f.kernel().context.pending_payload_loads["op:step:1:effect:0"] = context::PendingPayloadLoad{"h", "d", std::nullopt};
  f.driver.memory_writes["op:step:1:effect:1"] = state::AuthoredMemoryWriteState{};

  auto r = f.control(kCancel);
  ASSERT_EQ(show(r), "ok");
  // With no root started, the plan has no root kind or focus, so the commit in arm_step leaves the
  // driver's root kind unchanged.
  EXPECT_FALSE(r->root_kind);
  EXPECT_FALSE(r->focus);
  const auto& terminal = std::get<effect::TerminalDisposition>(r->disposition).terminal;
  // Nothing has run yet, so all usage in the cancel report is zero.
  EXPECT_EQ(terminal, effect::KernelTerminal{(effect::CancelledTerminal{effect::CancelReason::Deadline, effect::UsageReport{0, 0, 0, std::nullopt}})});
  EXPECT_TRUE(f.kernel().attempts.empty());
  EXPECT_TRUE(f.driver.memory_writes.empty());
  // The payload-load ledger keeps its entry while the attempts and memory writes are cleared.
  EXPECT_EQ(f.kernel().context.pending_payload_loads.size(), 1u);
  const auto cancelled = f.observed<obs::OperationCancelled>();
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].pending_call_ids, std::vector<std::string>{"c1"});
}

TEST(HostControls, CancelOfARunningAgentKeepsItsRootAndFocus) {
  HostFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(agent_start())), "ok");
  // The kernel's total_tokens is what the cancel reports as input_tokens.
  f.kernel().plain.total_tokens = 42;
  auto r = f.control(kCancel);
  ASSERT_EQ(show(r), "ok");
  EXPECT_EQ(r->root_kind, effect::RootKind::Agent);
  EXPECT_EQ(r->focus, f.driver.committed.focus);
  // Cancelling a running agent drops its outstanding provider calls.
  EXPECT_TRUE(f.kernel().provider_calls.empty());
  const auto& cancelled = std::get<effect::CancelledTerminal>(std::get<effect::TerminalDisposition>(r->disposition).terminal);
  EXPECT_EQ(cancelled.usage.input_tokens, 42u);
}

// Skill a is plain. Skill wide carries a capability grant, which activation must refuse.
constexpr std::string_view kSkills =
    R"("skill_catalog":[{"name":"a","description":"first"},)"
    R"({"name":"wide","capability_grants":[["shell-run","tool","shell",["run"],[],null,false,""]]}])";

// The activation list is validated whole, so a valid "a" next to a bad entry is never applied and
// no admission is observed.
TEST(HostControls, SkillActivationIsCheckedWholeBeforeAnyLease) {
  HostFixture f(kSkills);
  ASSERT_EQ(show(f.configure()), "ok");
  EXPECT_EQ(show(f.control(R"({"kind":"apply_skill_activation","activate":[{"name":"a"},{"name":"ghost"}]})")),
            "invalid_config: this operation declares no skill named ghost; activating one is a capability "
            "mutation and is refused rather than invented (\xC2\xA7" "13.2)");
  EXPECT_EQ(show(f.control(R"({"kind":"apply_skill_activation","activate":[{"name":"a"},{"name":"wide"}]})")),
            "invalid_authority: skill wide declares capability grants that would widen the mounting agent's "
            "authority: shell-run");
  EXPECT_TRUE(f.kernel().context.active_skills.empty());
  EXPECT_TRUE(f.observed<obs::SkillAdmitted>().empty());

  // A lease ending past the largest turn ends at it; deactivation unloads.
  f.kernel().plain.turn = std::numeric_limits<std::uint32_t>::max() - 5;
  ASSERT_EQ(show(f.control(R"({"kind":"apply_skill_activation","activate":[{"name":"a","lease_turns":10}]})")), "ok");
  EXPECT_EQ(f.kernel().context.active_skills.at("a"), std::numeric_limits<std::uint32_t>::max());
  ASSERT_EQ(f.observed<obs::SkillAdmitted>().size(), 1u);
  ASSERT_EQ(show(f.control(R"({"kind":"apply_skill_activation","deactivate":["a"]})")), "ok");
  EXPECT_TRUE(f.kernel().context.active_skills.empty());
}

TEST(HostControls, MemoryWritesAreAdmittedByPolicyAndRateWindow) {
  // At most 2 writes in any 1000 ms window.
  HostFixture f(R"("resource_quota":{"memory_writes_per_window":{"max_events":2,"window_ms":"1000"}})");
  ASSERT_EQ(show(f.configure()), "ok");
  auto write_at = [&](std::uint64_t at, std::string_view name = "n") {
    f.now_ms = at;
    auto r = f.control(R"({"kind":"admit_memory_write","record_id":"r","name":")" + std::string(name) +
                       R"(","content_bytes":10})");
    EXPECT_EQ(show(r), "ok");
    std::vector<std::string> errors;
    for (const obs::MemoryValidationFailed& o : f.observed<obs::MemoryValidationFailed>()) {
      EXPECT_EQ(o.record_id, "r");
      errors.push_back(o.error);
    }
    return errors;
  };
  EXPECT_EQ(write_at(100), std::vector<std::string>{});
  EXPECT_EQ(write_at(600), std::vector<std::string>{});
  // The window holds the writes at 100 and 600, so the write at 900 is refused until 100 + 1000 =
  // 1100, which is 200 ms away.
  EXPECT_EQ(write_at(900), std::vector<std::string>{"rate limited; retry after 200ms"});
  EXPECT_EQ(write_at(1100), std::vector<std::string>{});  // the write at 100 left the window
  // A write the memory policy refuses never reaches the window.
  EXPECT_EQ(write_at(1100, " "), std::vector<std::string>{"memory name must not be empty"});
  // The time 100 has been pruned from the window. The refused write at 900 and the policy-refused
  // write were never recorded.
  EXPECT_EQ(f.kernel().memory_write_times, (std::vector<std::uint64_t>{600, 1100}));
}

TEST(HostControls, PolicyPatchesReinstallTheLivePolicies) {
  // A search rate limit, so the evaluate call below leaves a window in the governance pipeline,
  // and one held signal to watch across patches.
  HostFixture f(R"("governance_policy":{"rate_limits":[{"tool":"search","max_calls":1,"window_ms":"1000"}]})");
  ASSERT_EQ(show(f.configure()), "ok");
  sched::SemanticKernel& k = f.kernel();
  RuntimeSignal held;
  held.id = "s";
  sched::push_signal(k.signals, held, sched::kLifecycleRunning, 0);
  gov::evaluate(*k.governance, "search", json::Json());

  // A refused patch changes nothing and reports nothing.
  const auto before = f.driver.live_config;
  EXPECT_EQ(show(f.control(R"({"kind":"apply_policy_patch","expected_revision":"3",)"
                           R"("patch":{"kind":"replace_recovery_policy","policy":{}}})")),
            "invalid_config: policy revision mismatch: patch expects 3, the operation is at 0; re-read the policy "
            "and rebase the patch");
  EXPECT_EQ(f.driver.live_config, before);
  EXPECT_EQ(f.driver.policy_revision, 0u);
  EXPECT_TRUE(f.observed<obs::LivePolicyChanged>().empty());

  // A new governance policy: a fresh pipeline, pending signals kept.
  ASSERT_EQ(show(f.control(R"({"kind":"apply_policy_patch","expected_revision":"0","patch":)"
                           R"({"kind":"replace_governance_policy","policy":{"vetoed_tools":["rm"]}}})")),
            "ok");
  EXPECT_EQ(f.driver.policy_revision, 1u);
  EXPECT_EQ(f.driver.live_config->governance_policy.vetoed_tools, std::vector<std::string>{"rm"});
  ASSERT_TRUE(k.governance);
  // Empty windows show the pipeline was rebuilt rather than edited, while the held signal survives
  // the patch.
  EXPECT_TRUE(k.governance->windows.empty());
  EXPECT_TRUE(k.governance->vetoed_tools.contains("rm"));
  EXPECT_EQ(k.signals.depth(), 1u);
  EXPECT_EQ(f.observed<obs::LivePolicyChanged>(), (std::vector<obs::LivePolicyChanged>{{0, "governance", 1}}));

  // A governance policy that says nothing removes the pipeline.
  ASSERT_EQ(show(f.control(R"({"kind":"apply_policy_patch","expected_revision":"1","patch":)"
                           R"({"kind":"replace_governance_policy","policy":{"vetoed_tools":[],"rate_limits":[]}}})")),
            "ok");
  // A governance policy with no vetoes and no rate limits leaves no pipeline.
  EXPECT_FALSE(k.governance);

  // Only a new signal policy rebuilds the queue.
  ASSERT_EQ(show(f.control(R"({"kind":"apply_policy_patch","expected_revision":"2","patch":)"
                           R"({"kind":"replace_signal_policy","policy":{"queue_max":3}}})")),
            "ok");
  // The new queue starts empty, dropping the held signal, and takes the patch's queue_max as its
  // capacity. The observation names the new revision, 3.
  EXPECT_EQ(k.signals.depth(), 0u);
  EXPECT_EQ(k.signals.capacity(), 3u);
  EXPECT_EQ(f.observed<obs::LivePolicyChanged>(), (std::vector<obs::LivePolicyChanged>{{0, "signal", 3}}));
}

TEST(HostControls, DeadlinesMeasureFromTheStartTime) {
  HostFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  // Calling the arm directly skips the step prologue, so no timed input has set a start time.
  StepScratch scratch;
  KernelStepInput in = f.input(testing::payload(R"({"kind":"host_control","command":{"kind":"update_deadline","deadline_ms":"9000"}})"));
  EXPECT_EQ(show(apply_host_control(f.driver, in, scratch, std::get<input::HostControl>(in.input.input).command)),
            "invalid_lifecycle: this operation has accepted no timed input yet, so an absolute deadline has no start "
            "to measure from (\xC2\xA7" "11.2)");

  f.now_ms = 5000;  // the step prologue takes this as the start time
  ASSERT_EQ(show(f.control(R"({"kind":"update_deadline","deadline_ms":"9000"})")), "ok");
  // 9000 - 5000 = 4000.
  EXPECT_EQ(f.kernel().plain.wall_budget_ms, 4000u);
  ASSERT_EQ(show(f.control(R"({"kind":"update_deadline","deadline_ms":"4000"})")), "ok");
  // A deadline before the start time clamps the budget to 0.
  EXPECT_EQ(f.kernel().plain.wall_budget_ms, 0u);
  ASSERT_EQ(show(f.control(R"({"kind":"update_deadline"})")), "ok");
  // A deadline-less update clears the wall budget entirely.
  EXPECT_FALSE(f.kernel().plain.wall_budget_ms);
}

TEST(HostControls, TaskKnowledgeAndCapabilityEdits) {
  HostFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  context::ContextManager& m = f.kernel().context;
  // state_generation is compared against this baseline to count which edits changed context state.
  const std::uint64_t generation = m.plain.state_generation;

  auto planned = f.control(R"({"kind":"update_task","update":{"progress":"half"}})");
  ASSERT_EQ(show(planned), "ok");
  // An update_task plan equals the idle planned step, so the edit publishes no effect.
  EXPECT_EQ(*planned, idle_planned_step(f.driver));
  EXPECT_EQ(m.plain.task_state.progress, "half");
  EXPECT_EQ(m.plain.state_generation, generation + 1);

  ASSERT_EQ(show(f.control(R"({"kind":"seed_knowledge","entries":[{"content":"alpha","key":"k1","tokens":7}]})")), "ok");
  ASSERT_EQ(m.knowledge.size(), 1u);
  EXPECT_EQ(m.knowledge[0].plain.tokens, 7u);
  EXPECT_EQ(m.plain.state_generation, generation + 2);

  // An unknown key is ignored; a known one is marked for removal.
  ASSERT_EQ(show(f.control(R"({"kind":"apply_knowledge_mutation","mutation":{"remove":["nope"]}})")), "ok");
  // The ignored removal leaves the generation unchanged.
  EXPECT_EQ(m.plain.state_generation, generation + 2);
  EXPECT_FALSE(m.knowledge[0].plain.evict_at_boundary);
  ASSERT_EQ(show(f.control(R"({"kind":"apply_knowledge_mutation","mutation":)"
                           R"({"upsert":[{"content":"beta","key":"k2"}],"remove":["k1"]}})")),
            "ok");
  ASSERT_EQ(m.knowledge.size(), 2u);
  // The removed key stays in the list, only marked for eviction at the boundary. The upsert with
  // no token count gets at least 1, and the mutation raises the generation by 2.
  EXPECT_TRUE(m.knowledge[0].plain.evict_at_boundary);
  EXPECT_GE(m.knowledge[1].plain.tokens, 1u);
  EXPECT_EQ(m.plain.state_generation, generation + 4);

  ASSERT_EQ(show(f.control(R"({"kind":"apply_capability_patch","patch":{"mount":[{"kind":"tool","id":"grep",)"
                           R"("description":"search"}],"unmount":[{"kind":"tool","id":"grep"}]}})")),
            "ok");
  // Mounting and then unmounting the same tool in one patch leaves no capability, but both changes
  // are observed in order.
  EXPECT_TRUE(f.kernel().capabilities.empty());
  const auto changed = f.observed<obs::CapabilityChanged>();
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].change_kind, "mount");
  EXPECT_EQ(changed[1].change_kind, "unmount");
}

TEST(HostControls, ForceCompactNeedsARoot) {
  HostFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  // force_compact is refused until a root has started, with the same message other commands give
  // before any root.
  EXPECT_EQ(show(f.control(R"({"kind":"force_compact"})")),
            "invalid_lifecycle: no root has started, so there is nothing to advance");
  ASSERT_EQ(show(f.step(agent_start())), "ok");
  auto r = f.control(R"({"kind":"force_compact"})");
  ASSERT_EQ(show(r), "ok");
  EXPECT_EQ(r->root_kind, effect::RootKind::Agent);
  EXPECT_TRUE(testing::effects_of(r).empty());  // nothing to compact, nothing to page out

  // What a compaction archives is paged out before anything else; no provider call follows.
  for (int i = 0; i < 40; ++i) {
    context::append_history_message(
        f.kernel().context,
        CoreMessage{i % 2 ? MessageRole::Assistant : MessageRole::User, Content(std::string(200, 'z')), {}}, 60);
  }
  r = f.control(R"({"kind":"force_compact"})");
  ASSERT_EQ(show(r), "ok");
  // The archived pages produce archive_page_out as the only effect, with no provider call after
  // it.
  EXPECT_EQ(testing::effect_kind_names(r), std::vector<std::string>{"archive_page_out"});
  EXPECT_EQ(f.observed<obs::Compressed>().size(), 1u);
}

// Through the full kernel step, the patch's single observation is moved into the plan. The cancel
// ends in a terminal disposition with one observation.
TEST(HostControls, ThroughTheKernelStep) {
  testing::DriverFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  auto patched = f.step(R"({"kind":"host_control","command":{"kind":"apply_policy_patch","expected_revision":"0",)"
                        R"("patch":{"kind":"replace_recovery_policy","policy":{"output_recovery_attempts":2}}}})");
  ASSERT_EQ(show(patched), "ok");
  ASSERT_EQ(patched->observations.size(), 1u);
  EXPECT_EQ(std::get<obs::LivePolicyChanged>(patched->observations[0]), (obs::LivePolicyChanged{0, "recovery", 1}));
  EXPECT_TRUE(testing::effects_of(patched).empty());

  auto cancelled = f.step(std::string(R"({"kind":"host_control","command":)") + std::string(kCancel) + "}");
  ASSERT_EQ(show(cancelled), "ok");
  ASSERT_TRUE(std::holds_alternative<effect::TerminalDisposition>(cancelled->disposition));
  ASSERT_EQ(cancelled->observations.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<obs::OperationCancelled>(cancelled->observations[0]));
}

}  // namespace
}  // namespace tc::driver::host_controls_test
