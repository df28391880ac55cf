/*
 * Tests how a signal reaches the root task of a semantic kernel, and how the entropy watch scores
 * session disorder. Each delivery test builds a genesis kernel whose root has a chosen lifecycle
 * or one pending host effect. It then calls deliver_external_signal or deliver_signal and reads
 * three results: the returned effect request, the lines added to the context's signals, and the
 * observations appended to the outbox. A delivery step must end with exactly one
 * signal_delivery_disposed observation, which last_disposed checks. The entropy tests call
 * sample_entropy turn by turn and read the EntropySample and EntropyAlert observations it appends.
 */
#include "runtime/kernel/wire/observation/observation.hpp"
#include "scheduler/signal_delivery.hpp"

#include <gtest/gtest.h>

#include "context/assembly.hpp"
#include "scheduler/entropy.hpp"
#include "scheduler/transition.hpp"
#include "scheduler/turn_fixture.hpp"

namespace tc::sched::signal_delivery_test {
namespace {

using testing::genesis;
using testing::observations_of;
using testing::outbox_kinds;

// Builds a bare signal with only an id, an urgency and a summary. The default summary "s" is what
// later shows up in the context as "[INTERRUPT] s" or "[SIGNAL] s".
RuntimeSignal signal(std::string id, SignalUrgency urgency, std::string summary = "s") {
  RuntimeSignal s;
  s.id = std::move(id);
  s.urgency = urgency;
  s.plain.summary = std::move(summary);
  return s;
}

// Changes only tasks[0], which these tests treat as the root; everything else stays as genesis
// left it.
SemanticKernel with_root(TaskLifecycle lifecycle) {
  SemanticKernel k = genesis();
  k.tasks.tasks[0].lifecycle = lifecycle;
  return k;
}

// A root whose loop waits on a pending effect of that kind: busy, whatever its block says.
SemanticKernel waiting_on(HostEffectKind kind) {
  SemanticKernel k = with_root(kLifecycleReady);
  // The single pending effect is what makes the root busy, even though its lifecycle stays ready.
  k.pending_effects = std::vector<PendingEffectRef>{PendingEffectRef{"op:step:1:effect:0", kind, std::nullopt, false}};
  return k;
}

// Checks three things: the outbox is not empty, its last entry is the disposition, and there is
// exactly one disposition in it. If the last entry is of another kind, a default value is
// returned, so the caller's equality check fails instead of reading through a null pointer.
obs::SignalDeliveryDisposed last_disposed(const SemanticKernel& k) {
  EXPECT_FALSE(k.outbox.empty());
  const auto* d = std::get_if<obs::SignalDeliveryDisposed>(&k.outbox.back());
  EXPECT_TRUE(d) << "signal_delivery_disposed is the step's last observation";
  EXPECT_EQ(observations_of<obs::SignalDeliveryDisposed>(k).size(), 1u);
  return d ? *d : obs::SignalDeliveryDisposed{};
}

// Four critical cases. The first is a root busy with a provider call. The second is busy with tool
// execution. The third is suspended while awaiting children. The fourth is a workflow whose held
// batch has nothing left running.
TEST(SignalDelivery, CriticalSignalToABusyRoot) {
  SemanticKernel quiet = waiting_on(HostEffectKind::CallProvider);
  std::optional<EffectRequest> none =
      deliver_external_signal(quiet, "op", "d1", 2, signal("s1", SignalUrgency::Critical), false);
  EXPECT_FALSE(none);
  EXPECT_EQ(quiet.context.plain.signals, (std::vector<std::string>{"[INTERRUPT] s"}));
  // While a provider call is in flight, no request goes out. The signal is only rendered as an
  // interrupt line, and the recorded disposition is "interrupt" rather than "interrupt_now".
  EXPECT_EQ(last_disposed(quiet), (obs::SignalDeliveryDisposed{0, "op", "d1", 2, "s1", "interrupt", 0}));

  SemanticKernel calling = waiting_on(HostEffectKind::ExecuteTools);
  calling.plain.pending_tool_calls = std::vector<ToolCall>{testing::call("c1", "t")};
  std::optional<EffectRequest> call =
      deliver_external_signal(calling, "op", "d1", 1, signal("s1", SignalUrgency::Critical), true);
  ASSERT_TRUE(call);
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(*call));
  // The outstanding tool calls are discarded, and a provider call is returned in their place, so
  // the model answers the interrupt at once.
  EXPECT_FALSE(calling.plain.pending_tool_calls);
  EXPECT_EQ(last_disposed(calling).disposition, "interrupt_now");
  // The checkpoint observation comes before the disposition, which stays last.
  EXPECT_EQ(outbox_kinds(calling), (std::vector<std::string>{"checkpoint_taken", "signal_delivery_disposed"}));

  SemanticKernel awaiting = with_root(kLifecycleSuspended);
  awaiting.root_suspension = RootSuspension{RootSuspensionKind::AwaitingChildren, {"a", "b"}};
  std::optional<EffectRequest> preempt =
      deliver_external_signal(awaiting, "op", "d1", 1, signal("s1", SignalUrgency::Critical, "stop now"), false);
  ASSERT_TRUE(preempt);
  const auto* p = std::get_if<PreemptTasksRequest>(&*preempt);
  ASSERT_TRUE(p);
  // The children to preempt are taken in order from root_suspension's list, and the signal's
  // summary becomes the preemption reason.
  EXPECT_EQ(p->task_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p->reason, "stop now");
  ASSERT_TRUE(awaiting.pending_interrupt);
  // pending_interrupt records the same children, so their preemption can be matched later.
  EXPECT_EQ(awaiting.pending_interrupt->agent_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(last_disposed(awaiting).disposition, "interrupt_now");

  // A workflow whose launched tasks have all ended, its next nodes waiting for the launch
  // answer: nothing runs to preempt, and the workflow is given up at once.
  SemanticKernel deferred = with_root(kLifecycleReady);
  // An empty WorkflowRun and an empty held SpawnTasksRequest: nothing was launched that could
  // still run.
  deferred.workflow = WorkflowRun{};
  deferred.pending_workflow_batch = SpawnTasksRequest{};
  std::optional<EffectRequest> given_up =
      deliver_external_signal(deferred, "op", "d1", 1, signal("s1", SignalUrgency::Critical, "stop now"), true);
  ASSERT_TRUE(given_up);
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(*given_up));
  // Giving up clears the held batch. It sets no pending interrupt and emits no AgentPreempted,
  // because there is nothing to preempt.
  EXPECT_FALSE(deferred.pending_workflow_batch);
  EXPECT_FALSE(deferred.pending_interrupt);
  EXPECT_TRUE(observations_of<obs::AgentPreempted>(deferred).empty());
  EXPECT_EQ(last_disposed(deferred).disposition, "interrupt_now");
}

TEST(SignalDelivery, NormalSignals) {
  // To a ready root: run at once.
  SemanticKernel ready = with_root(kLifecycleReady);
  ready.plain.pending_tool_calls = std::vector<ToolCall>{testing::call("c1", "t")};
  // deliver_signal reports the disposition it applied, plus an optional request in outcome. Here,
  // Run on a ready root replaces the pending tool calls with a provider call.
  SignalDeliveryOutcome run = deliver_signal(ready, signal("s1", SignalUrgency::Normal, "ping"), false);
  EXPECT_EQ(run.applied, SignalDisposition::Run);
  ASSERT_TRUE(run.outcome);
  EXPECT_TRUE(std::holds_alternative<CallProviderRequest>(*run.outcome));
  EXPECT_EQ(ready.context.plain.signals, (std::vector<std::string>{"[SIGNAL] ping"}));
  EXPECT_FALSE(ready.plain.pending_tool_calls);

  // An idle dynamic workflow root stays ready and never calls the model: only the notice.
  SemanticKernel workflow = with_root(kLifecycleReady);
  // A workflow root takes the Run path differently: the signal line is added, but no request is
  // returned.
  workflow.root_is_workflow = true;
  std::optional<EffectRequest> nothing =
      deliver_external_signal(workflow, "op", "d1", 1, signal("s1", SignalUrgency::Normal, "ping"), true);
  EXPECT_FALSE(nothing);
  EXPECT_EQ(workflow.context.plain.signals, (std::vector<std::string>{"[SIGNAL] ping"}));
  EXPECT_EQ(last_disposed(workflow).disposition, "run");
  // Whatever its block says: a running block with nothing in flight is not busy.
  SemanticKernel urgent = with_root(kLifecycleRunning);
  urgent.root_is_workflow = true;
  // Even a critical signal counts as Run here, because the root has no pending effect.
  EXPECT_FALSE(deliver_external_signal(urgent, "op", "d2", 1, signal("s2", SignalUrgency::Critical), true));
  EXPECT_EQ(last_disposed(urgent).disposition, "run");

  // Held while the root is busy and live: no signals_pending; held after it finished: reported.
  SemanticKernel live = waiting_on(HostEffectKind::RequestApproval);
  // A normal signal to a busy, live root is held in the queue at depth 1, and no observation is
  // emitted.
  SignalDeliveryOutcome held = deliver_signal(live, signal("s1", SignalUrgency::Normal), true);
  EXPECT_EQ(held.applied, SignalDisposition::Queue);
  EXPECT_EQ(held.queue_depth, 1u);
  EXPECT_TRUE(live.outbox.empty());
  // Once the root's loop has completed, a held signal (here only a low-urgency one) is reported
  // with a SignalsPending observation.
  SemanticKernel done = with_root(done_lifecycle(LoopTermination::Completed));
  deliver_signal(done, signal("s1", SignalUrgency::Low), true);
  EXPECT_EQ(observations_of<obs::SignalsPending>(done), (std::vector<obs::SignalsPending>{{0, 1}}));
}

TEST(SignalDelivery, CoalescedSignalsRenderWithTheirCount) {
  // The root is kept busy, so all three pushes are held. They share coalesce key "ci", so they
  // merge into one entry.
  SemanticKernel k = waiting_on(HostEffectKind::CallProvider);
  for (int i = 0; i < 3; ++i) {
    RuntimeSignal s = signal("s" + std::to_string(i), SignalUrgency::Normal, "build failed");
    s.plain.coalesce_key = "ci";
    EXPECT_EQ(deliver_signal(k, s, true).applied, SignalDisposition::Queue);
  }
  // Delivering the queue renders the merged entry once, prefixed with its count "[x3]", and leaves
  // the queue empty.
  deliver_queued_signals(k);
  EXPECT_EQ(k.context.plain.signals, (std::vector<std::string>{"[SIGNAL] [x3] build failed"}));
  EXPECT_EQ(k.signals.depth(), 0u);
}

TEST(SignalDelivery, NewSignalsHaveVersionFourIds) {
  // Repeated 16 times so the fixed characters are checked across many random ids. The id is 36
  // characters long, with '4' at index 14 and one of 8, 9, a or b at index 19.
  for (int i = 0; i < 16; ++i) {
    RuntimeSignal s = new_runtime_signal(SignalSource::Custom, SignalType::Event, SignalUrgency::Low, "x").value();
    ASSERT_EQ(s.id.size(), 36u);
    EXPECT_EQ(s.id[14], '4');
    EXPECT_NE(std::string("89ab").find(s.id[19]), std::string::npos) << s.id;
    EXPECT_EQ(s.plain.coalesced_count, 1u);
    // A new signal starts unstamped (timestamp 0) with a null payload, and counts as one signal
    // for coalescing.
    EXPECT_EQ(s.plain.timestamp_ms, 0u);
    EXPECT_TRUE(s.plain.payload.is_null());
  }
  EXPECT_EQ(with_dedupe_key(signal("a", SignalUrgency::Low), "k").plain.dedupe_key, "k");
}

// The window holds one turn at a time here, so each score is set by its own inputs:
// repeat pressure 1 (0.35), then failures and context pressure.
void sample(SemanticKernel& k, std::uint32_t turn, std::uint32_t errored, std::uint32_t total, double pressure) {
  // Clearing the window first means each sample is scored from this turn alone. The input-token
  // count is set to a fraction of the context's input budget; for example, pressure 0.25 of budget
  // B gives 0.25·B, truncated to an integer.
  k.plain.turn = turn;
  k.plain.entropy.window.clear();
  k.context.plain.last_observed_input_tokens =
      static_cast<std::uint32_t>(pressure * context::context_input_budget(k.context));
  sample_entropy(k, errored, total);
}

TEST(Entropy, AlertsWithHysteresisAndCooldown) {
  // Runs the same five turns with the watch enabled and then disabled. Scores are sampled both
  // times, but alerts and signal lines appear only when it is enabled.
  for (const bool enabled : {true, false}) {
    // In the tool-results transition nothing is pending: the transition itself calls the model.
    SemanticKernel k = with_root(kLifecycleReady);
    // 0.65 is the alert threshold, as the assertion on alerts[0].threshold confirms.
    k.entropy_watch = EntropyWatchSettings{enabled, 0.65, 0.1, 4, true};
    // A repeat count of 6 gives repeat pressure 1.0, as the window test's table shows.
    k.plain.repeat_count = 6;
    struct Step {
      std::uint32_t turn, errored, total;
      double pressure, score;
      bool alert;
    };
    // Every expected score fits 0.35 + 0.3·failure rate + 0.2·pressure. Turn 10 gives
    // 0.35+0.3+0.05 = 0.7; turn 12 gives 0.35+0.15+0.1 = 0.6; turn 13 gives 0.35+0.15+0 = 0.5.
    // Turn 10 alerts. Turn 11 scores the same but does not. Turns 12 and 13 fall below the
    // threshold. Turn 14 alerts again.
    const Step steps[] = {{10, 1, 1, 0.25, 0.7, true},
                          {11, 1, 1, 0.25, 0.7, false},
                          {12, 1, 2, 0.5, 0.6, false},
                          {13, 1, 2, 0.0, 0.5, false},
                          {14, 1, 1, 0.25, 0.7, true}};
    for (const Step& s : steps) {
      // Clearing the outbox each time makes observations_of see only this turn's sample and alert.
      k.outbox.clear();
      sample(k, s.turn, s.errored, s.total, s.pressure);
      const std::vector<obs::EntropySample> samples = observations_of<obs::EntropySample>(k);
      ASSERT_EQ(samples.size(), 1u);
      EXPECT_NEAR(samples[0].score, s.score, 0.005) << s.turn;
      EXPECT_EQ(samples[0].repeat_pressure, 1.0);
      const std::vector<obs::EntropyAlert> alerts = observations_of<obs::EntropyAlert>(k);
      EXPECT_EQ(alerts.size(), enabled && s.alert ? 1u : 0u) << s.turn;
      if (!alerts.empty()) {
        EXPECT_EQ(alerts[0].threshold, 0.65);
        // The model is told through a high-urgency signal, a line for the transition's next
        // call: no turn of its own.
        EXPECT_TRUE(observations_of<obs::CheckpointTaken>(k).empty());
        ASSERT_FALSE(k.context.plain.signals.empty());
        // Using rfind with position 0 is a starts-with test. The expected text stops at "pressure
        // 0.2", so the printed rounding of 0.25 is not pinned down.
        EXPECT_EQ(k.context.plain.signals.back().rfind("[SIGNAL] [entropy] session disorder 0.70 \xE2\x89\xA5 0.65 (repeat "
                                                 "1.00 / failures 1.00 / pressure 0.2",
                                                 0),
                  0u)
            << k.context.plain.signals.back();
      }
    }
    if (!enabled) {
      // With the watch disabled, none of the five turns added a signal line.
      EXPECT_TRUE(k.context.plain.signals.empty());
    }
  }
}

TEST(Entropy, WindowKeepsEightTurnsAndRepeatPressureScales) {
  SemanticKernel k = genesis();
  // 2 errored results out of 4 give a failure rate of 0.5.
  sample_entropy(k, 2, 4);
  EXPECT_DOUBLE_EQ(observations_of<obs::EntropySample>(k).back().failure_rate, 0.5);
  // Eight clean turns push the failing turn out, because the window holds at most eight turns.
  for (int i = 0; i < 8; ++i) sample_entropy(k, 0, 1);
  EXPECT_EQ(k.plain.entropy.window.size(), 8u);
  EXPECT_EQ(observations_of<obs::EntropySample>(k).back().failure_rate, 0.0);
  EXPECT_EQ(observations_of<obs::EntropySample>(k).back().window_turns, 8u);
  sample_entropy(k, 0, 0);  // a batch without results counts as a turn without failures
  EXPECT_EQ(k.plain.entropy.window.back(), (EntropyTurnState{0, 0, 0}));

  // The expected pressures fit (count−1)/5, clamped to the range 0 to 1. Counts 0 and 1 give 0.
  // Count 3 gives 2/5 = 0.4. Counts 6 and 9 give 1.0.
  const std::pair<std::uint32_t, double> repeats[] = {{0, 0.0}, {1, 0.0}, {3, 0.4}, {6, 1.0}, {9, 1.0}};
  for (const auto& [count, pressure] : repeats) {
    k.plain.repeat_count = count;
    sample_entropy(k, 0, 1);
    EXPECT_NEAR(observations_of<obs::EntropySample>(k).back().repeat_pressure, pressure, 1e-9) << count;
  }
  // With the repeat fuse disabled, repeat pressure is 0 whatever the count.
  k.repeat_fuse.enabled = false;
  sample_entropy(k, 0, 1);
  EXPECT_EQ(observations_of<obs::EntropySample>(k).back().repeat_pressure, 0.0);
  EXPECT_TRUE(observations_of<obs::EntropyAlert>(k).empty());  // the watch is off by default
}

}  // namespace
}  // namespace tc::sched::signal_delivery_test
