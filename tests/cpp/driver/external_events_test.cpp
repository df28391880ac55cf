/*
 * Tests the driver's external-event arm, covering signal deliveries and child completions. Most
 * tests apply apply_external_event through EventsFixture::arm_step, so the step prologue and the
 * commit bookkeeping run around it as they do in a kernel step. The helpers below build the
 * payloads: signal splices delivery members into a deliver_signal event, completion builds a
 * ChildCompleted, and complete delivers it. WorkflowRun leaves wf-node0 running at attempt 1, and
 * supervise then sets the root's failure strategy and spent restarts. A few tests call
 * runtime_signal_of, child_completion_from_result and check_child_join_bounds directly, with no
 * driver at all.
 */
#include "runtime/kernel/wire/driver/events/external_events.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "events_fixture.hpp"

namespace tc::driver::external_events_test {
namespace {

using testing::agent_start;
using testing::effect_kind_names;
using testing::effects_of;
using testing::EventsFixture;
using testing::kWorkflowStart;
using testing::payload;
using testing::show;

// Config member that binds memory "mem" with read and write. It is spliced into fixture members
// for tests whose parent requests query memory.
constexpr std::string_view kMemoryBinding =
    R"("memory_access":{"binding_id":"mem","capabilities":{"read":true,"write":true}})";

// Runs apply_external_event as the arm. std::get throws std::bad_variant_access if the payload is
// not a DeliverExternalEvent, so callers pass only that kind.
Result<obs::PlannedStep, KernelFault> external(EventsFixture& f, input::NormalizedPayload p) {
  return f.arm_step(std::move(p), [](CanonicalDriver& d, const KernelStepInput& in, StepScratch& s) {
    return apply_external_event(d, in, s, std::get<input::DeliverExternalEvent>(in.input.input).event);
  });
}

// The delivery text is the inner members with no braces. They are concatenated after the kind
// member, and this function supplies the two closing braces.
Result<obs::PlannedStep, KernelFault> signal(EventsFixture& f, std::string_view delivery) {
  return external(f, payload(R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal",)" +
                             std::string(delivery) + "}}"));
}

// Output is fixed at "out", which TheCompletionTheKernelJoins relies on when it checks the final
// message. Both ids must be accepted by their parse calls.
input::ChildCompleted completion(std::string task, std::string attempt, effect::ChildStatus status,
                          std::optional<std::string> error = std::nullopt) {
  input::ChildCompleted c{wire::TaskId::parse(std::move(task)).value(), wire::AttemptId::parse(std::move(attempt)).value(), {},
                   {}};
  c.result.status = status;
  c.result.error = std::move(error);
  c.result.output = "out";
  return c;
}

// Builds the payload as a value rather than as JSON, so parent_requests and usage set in C++ reach
// the arm unchanged. The completion is taken by value, so the caller's copy is left intact.
Result<obs::PlannedStep, KernelFault> complete(EventsFixture& f, input::ChildCompleted c) {
  return external(f, input::NormalizedPayload{input::DeliverExternalEvent{input::ExternalEvent{std::move(c)}}});
}

// ---- signals

TEST(DeliverSignal, RefusalsInTheirOrder) {
  // With no root started, even a well-formed attempt-1 delivery is refused on lifecycle grounds.
  EventsFixture before;
  ASSERT_EQ(show(before.configure()), "ok");
  EXPECT_EQ(show(signal(before, R"("delivery_id":"d","attempt":1,"signal":{"signal_id":"s"})")),
            "invalid_lifecycle: no root has started, so there is nothing to advance");

  EventsFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(agent_start())), "ok");
  // Attempt 0 is refused before the target is looked at.
  EXPECT_EQ(show(signal(f, R"("delivery_id":"d","attempt":0,"signal":{"signal_id":"s","target":{"kind":"task","task_id":"ghost"}})")),
            "malformed_envelope: delivery d carries attempt 0; attempts are 1-based, and a delivery that cannot say "
            "which attempt it is cannot be told apart from a redelivery (§7.7)");
  // An unknown target task is refused on authority, after the attempt check has passed.
  EXPECT_EQ(show(signal(f, R"("delivery_id":"d","attempt":1,"signal":{"signal_id":"s","target":{"kind":"task","task_id":"ghost"}})")),
            "invalid_authority: signal s targets task ghost, which this operation has no live attempt for; a signal "
            "addresses the operation or one of its own logical tasks (§7.7)");
  // Marking root done removes its live attempt, so the root itself gets the same refusal as a task
  // that does not exist.
  f.kernel().tasks.tasks.front().lifecycle = sched::done_lifecycle(LoopTermination::Completed);
  EXPECT_EQ(show(signal(f, R"("delivery_id":"d","attempt":1,"signal":{"signal_id":"s","target":{"kind":"task","task_id":"root"}})")),
            "invalid_authority: signal s targets task root, which this operation has no live attempt for; a signal "
            "addresses the operation or one of its own logical tasks (§7.7)");

  // The same signal addressed to the operation is delivered.
  auto delivered = signal(f, R"("delivery_id":"d","attempt":2,"signal":{"signal_id":"s","payload":"ping"})");
  ASSERT_EQ(show(delivered), "ok");
  // Only one disposition is recorded, so the three refusals above left none behind. The attempt is
  // carried through as given (2).
  const auto disposed = f.observed<obs::SignalDeliveryDisposed>();
  ASSERT_EQ(disposed.size(), 1u);
  EXPECT_EQ(disposed[0].delivery_id, "d");
  EXPECT_EQ(disposed[0].attempt, 2u);
  EXPECT_EQ(disposed[0].signal_id, "s");
}

// Runs the same checks through f.step, which parses JSON and dispatches to the arm. A completion
// for a task missing from the launch ledger reports attempt "none".
TEST(DeliverSignal, TheKernelStepReachesTheArm) {
  EventsFixture f;
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(agent_start())), "ok");
  EXPECT_EQ(show(f.step(R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":"d",)"
                        R"("attempt":0,"signal":{"signal_id":"s"}}})")),
            "malformed_envelope: delivery d carries attempt 0; attempts are 1-based, and a delivery that cannot say "
            "which attempt it is cannot be told apart from a redelivery (§7.7)");
  EXPECT_EQ(show(f.step(R"({"kind":"deliver_external_event","event":{"kind":"child_completed","task_id":"t",)"
                        R"("attempt_id":"a","result":{"status":"completed"}}})")),
            "invalid_authority: task t has attempt none in this kernel, but the completion names a; a host does not "
            "mint or rewrite child identity (§10.4)");
  auto delivered = f.step(R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":"d",)"
                          R"("attempt":1,"signal":{"signal_id":"s","payload":"ping"}}})");
  ASSERT_EQ(show(delivered), "ok");
  EXPECT_FALSE(delivered->observations.empty());  // the delivery's disposition, moved into the plan
}

TEST(DeliverSignal, APreemptingSignalWithLaunchedChildrenNeedsPreemptSupport) {
  // The declared effect kinds omit preempt_tasks.
  EventsFixture f("", R"("call_provider","execute_tools")");
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(agent_start())), "ok");
  const std::string critical = R"("delivery_id":"d","attempt":1,"signal":{"signal_id":"s","urgency":"critical"})";
  // An entry in the attempts ledger gives the operation a launched child, and that is what makes a
  // critical signal need preemption.
  f.kernel().attempts["child"] = "child:attempt:1";
  EXPECT_EQ(show(signal(f, critical)),
            "unsupported_effect: this operation's host does not declare support for preempt_tasks effects, so the "
            "transition that would publish one is refused before anything moves");
  // A high signal preempts only when it asks for escalation at once under deadline escalation.
  EXPECT_EQ(show(signal(f, R"("delivery_id":"d","attempt":1,"signal":{"signal_id":"s","urgency":"high","escalate_after_ms":"0"})")),
            "ok");
  // With the ledger empty, the same critical signal is accepted, so preempt support is only
  // required while children are launched.
  f.kernel().attempts.clear();
  EXPECT_EQ(show(signal(f, critical)), "ok");
}

// Checks runtime_signal_of. The summary is the signal id for a null payload and otherwise the
// payload's text, capped at 512 bytes. The deadline is the given time plus escalate_after_ms.
TEST(DeliverSignal, RuntimeSignalSummaryAndDeadline) {
  auto logical = [](json::Json payload) {
    LogicalSignal s;
    s.signal_id = wire::SignalId::parse("sig").value();
    s.payload = std::move(payload);
    return s;
  };
  EXPECT_EQ(runtime_signal_of(logical(json::Json()), 0).plain.summary, "sig");
  // 600 bytes are cut to the first 512.
  EXPECT_EQ(runtime_signal_of(logical(json::Json(std::string(600, 'x'))), 0).plain.summary, std::string(512, 'x'));
  // "é" is two bytes at 511 and 512: the cut would split it, so it ends before it.
  EXPECT_EQ(runtime_signal_of(logical(json::Json(std::string(511, 'x') + "\xC3\xA9" + "tail")), 0).plain.summary,
            std::string(511, 'x'));
  // An object payload is summarized as compact JSON. The default source is Custom and the default
  // urgency is Normal, and there is no deadline without escalate_after_ms.
  json::Json object = json::Json::object();
  object.set("a", json::Json::u64(1));
  const RuntimeSignal compact = runtime_signal_of(logical(object), 0);
  EXPECT_EQ(compact.plain.summary, R"({"a":1})");
  EXPECT_EQ(compact.source, SignalSource::Custom);
  EXPECT_EQ(compact.urgency, SignalUrgency::Normal);
  EXPECT_EQ(compact.id, "sig");
  EXPECT_FALSE(compact.plain.deadline_ms.has_value());

  LogicalSignal late = logical(json::Json());
  late.escalate_after_ms = 30;
  // 1000 + 30 = 1030.
  EXPECT_EQ(runtime_signal_of(late, 1000).plain.deadline_ms, 1030u);
  // 1000 + u64 max would wrap, so the deadline is expected to saturate at u64 max.
  late.escalate_after_ms = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(runtime_signal_of(late, 1000).plain.deadline_ms, std::numeric_limits<std::uint64_t>::max());
}

// ---- child completions

// A workflow root whose node a runs as wf-node0 (attempt 1), with the root's supervision.
struct WorkflowRun : EventsFixture {
  // Configures the operation, starts kWorkflowStart, and answers that start step's spawn effect
  // (op:step:1:effect:0) with a started outcome. Each later arm step is therefore step 3.
  explicit WorkflowRun(std::string_view members = "", std::string_view supported = testing::kAllSupport)
      : EventsFixture(members, supported) {
    EXPECT_EQ(show(configure()), "ok");
    EXPECT_EQ(show(step(kWorkflowStart)), "ok");
    EXPECT_EQ(kernel().attempts.at("wf-node0"), "wf-node0:attempt:1");
    // The host answers the launch: wf-node0 started.
    EXPECT_EQ(show(step(R"({"kind":"resolve_effect","effect_id":"op:step:1:effect:0","outcome":{"status":"succeeded",)"
                        R"("result":{"kind":"tasks_spawned","attempts":[{"task_id":"wf-node0",)"
                        R"("attempt_id":"wf-node0:attempt:1","outcome":{"status":"started"}}]}}})")),
              "ok");
  }
  // Sets the root's child_failure and max_restarts. It then appends earlier_relaunches supervision
  // events on wf-node0 with both flags true, which the tests below count as restarts already
  // spent.
  void supervise(sched::ChildFailureStrategy strategy, std::uint32_t max_restarts, std::size_t earlier_relaunches) {
    sched::TaskControlBlock& root = *sched::find_task(kernel().tasks.tasks, "root");
    root.plain.supervision.child_failure = strategy;
    root.plain.supervision.max_restarts = max_restarts;
    sched::TaskControlBlock& node = *sched::find_task(kernel().tasks.tasks, "wf-node0");
    for (std::size_t i = 0; i < earlier_relaunches; ++i) {
      node.plain.supervision_events.push_back(sched::SupervisionEvent{"earlier", 1, strategy, true, true});
    }
  }
};

// Two ledger mismatches are refused: a task with no ledger entry, and the right task with a
// different attempt.
TEST(ChildCompleted, TheLaunchLedgerMustHoldExactlyThisAttempt) {
  WorkflowRun f;
  EXPECT_EQ(show(complete(f, completion("t", "a", effect::ChildStatus::Completed))),
            "invalid_authority: task t has attempt none in this kernel, but the completion names a; a host does not "
            "mint or rewrite child identity (§10.4)");
  EXPECT_EQ(show(complete(f, completion("wf-node0", "wf-node0:attempt:2", effect::ChildStatus::Completed))),
            "invalid_authority: task wf-node0 has attempt wf-node0:attempt:1 in this kernel, but the completion names "
            "wf-node0:attempt:2; a host does not mint or rewrite child identity (§10.4)");
}

TEST(ChildCompleted, ARetryWithinItsBudgetRelaunchesTheNextAttempt) {
  WorkflowRun f;
  // A budget of 2 with one relaunch already spent leaves one more. Moving the ledger to attempt 3
  // makes the next attempt 4.
  f.supervise(sched::ChildFailureStrategy::Retry, 2, 1);
  f.kernel().attempts["wf-node0"] = "wf-node0:attempt:3";
  // Nonzero usage lets the test confirm that a retry keeps tokens_used.
  sched::find_task(f.kernel().tasks.tasks, "wf-node0")->plain.tokens_used = 70;

  auto r = complete(f, completion("wf-node0", "wf-node0:attempt:3", effect::ChildStatus::Failed, "boom"));

  ASSERT_EQ(show(r), "ok");
  ASSERT_EQ(effect_kind_names(r), std::vector<std::string>{"spawn_tasks"});
  const effect::KernelEffect effect = effects_of(r)[0];
  // Step 3 follows the start (step 1) and the launch resolution (step 2).
  EXPECT_EQ(effect.effect_id.text(), "op:step:3:effect:0");
  const auto& launches = std::get<effect::SpawnTasksEffect>(effect.effect).tasks;
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].attempt_id.text(), "wf-node0:attempt:4");
  EXPECT_EQ(f.kernel().attempts.at("wf-node0"), "wf-node0:attempt:4");
  // The observation carries the failed ordinal 3, the strategy name, the error and two flags; the
  // event on the node below repeats those flags.
  EXPECT_EQ(f.observed<obs::ChildSupervised>(),
            (std::vector<obs::ChildSupervised>{{0, "wf-node0", 3, "retry", "boom", true, true}}));
  const sched::TaskControlBlock* node = f.task("wf-node0");
  EXPECT_EQ(node->lifecycle, sched::kLifecycleStarting);
  EXPECT_EQ(node->plain.tokens_used, 70u);  // retry keeps the usage
  EXPECT_EQ(node->plain.supervision_events.back(),
            (sched::SupervisionEvent{"boom", 3, sched::ChildFailureStrategy::Retry, true, true}));
  // A retry relaunches without joining, so the node stays Running.
  EXPECT_EQ(f.kernel().workflow->graph.nodes[0].state, sched::NodeState::Running);  // not joined
}

// Two spent relaunches against a budget of 2 leave none. The last flag is then false, the failure
// is joined, and the ledger entry is dropped.
TEST(ChildCompleted, AnExhaustedRestartBudgetGivesUpAndTheKernelSeesTheFailure) {
  WorkflowRun f;
  f.supervise(sched::ChildFailureStrategy::Retry, 2, 2);

  auto r = complete(f, completion("wf-node0", "wf-node0:attempt:1", effect::ChildStatus::Failed));

  ASSERT_EQ(show(r), "ok");
  EXPECT_EQ(f.observed<obs::ChildSupervised>(),
            (std::vector<obs::ChildSupervised>{{0, "wf-node0", 1, "retry", "child attempt failed", true, false}}));
  EXPECT_FALSE(f.kernel().attempts.contains("wf-node0"));
  // If the failure ended the root and took the workflow with it, the node is counted as Failed.
  EXPECT_EQ(f.kernel().workflow ? f.kernel().workflow->graph.nodes[0].state : sched::NodeState::Failed,
            sched::NodeState::Failed);
}

// Ignore joins a failed child as a completion, which lets the next node launch.
TEST(ChildCompleted, AnIgnoredFailureJoinsAsACompletion) {
  WorkflowRun f;
  f.supervise(sched::ChildFailureStrategy::Ignore, 0, 0);

  auto r = complete(f, completion("wf-node0", "wf-node0:attempt:1", effect::ChildStatus::Failed, "boom"));

  ASSERT_EQ(show(r), "ok");
  EXPECT_EQ(f.observed<obs::ChildSupervised>()[0].strategy, "ignore");
  EXPECT_EQ(effect_kind_names(r), std::vector<std::string>{"spawn_tasks"});  // node b follows a
  EXPECT_EQ(f.kernel().workflow->graph.nodes[0].state, sched::NodeState::Completed);
}

// The ordinal after "attempt:" must fit in 32 bits, so 4294967296 is refused. 4294967295 parses,
// but the next attempt would overflow. Per the expectations, "+7" is accepted.
TEST(ChildCompleted, SupervisionRefusals) {
  struct Case {
    std::string attempt;
    std::string expected;
  };
  const Case cases[] = {
      {"wf-node0:attempt:x3", "invalid_authority: attempt wf-node0:attempt:x3 has no canonical ordinal"},
      {"wf-node0:attempt:", "invalid_authority: attempt wf-node0:attempt: has no canonical ordinal"},
      {"wf-node0:attempt:4294967296", "invalid_authority: attempt wf-node0:attempt:4294967296 has no canonical ordinal"},
      {"wf-node0:attempt:4294967295", "invalid_lifecycle: child attempt ordinal overflow"},
      {"wf-node0:attempt:+7", "ok"},
  };
  for (const Case& c : cases) {
    WorkflowRun f;
    f.supervise(sched::ChildFailureStrategy::Restart, 5, 0);
    // Ledger and completion name the same attempt, so the ledger check passes and ordinal parsing
    // is what gets tested.
    f.kernel().attempts["wf-node0"] = c.attempt;
    EXPECT_EQ(show(complete(f, completion("wf-node0", c.attempt, effect::ChildStatus::Failed))), c.expected) << c.attempt;
  }

  WorkflowRun unsupported("", R"("call_provider","spawn_tasks")");
  // Support is narrowed after construction, so the start and launch succeed and only the restart's
  // spawn_tasks is refused.
  unsupported.config.host_effect_support.supported = {HostEffectKind::CallProvider};
  unsupported.supervise(sched::ChildFailureStrategy::Restart, 5, 0);
  EXPECT_EQ(show(complete(unsupported, completion("wf-node0", "wf-node0:attempt:1", effect::ChildStatus::Failed))),
            "unsupported_effect: this operation's host does not declare support for spawn_tasks effects, so the "
            "transition that would publish one is refused before anything moves");

  WorkflowRun undescribed;
  undescribed.supervise(sched::ChildFailureStrategy::Restart, 5, 0);
  // Erasing the node's agent_index entry removes the launch descriptor a restart would need.
  undescribed.kernel().workflow->agent_index.erase("wf-node0");
  EXPECT_EQ(show(complete(undescribed, completion("wf-node0", "wf-node0:attempt:1", effect::ChildStatus::Failed))),
            "invalid_lifecycle: task wf-node0 has no active workflow launch descriptor to relaunch");
}

TEST(ChildCompleted, ParentRequestsRunInOrderAndARefusalDoesNotStopTheOthers) {
  WorkflowRun f(kMemoryBinding, R"("call_provider","spawn_tasks","query_memory","persist_memory")");
  context::PayloadHandle handle;
  // Taking the id from next_handle_id and incrementing it keeps the handle counter ahead of every
  // handle in use.
  handle.id = f.kernel().context.plain.next_handle_id++;
  handle.plain.source = "h1";
  // An external residency means paging h1 in needs load_payload. The supported list omits that
  // kind, so request 0 is refused while request 1 goes ahead.
  handle.residency = context::ExternalPayload{"store/1", "sha", 900};
  f.kernel().context.handles.push_back(std::move(handle));
  input::ChildCompleted done = completion("wf-node0", "wf-node0:attempt:1", effect::ChildStatus::Completed);
  done.parent_requests.push_back(input::SyscallRequest{input::PageInRequest{wire::HandleId::parse("h1").value()}});
  done.parent_requests.push_back(input::SyscallRequest{input::RequestMemoryQueryRequest{input::MemoryQueryProposal{"q", {}, std::nullopt}}});

  auto r = complete(f, done);

  ASSERT_EQ(show(r), "ok");
  // Request effects come before the join's spawn of the next node, with consecutive effect ids
  // within step 3.
  EXPECT_EQ(effect_kind_names(r), (std::vector<std::string>{"query_memory", "spawn_tasks"}));
  EXPECT_EQ(effects_of(r)[0].effect_id.text(), "op:step:3:effect:0");
  EXPECT_EQ(effects_of(r)[1].effect_id.text(), "op:step:3:effect:1");
  const auto rejected = f.observed<obs::ControlRequestRejected>();
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].operation, "parent_request");
  EXPECT_EQ(rejected[0].subject, "wf-node0");
  // "request 0" is the index of the refused request in parent_requests.
  EXPECT_EQ(rejected[0].reason,
            "request 0 refused: this operation's host does not declare support for load_payload effects, so the "
            "transition that would publish one is refused before anything moves");
  // The observations of the requests stay ahead of the join's.
  EXPECT_TRUE(std::holds_alternative<obs::ControlRequestRejected>(f.kernel().outbox.front()));
  // The refused request does not stop the join: the child's ledger entry is still removed.
  EXPECT_FALSE(f.kernel().attempts.contains("wf-node0"));
}

// A one-node workflow ends when its only node completes. Adding a request that would publish
// query_memory to that completion is refused.
TEST(ChildCompleted, ACompletionThatEndsTheOperationCannotAlsoPublishParentRequestEffects) {
  EventsFixture f(kMemoryBinding, R"("call_provider","spawn_tasks","query_memory","persist_memory")");
  ASSERT_EQ(show(f.configure()), "ok");
  ASSERT_EQ(show(f.step(R"({"kind":"start_operation","entry":{"kind":"workflow","spec":{"name":"w","nodes":[)"
                        R"({"node_id":"a","task":{"goal":"only"}}]}},"initial_context":{}})")),
            "ok");
  // complete copies done, so the same completion is reused below with a request appended.
  input::ChildCompleted done = completion("wf-node0", "wf-node0:attempt:1", effect::ChildStatus::Completed);
  auto ended = complete(f, done);  // the last node ends the workflow root
  ASSERT_EQ(show(ended), "ok");
  EXPECT_TRUE(std::holds_alternative<effect::TerminalDisposition>(ended->disposition));

  // The same completion with a request that publishes an effect.
  EventsFixture g(kMemoryBinding, R"("call_provider","spawn_tasks","query_memory","persist_memory")");
  ASSERT_EQ(show(g.configure()), "ok");
  ASSERT_EQ(show(g.step(R"({"kind":"start_operation","entry":{"kind":"workflow","spec":{"name":"w","nodes":[)"
                        R"({"node_id":"a","task":{"goal":"only"}}]}},"initial_context":{}})")),
            "ok");
  done.parent_requests.push_back(input::SyscallRequest{input::RequestMemoryQueryRequest{input::MemoryQueryProposal{"q", {}, std::nullopt}}});
  EXPECT_EQ(show(complete(g, done)),
            "invalid_lifecycle: a completion that terminates the operation cannot also publish the effects its parent "
            "requests asked for (§7.12)");
}

// Checks child_completion_from_result. Per the cases, tokens come from the usage total when one is
// given and otherwise from the sum of the first two fields (1 + 2 = 3, saturating at u64 max).
// Missing turns are 0. Cancelled reports no usage and maps to UserAbort; Failed maps to Error.
TEST(ChildCompleted, TheCompletionTheKernelJoins) {
  struct Case {
    effect::ChildStatus status;
    std::optional<input::UsageFacts> usage;
    std::uint64_t tokens;
    std::uint32_t turns;
    LoopTermination termination;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {effect::ChildStatus::Completed, input::UsageFacts{1, 2, 9, 4}, 9, 4, LoopTermination::Completed},
      {effect::ChildStatus::Failed, input::UsageFacts{1, 2, std::nullopt, std::nullopt}, 3, 0, LoopTermination::Error},
      {effect::ChildStatus::Completed, input::UsageFacts{max, 2, std::nullopt, 1}, max, 1, LoopTermination::Completed},
      {effect::ChildStatus::Cancelled, input::UsageFacts{1, 2, 9, 4}, 0, 0, LoopTermination::UserAbort},
      {effect::ChildStatus::Completed, std::nullopt, 0, 0, LoopTermination::Completed},
  };
  for (const Case& c : cases) {
    input::ChildCompleted done = completion("t", "t:attempt:1", c.status);
    done.result.usage = c.usage;
    const sched::ChildCompletedEvent event = child_completion_from_result(done);
    EXPECT_EQ(event.result.total_tokens_used, c.tokens);
    EXPECT_EQ(event.result.turns_used, c.turns);
    EXPECT_EQ(event.result.termination, c.termination);
    EXPECT_EQ(event.result.final_message, (CoreMessage{MessageRole::Assistant, Content{std::string("out")}, {}}));
  }
}

// An empty result passes. Seventy nested arrays in a tool call's arguments exceed the depth limit
// of 64.
TEST(ChildCompleted, AJoinResultBeyondThePayloadBoundsIsRefused) {
  sched::ChildCompletedEvent event{"t", "t:attempt:1", {}, {}, std::nullopt};
  EXPECT_EQ(show(check_child_join_bounds(event)), "ok");
  json::Json deep = json::Json::array();
  for (int i = 0; i < 70; ++i) {
    json::Json outer = json::Json::array();
    outer.push(std::move(deep));
    deep = std::move(outer);
  }
  event.result.final_message = CoreMessage{MessageRole::Assistant, Content{std::string("x")}, {CoreToolCall{"c", "f", deep}}};
  EXPECT_EQ(show(check_child_join_bounds(event)),
            "malformed_envelope: child completion of task t exceeds the payload bounds: payload nests deeper than 64");
}

}  // namespace
}  // namespace tc::driver::external_events_test
