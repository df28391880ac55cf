// A whole driver rebuilt from a logical state. Live drivers (genesis, an agent root waiting
// for its provider, mid-turn with tool calls out, a workflow root launching its first
// node, a kernel carrying knowledge, handles, signals, channels, objects and a milestone)
// project, rebuild and project again to the same canonical JSON, and a rebuilt driver
// continues exactly as the live one. Then the rebuild's own refusals and reading rules.
#include <gtest/gtest.h>

#include "context/manager.hpp"
#include "context/measurement.hpp"
#include "driver/driver_fixture.hpp"
#include "restore/exact_restore.hpp"
#include "runtime/kernel/wire/driver/projection/kernel_state.hpp"
#include "runtime/kernel/wire/driver/effects/task_outcomes.hpp"
#include "runtime/kernel/wire/driver/effects/provider_turn.hpp"
#include "runtime/kernel/wire/driver/restore/kernel_state.hpp"
#include "runtime/kernel/wire/state/logical_state.hpp"
#include "scheduler/turn_fixture.hpp"

namespace tc::driver::testing::kernel_rebuild_test {
namespace {

// A catalog with one tool, search, and one verification contract, c, whose first phase p1 unlocks
// search and whose second phase p2 unlocks nothing. Tests that start the agent with
// verification_contract_id c get milestone state from it.
constexpr std::string_view kContract =
    R"("tool_catalog":[{"name":"search"}],)"
    R"("verification_contracts":[{"contract_id":"c","phases":[{"phase_id":"p1","unlocks":["search"]},{"phase_id":"p2"}]}])";

// The kernel projection carries neither the resolved configuration nor the pending effects, so the
// caller passes both. Of the committed part, only root_kind and focus are copied.
state::LogicalKernelState logical_state(const CanonicalDriver& driver, const config::ResolvedOperationConfig& genesis,
                                        const std::vector<effect::KernelEffect>& pending = {}) {
  const KernelStateProjection p = project_kernel_state(driver);
  // Each test compares two states built by this same function, so any field left at its default
  // here is equal on both sides and is not tested.
  state::LogicalKernelState s;
  s.transition.resolved_config = genesis;
  s.transition.committed.root_kind = p.committed.root_kind;
  s.transition.committed.focus = p.committed.focus;
  s.transition.pending_effects = pending;
  s.syscall = p.syscall;
  s.scheduler = p.scheduler;
  s.context_vm = p.context_vm;
  return s;
}

// On an encoding error this records a non-fatal failure and returns an empty string, so the test
// goes on to the next check.
std::string canonical(const state::LogicalKernelState& s) {
  auto bytes = state::encode_logical_state(s);
  EXPECT_TRUE(bytes.ok());
  return bytes ? *bytes : "";
}

// The rebuild reads the configuration the state itself carries. On a refusal it records the
// fault's message and returns a default driver, so the calling test continues.
CanonicalDriver rebuild(const state::LogicalKernelState& s) {
  auto r = restore_kernel_from_logical_state(s.transition.resolved_config, s);
  EXPECT_TRUE(r.ok()) << (r ? "" : r.error().message);
  return r ? std::move(*r) : CanonicalDriver{};
}

// Projected, rebuilt and projected again: the same bytes, and a driver equal to the live
// one. Returns the rebuilt driver.
CanonicalDriver expect_round_trip(const DriverFixture& f) {
  // Pending effects are taken from the fixture, because the projection of the driver does not hold
  // them.
  const state::LogicalKernelState s = logical_state(f.driver, f.config, f.pending);
  CanonicalDriver rebuilt = rebuild(s);
  // Projecting the rebuilt driver with the same configuration and effects must give byte-for-byte
  // the canonical JSON of the live state.
  EXPECT_EQ(canonical(logical_state(rebuilt, f.config, f.pending)), canonical(s));
  EXPECT_EQ(exact_restore::driver_difference_text(f.driver, rebuilt), "");
  // A rebuilt driver starts with no poison and no held plan, whatever the live one held.
  EXPECT_FALSE(rebuilt.poison || rebuilt.held_plan);
  return rebuilt;
}

// The provider's answer to the pending call_provider effect, planned on the driver.
Result<obs::PlannedStep, KernelFault> answer_provider(DriverFixture& f, CanonicalDriver& driver, ProviderMessage message) {
  // Takes the newest pending effect and treats it as the call_provider the answer resolves, so the
  // fixture must have a provider call as its last pending effect.
  const effect::KernelEffect effect = f.pending.back();
  // The completion always ends the turn with fixed counts, so the live driver and the rebuilt one
  // get identical outcomes.
  effect::ProviderOutcome outcome{effect::ProviderCompleted{std::move(message), 120, 30, effect::ProviderStopReason::EndTurn}};
  KernelStepInput in = f.input(input::NormalizedPayload{input::ResolveEffect{
      effect.effect_id, effect::EffectOutcome{effect::EffectSucceeded{effect::EffectSuccess{effect::ProviderSuccess{outcome}}}}}});
  // Both drivers get an empty outbox before planning, so their plans are compared from the same
  // starting point.
  driver.kernel->outbox.clear();
  StepScratch scratch;
  // Calls resolve_provider_outcome directly on the driver passed in rather than stepping the
  // fixture. This lets one fixture answer both the live driver and a rebuilt copy.
  return resolve_provider_outcome(driver, in, scratch, effect.effect_id, outcome);
}

ToolCall tool_call(std::string id, std::string name) {
  // The id must parse, because .value() is taken unchecked. Every call has the same arguments,
  // {"q":1}.
  return ToolCall{wire::CallId::parse(std::move(id)).value(), std::move(name), json::parse_value_text(R"({"q":1})").value()};
}

TEST(KernelRebuild, GenesisAndAgentRootRoundTrip) {
  DriverFixture f(kContract);
  // Round-trips once at genesis, before any root exists, and again after the agent starts under
  // contract c.
  ASSERT_EQ(show(f.configure()), "ok");
  expect_round_trip(f);
  ASSERT_EQ(show(f.step(agent_start("g", R"("run_spec":{"goal":"g","verification_contract_id":"c"})"))), "ok");
  const CanonicalDriver rebuilt = expect_round_trip(f);
  ASSERT_TRUE(rebuilt.kernel->milestones.has_value());
  // The rebuilt milestone sits on the first phase, p1, just as a freshly started run does.
  EXPECT_EQ(rebuilt.kernel->milestones->position, 0u);
  EXPECT_EQ(rebuilt.kernel->provider_calls, f.kernel().provider_calls);
}

TEST(KernelRebuild, ARebuiltAgentContinuesAsTheLiveOne) {
  DriverFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(agent_start())), "ok");
  CanonicalDriver rebuilt = expect_round_trip(f);

  // Both answer the same provider turn with two tool calls: the same plan, the same state.
  const ProviderMessage turn = sched::testing::assistant("looking", {tool_call("c1", "search"), tool_call("c2", "read")});
  // The same message goes to both drivers, so any difference in the plans comes from the rebuild.
  auto live = answer_provider(f, f.driver, turn);
  auto again = answer_provider(f, rebuilt, turn);
  ASSERT_EQ(show(live), "ok");
  ASSERT_EQ(show(again), "ok");
  EXPECT_EQ(*live, *again);
  // The live plan's effects stand in for the pending effects, giving the state mid-turn with the
  // two tool calls out.
  const state::LogicalKernelState live_state = logical_state(f.driver, f.config, effects_of(live));
  EXPECT_EQ(canonical(logical_state(rebuilt, f.config, effects_of(again))), canonical(live_state));

  // Mid-turn, with tool calls out and a measured history, the state round-trips too.
  CanonicalDriver mid = rebuild(live_state);
  EXPECT_EQ(canonical(logical_state(mid, f.config, effects_of(live))), canonical(live_state));
}

TEST(KernelRebuild, AWorkflowRootLaunchingItsFirstNodeRoundTrips) {
  // The quota sets the number of workflow nodes the root may use when it starts.
  DriverFixture f(R"("resource_quota":{"max_workflow_nodes":4})");
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(kWorkflowStart)), "ok");
  const CanonicalDriver rebuilt = expect_round_trip(f);
  const sched::SemanticKernel& live = f.kernel();
  const sched::SemanticKernel& k = *rebuilt.kernel;
  EXPECT_TRUE(k.root_is_workflow);
  EXPECT_EQ(rebuilt.workflow, f.driver.workflow);
  // The batch's spawns and budget are compared only when the live kernel has a batch. Otherwise
  // the only check is that the rebuilt kernel has none either.
  EXPECT_EQ(k.pending_workflow_batch.has_value(), live.pending_workflow_batch.has_value());
  if (live.pending_workflow_batch) {
    EXPECT_EQ(k.pending_workflow_batch->spawns, live.pending_workflow_batch->spawns);
    EXPECT_EQ(k.pending_workflow_batch->budget, live.pending_workflow_batch->budget);
  }
  EXPECT_EQ(k.workflow->agent_index, live.workflow->agent_index);
  EXPECT_EQ(k.root_suspension.has_value(), live.root_suspension.has_value());
  EXPECT_EQ(k.tasks.tasks, live.tasks.tasks);
  EXPECT_EQ(k.tasks.waiters_by_key, live.tasks.waiters_by_key);
  EXPECT_EQ(k.tasks.waiters_by_deadline, live.tasks.waiters_by_deadline);
}

// The host's answer to the pending spawn_tasks effect: every task started.
Result<obs::PlannedStep, KernelFault> answer_launches(DriverFixture& f, CanonicalDriver& driver) {
  // Assumes the newest pending effect is spawn_tasks. std::get throws bad_variant_access if it is
  // of another kind.
  const effect::KernelEffect effect = f.pending.back();
  effect::TasksSpawnedSuccess success;
  // Each launch is answered as started, with its own task and attempt ids, so the host reports no
  // failed launch.
  for (const effect::TaskLaunch& launch : std::get<effect::SpawnTasksEffect>(effect.effect).tasks) {
    success.attempts.push_back({launch.task_id, launch.attempt_id, effect::TaskLaunchStatus{effect::TaskLaunchStarted{}}});
  }
  KernelStepInput in = f.input(input::NormalizedPayload{
      input::ResolveEffect{effect.effect_id, effect::EffectOutcome{effect::EffectSucceeded{effect::EffectSuccess{effect::TasksSpawnedSuccess{success}}}}}});
  driver.kernel->outbox.clear();
  StepScratch scratch;
  return resolve_task_launches(driver, in, scratch, effect.effect_id, success);
}

TEST(KernelRebuild, ARebuiltWorkflowContinuesAsTheLiveOne) {
  DriverFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(kWorkflowStart)), "ok");
  // Starting the workflow leaves exactly one pending effect, the spawn_tasks answered below.
  ASSERT_EQ(f.pending.size(), 1u);
  CanonicalDriver rebuilt = expect_round_trip(f);

  auto live = answer_launches(f, f.driver);
  auto again = answer_launches(f, rebuilt);
  ASSERT_EQ(show(live), "ok");
  ASSERT_EQ(show(again), "ok");
  // The launches planned on the live and rebuilt drivers must match, and so must the states they
  // leave.
  EXPECT_EQ(*live, *again);
  EXPECT_EQ(canonical(logical_state(rebuilt, f.config, effects_of(again))),
            canonical(logical_state(f.driver, f.config, effects_of(live))));
}

TEST(KernelRebuild, ARichKernelRoundTrips) {
  DriverFixture f(kContract);
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(agent_start("g", R"("run_spec":{"goal":"g","verification_contract_id":"c"})"))), "ok");
  sched::SemanticKernel& k = f.kernel();
  context::ContextManager& m = k.context;
  // A 5000-character tool result is moved to external residency under a locator, digest and
  // original size. The rebuild must keep all three.
  sched::append_tool_result_message(k, "c-ext", std::string(5000, 'x'), false);
  context::set_handle_residency(m, "c-ext", context::PayloadHandleKind::ToolResult, 5,
                                context::ExternalPayload{"ref-1", "sha256:1", 5000});
  // This handle is paged out with no original size, the other shape the rebuild accepts.
  sched::append_tool_result_message(k, "c-paged", "paged body", true);
  context::set_handle_residency(m, "c-paged", context::PayloadHandleKind::ToolResult, 6,
                                context::PagedOutPayload{"ref-2", "sha256:2", std::nullopt});
  context::upsert_knowledge_entry(m, "fact:a", "first", 4, true);
  context::upsert_knowledge_entry(m, "fact:a", "second", 6, true);  // the pending body
  context::upsert_knowledge_entry(m, "fact:b", "other", 2, false);
  // Use counts and the last-used step are set by hand so the round trip covers fields that upsert
  // leaves at zero.
  m.knowledge[1].plain.use_count = 3;
  m.knowledge[1].plain.last_used_step = 2;
  // One skill has no number and one has 7, so both shapes of an active skill are covered.
  m.active_skills = {{"zeta", std::nullopt}, {"alpha", 7u}};
  // A payload load is keyed by the effect that asked for it, and its three fields must survive the
  // rebuild.
  m.pending_payload_loads["op:step:7:effect:0"] = {"h1", "sha256:h", 12};
  m.plain.frozen_history_len = 1;
  context::queue_context_prompt(m, "a prompt");
  k.milestones->position = 1;
  k.milestones->blocked_count = 2;
  k.memory_write_times = {100, 600};
  k.attempts["root"] = "attempt-1";
  k.tasks.channels["ch"] = sched::Channel{};
  sched::ObjectDescriptor object;
  object.id = 3;
  object.owner = "root";
  object.digest = "sha256:o";
  k.tasks.objects[3] = object;
  // The signal is ingested while the lifecycle is suspended, so it is held. The rebuilt queue must
  // give the same pop order.
  sched::ingest_signal(k.signals,
                       RuntimeSignal{"sig-1", SignalSource::Gateway, SignalType::Alert, SignalUrgency::High,
                                     {"s", {}, "dk", {}, {}, 1, {}, 900}},
                       sched::kLifecycleSuspended);
  // Consumed call ids, memory writes and memory queries live on the driver, not the kernel. The
  // rebuild has to restore them too.
  f.driver.consumed_call_ids = {"c9"};
  f.driver.memory_writes["op:step:4:effect:0"] = {wire::EffectId::parse("op:step:4:effect:0").value(),
                                                  wire::MemoryBindingId::parse("b").value(), "note", MemoryKind::Project, 12};
  f.driver.memory_queries["op:step:5:effect:0"] = {wire::EffectId::parse("op:step:5:effect:0").value(),
                                                   wire::MemoryBindingId::parse("b").value(), "what", 3};

  const CanonicalDriver rebuilt = expect_round_trip(f);
  const context::ContextManager& r = rebuilt.kernel->context;
  EXPECT_EQ(r.handles, m.handles);
  EXPECT_EQ(r.knowledge, m.knowledge);
  EXPECT_EQ(r.history.total_tokens, m.history.total_tokens);
  EXPECT_EQ(r.knowledge_tokens, m.knowledge_tokens);
  EXPECT_EQ(r.pending_payload_loads, m.pending_payload_loads);
  EXPECT_EQ(rebuilt.kernel->milestones->position, 1u);
  EXPECT_EQ(rebuilt.kernel->signals.held_in_pop_order(), k.signals.held_in_pop_order());
  EXPECT_EQ(rebuilt.memory_writes, f.driver.memory_writes);
  EXPECT_EQ(*rebuilt.live_config, *f.driver.live_config);
}

// ---- the rebuild's own checks, over the state of a live agent root

struct RebuildChecks : ::testing::Test {
  // Every check starts from the same live agent root under contract c. Each case edits a copy of
  // base and asks whether the rebuild takes it.
  DriverFixture f{kContract};
  state::LogicalKernelState base;

  void SetUp() override {
    ASSERT_EQ(show(f.configure()), "ok");
    ASSERT_EQ(show(f.step(agent_start("g", R"("run_spec":{"goal":"g","verification_contract_id":"c"})"))), "ok");
    base = logical_state(f.driver, f.config, f.pending);
  }
  // Returns "ok" when the rebuild succeeds, otherwise its message. Every refusal must carry the
  // CheckpointIncompatible code.
  std::string refusal(const state::LogicalKernelState& s) {
    auto r = restore_kernel_from_logical_state(s.transition.resolved_config, s);
    if (r) return "ok";
    EXPECT_EQ(r.error().code, wire::FaultCode::CheckpointIncompatible);
    return r.error().message;
  }
};

// A handle with four tokens and no locator, digest or size. Only resident and collapsed handles
// are valid this bare.
state::HandleState handle(std::uint32_t id, std::string kind, std::string residency) {
  state::HandleState h;
  h.handle_id = id;
  h.kind = std::move(kind);
  h.residency = std::move(residency);
  h.plain.tokens = 4;
  return h;
}

TEST_F(RebuildChecks, Handles) {
  // External residency needs a locator and an original size. Paged-out residency needs a digest
  // but no size. The cases below remove one field at a time.
  state::HandleState full = handle(1, "tool_result", "external");
  full.payload_ref = "ref";
  full.digest = "sha256:d";
  full.original_size = 10;
  state::HandleState paged = full;
  paged.residency = "paged_out";
  paged.original_size.reset();
  state::HandleState no_size = full;
  no_size.original_size.reset();
  state::HandleState no_ref = full;
  no_ref.payload_ref.reset();
  no_ref.digest.reset();
  state::HandleState no_digest = paged;
  no_digest.digest.reset();
  const struct {
    std::vector<state::HandleState> handles;
    std::string message;
  } cases[] = {
      {{handle(1, "memory_page", "resident"), full, handle(3, "sub_agent_join", "collapsed"), full}, "ok"},
      {{paged, handle(2, "knowledge_entry", "resident")}, "ok"},
      {{handle(1, "Tool_result", "nowhere")}, "the checkpoint carries handle kind Tool_result, which this kernel does not know"},
      {{handle(1, "tool_result", "remote")}, "the checkpoint carries residency remote, which this kernel does not know"},
      {{no_size}, "handle 1 is external but carries no original size"},
      {{no_ref}, "handle 1 is external but carries no locator"},
      {{no_digest}, "handle 1 is paged_out but carries no digest"},
  };
  // Each case replaces only the handle list, so any refusal comes from the handles.
  for (const auto& c : cases) {
    state::LogicalKernelState s = base;
    s.context_vm.handles = c.handles;
    EXPECT_EQ(refusal(s), c.message);
  }
  // The later of two handles with one id replaces the earlier in its place.
  state::LogicalKernelState s = base;
  // Lookups by source answer from the rebuilt list: the replaced handle's source now
  // first belongs to the second handle, and the replacement's own source to the first.
  full.plain.source = "c1";
  state::HandleState second = handle(2, "tool_result", "resident");
  second.plain.source = "c1";
  state::HandleState later = handle(1, "memory_page", "collapsed");
  later.plain.source = "m1";
  // full and later share id 1, so later replaces full at index 0. That leaves two handles: later
  // with source m1 first, second with source c1 after it.
  s.context_vm.handles = {full, second, later};
  const CanonicalDriver rebuilt = rebuild(s);
  const context::PayloadHandleTable& handles = rebuilt.kernel->context.handles;
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[0].kind, context::PayloadHandleKind::MemoryPage);
  EXPECT_TRUE(context::is_collapsed(handles[0].residency));
  EXPECT_EQ(context::find_handle_by_source(handles, "c1"), &handles[1]);
  EXPECT_EQ(context::find_handle_by_source(handles, "m1"), &handles[0]);
}

// An archive_page_out effect that is out answers the one page-out in flight; the page-out
// may outlive it (an operation that ended meanwhile).
TEST_F(RebuildChecks, PendingArchiveNeedsItsPageOut) {
  // The archive effect is a copy of a real pending effect with only its kind changed, so its ids
  // stay well formed.
  effect::KernelEffect archive = base.transition.pending_effects.at(0);
  archive.effect = effect::EffectKind{effect::ArchivePageOutEffect{}};
  state::LogicalKernelState s = base;
  s.transition.pending_effects.push_back(archive);
  const std::string wrap = "page-out checkpoint could not be rebuilt: ";
  EXPECT_EQ(refusal(s), wrap + "1 archive_page_out effects are pending, but the checkpoint carries no page-out in flight");
  // One page-out in flight, with its continuation held awaiting resume, is enough to answer a
  // single pending archive.
  s.scheduler.active_host_effect =
      state::PageOutState{{state::ArchivedMessageState{"user", state::InlineMessageBody{"hi", std::nullopt, false}, {}}},
                          "durable", std::nullopt, 1, context::CompactionAction::AutoCompact};
  s.scheduler.host_effect_continuation = state::HeldAwaitingResumeState{};
  EXPECT_EQ(refusal(s), "ok");
  // A second pending archive outnumbers the one page-out, which is refused.
  s.transition.pending_effects.push_back(archive);
  EXPECT_EQ(refusal(s), wrap + "2 archive_page_out effects are pending, but the checkpoint carries only one page-out in flight");
  // With no archive pending at all, the page-out in flight is still accepted.
  s.transition.pending_effects = base.transition.pending_effects;
  EXPECT_EQ(refusal(s), "ok");
}

TEST_F(RebuildChecks, FrozenHistoryCountsOnlyHistoryMessages) {
  // Only messages in the History partition count toward the frozen length. System messages do not.
  std::size_t history = 0;
  for (const state::StoredMessageState& m : base.context_vm.messages) {
    if (m.partition == state::StoredMessagePartition::History) ++history;
  }
  state::LogicalKernelState s = base;
  s.context_vm.plain.frozen_history_len = static_cast<std::uint32_t>(history);
  EXPECT_EQ(refusal(s), "ok");
  // One past the count is refused. For example, if base holds 2 history messages, a frozen length
  // of 3 gives "freezes 3 ... restores only 2".
  s.context_vm.plain.frozen_history_len += 1;
  EXPECT_EQ(refusal(s), "the checkpoint freezes " + std::to_string(history + 1) + " history messages but restores only " +
                            std::to_string(history));
}

TEST_F(RebuildChecks, MilestoneAgainstTheLiveConfiguration) {
  state::LogicalKernelState s = base;
  ASSERT_TRUE(s.scheduler.milestone.has_value());
  // With no phase id the milestone counts as past every phase. For the two phases of c that is
  // position 2, and the phases are still read from the configuration.
  s.scheduler.milestone->phase_id.reset();
  const CanonicalDriver done = rebuild(s);
  EXPECT_EQ(done.kernel->milestones->position, 2u);
  EXPECT_EQ(done.kernel->milestones->phases.at(0).unlocks.at(0).id, "search");

  // A phase id the contract does not declare is refused, naming both the phase and the contract.
  s.scheduler.milestone->phase_id = "p9";
  EXPECT_EQ(refusal(s), "the checkpoint sits on milestone phase p9 of contract c, which that contract does not declare");

  // A live configuration that no longer declares the contract refuses it, though the
  // genesis configuration does.
  s = base;
  // Only the live configuration's contracts are cleared. The genesis configuration in the state
  // still declares c.
  ASSERT_TRUE(s.syscall.live_config.has_value());
  s.syscall.live_config->verification_contracts.clear();
  EXPECT_EQ(refusal(s),
            "the checkpoint runs verification contract c, which this operation's configuration no longer declares");
  // With no live configuration at all, the state is accepted.
  s.syscall.live_config.reset();
  EXPECT_EQ(refusal(s), "ok");
}

TEST_F(RebuildChecks, MessageAndSchedulerFaultsPassThrough) {
  state::LogicalKernelState s = base;
  // Faults from rebuilding messages, entropy and tasks reach the caller with their own messages,
  // some behind a wrapping prefix.
  s.context_vm.messages.at(0).role = "robot";
  EXPECT_EQ(refusal(s), "the checkpoint carries message role robot");
  s = base;
  // The entropy window holds at most 8 turns, so 9 is refused.
  s.scheduler.plain.entropy.window.resize(9);
  EXPECT_EQ(refusal(s), "entropy checkpoint could not be rebuilt: entropy window carries 9 turns; maximum is 8");
  s = base;
  // An "all" wait set with a single timer wait whose satisfied list holds index 0 twice is
  // refused, and the message names index 0.
  s.scheduler.tasks.at(0).wait_set = sched::TaskWaitSetState{"all", {{sched::WaitOnTimer{5}}}, {0, 0}};
  EXPECT_EQ(refusal(s), "task root carries invalid satisfied WaitSet index 0");
}

TEST_F(RebuildChecks, ListsKeyedTwiceKeepTheLastAndThePreemptionIsTheFirst) {
  state::LogicalKernelState s = base;
  const wire::TaskId root = wire::TaskId::parse("root").value();
  // For each keyed list, the later entry under a repeated key wins: attempt a2, skill number 2,
  // payload load h2. Repeated call ids collapse into one set member.
  s.scheduler.attempts = {{root, wire::AttemptId::parse("a1").value()}, {root, wire::AttemptId::parse("a2").value()}};
  s.syscall.consumed_call_ids = {"c1", "c1"};
  s.context_vm.active_skills = {{"s", 1u}, {"s", 2u}};
  s.context_vm.pending_payload_loads = {{wire::EffectId::parse("e:1").value(), {"h1", "d1", std::nullopt}},
                                        {wire::EffectId::parse("e:1").value(), {"h2", "d2", 5u}}};
  auto preempt = [](std::string task, std::string reason) {
    return effect::KernelEffect{wire::EffectId::parse("op:step:9:effect:" + reason).value(), wire::InputId::parse("in").value(),
                        effect::EffectKind{effect::PreemptTasksEffect{{{wire::TaskId::parse(task).value(),
                                                        wire::AttemptId::parse("at").value()}},
                                                      reason}}};
  };
  // Two preemptions are pending. Only the first, on root with reason "0", becomes the kernel's
  // pending interrupt.
  s.transition.pending_effects = {f.pending.at(0), preempt("root", "0"), preempt("other", "1")};
  // Two slots under one key: the second's body replaces the first's in place, and its
  // flags, counts and pending message go to that slot.
  auto slot = [](std::string body, std::uint32_t tokens, std::uint64_t uses) {
    state::KnowledgeSlotState k;
    k.plain.key = "fact";
    k.role = "system";
    k.body = state::InlineMessageBody{std::move(body), std::nullopt, false};
    k.plain.tokens = tokens;
    k.plain.use_count = uses;
    return k;
  };
  // The second slot has a pending message and evicts at a boundary. After the rebuild, the one
  // fact slot must carry these together with the second slot's body, token count and use count.
  state::KnowledgeSlotState second = slot("second", 5, 9);
  second.plain.evict_at_boundary = true;
  second.pending = state::StoredMessageState{state::StoredMessagePartition::System, "system",
                                             state::InlineMessageBody{"next", std::nullopt, false}, {}, 2};
  s.context_vm.knowledge = {slot("first", 3, 1), second};
  // The stored lists are set so they differ from what the appends record. The rebuilt kernel must
  // carry the stored ones.
  s.context_vm.system_measurements.clear();
  s.context_vm.history_measurements = {context::TokenMeasurement{"sha256:zz", 9, {}, context::MeasurementConfidence::HighConfidence}};

  const CanonicalDriver rebuilt = rebuild(s);
  const sched::SemanticKernel& k = *rebuilt.kernel;
  EXPECT_EQ(k.attempts, (std::map<std::string, std::string>{{"root", "a2"}}));
  EXPECT_EQ(rebuilt.consumed_call_ids, (std::set<std::string>{"c1"}));
  EXPECT_EQ(k.context.active_skills.at("s"), 2u);
  EXPECT_EQ(k.context.pending_payload_loads.at("e:1").handle_id, "h2");
  ASSERT_TRUE(k.pending_interrupt.has_value());
  EXPECT_EQ(k.pending_interrupt->agent_ids, (std::vector<std::string>{"root"}));
  EXPECT_EQ(k.pending_interrupt->text, "0");
  ASSERT_EQ(k.context.knowledge.size(), 1u);
  const context::KnowledgeSlot& fact = k.context.knowledge[0];
  EXPECT_EQ(std::get<std::string>(fact.message.content), "second");
  EXPECT_EQ(fact.plain.tokens, 5u);
  EXPECT_EQ(fact.plain.use_count, 9u);
  EXPECT_TRUE(fact.plain.evict_at_boundary);
  ASSERT_TRUE(fact.pending.has_value());
  EXPECT_EQ(fact.pending->tokens, 2u);
  // The stored measurement lists win over those the appends recorded.
  EXPECT_TRUE(k.context.system.measurements.empty());
  EXPECT_EQ(k.context.history.measurements, s.context_vm.history_measurements);

  // Base has no pending preemption, so its rebuild has no pending interrupt.
  EXPECT_FALSE(rebuild(base).kernel->pending_interrupt.has_value());
}

}  // namespace
}  // namespace tc::driver::testing::kernel_rebuild_test
