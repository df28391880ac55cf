// The restore point is an exact copy of the driver: a scripted agent operation run clean and
// run with, after every commit, a prepared-and-withdrawn input, the last envelope again and
// an input refused after its plan, produces the same records and ends in the same state.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "context/knowledge.hpp"
#include "context/measurement.hpp"
#include "context/utility.hpp"
#include "runtime/kernel/wire/driver/projection/kernel_state.hpp"
#include "runtime/kernel/wire/state/logical_state.hpp"
#include "runtime/kernel/wire/transaction/projection_view.hpp"
#include "runtime/kernel/wire/transaction/restore_point.hpp"
#include "transaction/host.hpp"

namespace tc::transaction::restore_point_test {
namespace {

using namespace testing;

// Tools search and deploy; deploy asks the user; search may run once a minute.
const std::string kScriptConfig = configure_json(
    kAllSupport,
    R"("tool_catalog":[{"name":"search","description":"find","parameters":{}},{"name":"deploy","description":"ship","parameters":{}}],)"
    R"("governance_policy":{"rules":[{"tool_pattern":"deploy","action":"ask_user"}],)"
    R"("rate_limits":[{"tool":"search","max_calls":1,"window_ms":"60000"}]},)"
    R"("feature_policy":{"plan_tool_enabled":true},)"
    R"("recovery_policy":{"tail_bounds":{"soft_records":"512","hard_records":"2048","soft_bytes":"1000000","hard_bytes":"1000000"}})");

// The one pending effect of a kind, or null.
const effect::KernelEffect* pending_of(const JournalView& view, HostEffectKind kind) {
  for (const auto& [id, effect] : view.pending_effects)
    if (effect::effect_kind_of(effect.effect) == kind) return &effect;
  return nullptr;
}

std::string resolve(const effect::KernelEffect& effect, std::string_view result_json) {
  return R"({"kind":"resolve_effect","effect_id":")" + effect.effect_id.text() +
         R"(","outcome":{"status":"succeeded","result":)" + std::string(result_json) + "}}";
}

std::string provider_turn(std::string_view content, std::string_view tool_calls_json = "") {
  std::string message = R"({"role":"assistant","content":")" + std::string(content) + "\"";
  if (!tool_calls_json.empty()) message += R"(,"tool_calls":)" + std::string(tool_calls_json);
  return R"({"kind":"provider","outcome":{"kind":"completed","message":)" + message + R"(},"stop_reason":")" +
         (tool_calls_json.empty() ? "end_turn" : "tool_use") + "\"}}";
}

// Inline results for every call of the pending execute_tools effect.
std::string tool_results(const effect::KernelEffect& effect) {
  std::string results;
  for (const ToolCall& call : std::get<effect::ExecuteToolsEffect>(effect.effect).calls) {
    if (!results.empty()) results += ",";
    results += R"({"kind":"inline","call_id":")" + call.call_id.text() + R"(","result":{"output":"result of )" +
               call.name + R"(","disposition":"recoverable"}})";
  }
  return R"({"kind":"tools","results":[)" + results + R"(],"measurements":[]})";
}

std::string signal(std::string_view id, std::string_view urgency, std::string_view summary) {
  return R"({"kind":"deliver_external_event","event":{"kind":"deliver_signal","delivery_id":"d-)" + std::string(id) +
         R"(","attempt":1,"signal":{"signal_id":")" + std::string(id) + R"(","urgency":")" + std::string(urgency) +
         R"(","payload":{"summary":")" + std::string(summary) + R"("}}}})";
}

// One input of the script, built from the view after the previous commit; empty when the
// operation is not where the script expects it.
using ScriptStep = std::function<std::string(const JournalView&)>;


// Configure, start, a queued signal, then whatever the operation waits on: tools are
// answered, approvals granted, and provider calls answered by the scripted turns (two
// searches, the second over the rate limit, and a plan update, a syscall; then a deploy
// that needs approval; then the final answer).
std::string approve_all(const effect::KernelEffect& e) {
  std::string ids;
  for (const effect::ApprovalRequest& r : std::get<effect::RequestApprovalEffect>(e.effect).requests) {
    if (!ids.empty()) ids += ",";
    ids += "\"" + r.call_id.text() + "\"";
  }
  return resolve(e, R"({"kind":"approval","approved_call_ids":[)" + ids + R"(],"denied_call_ids":[]})");
}

std::vector<ScriptStep> agent_script() {
  using K = HostEffectKind;
  auto turns = std::make_shared<std::vector<std::string>>(std::vector<std::string>{
      provider_turn("looking", R"([{"call_id":"c1","name":"search","arguments":{"q":"a"}},)"
                               R"({"call_id":"c2","name":"search","arguments":{"q":"b"}},)"
                               R"({"call_id":"c3","name":"update_plan","arguments":{"progress":"half"}}])"),
      provider_turn("deploying", R"([{"call_id":"c4","name":"deploy","arguments":{}}])"), provider_turn("done")});
  auto next_turn = std::make_shared<std::size_t>(0);
  ScriptStep answer = [turns, next_turn](const JournalView& v) -> std::string {
    if (const effect::KernelEffect* e = pending_of(v, K::ExecuteTools)) return resolve(*e, tool_results(*e));
    if (const effect::KernelEffect* e = pending_of(v, K::RequestApproval)) return approve_all(*e);
    if (const effect::KernelEffect* e = pending_of(v, K::CallProvider)) {
      if (*next_turn >= turns->size()) return {};
      return resolve(*e, (*turns)[(*next_turn)++]);
    }
    return {};
  };
  std::vector<ScriptStep> script = {
      [](const JournalView&) { return kScriptConfig; },
      [](const JournalView&) {
        return std::string(R"({"kind":"start_operation","entry":{"kind":"agent","task":{"goal":"ship the fix"}},"initial_context":{}})");
      },
      answer,
      [](const JournalView&) { return signal("s1", "normal", "a note"); },
  };
  for (int i = 0; i < 12; ++i) script.push_back(answer);
  return script;
}

struct ScriptRun {
  std::vector<std::string> record_digests;
  std::vector<std::string> planned_steps;
  // After every step: the driver's kernel projected into its logical members (canonical
  // JSON) and the projection view of the journal.
  std::vector<std::string> projections;
  std::optional<effect::KernelTerminal> terminal;
};

std::string projected_driver(const driver::CanonicalDriver& d) {
  driver::KernelStateProjection p = driver::project_kernel_state(d);
  state::LogicalKernelState logical;
  logical.transition.committed.root_kind = p.committed.root_kind;
  logical.transition.committed.focus = p.committed.focus;
  logical.syscall = std::move(p.syscall);
  logical.scheduler = std::move(p.scheduler);
  logical.context_vm = std::move(p.context_vm);
  auto bytes = state::encode_logical_state(logical);
  return bytes ? *bytes : "not canonical: " + bytes.error();
}

// Runs the script; with `perturb`, after every commit: a signal prepared and withdrawn, the
// last envelope again (a replay), and a signal too large for the journal (refused after
// its plan) while the operation admits signals.
ScriptRun run_script(bool perturb) {
  Host host;
  ScriptRun out;
  std::uint64_t at = 1000;
  int extra = 0;
  for (const ScriptStep& make : agent_script()) {
    if (host.runtime.view.terminal) break;
    const std::string input_json = make(host.runtime.view);
    if (input_json.empty()) {
      ADD_FAILURE() << "the operation is not where the script expects it at step " << out.record_digests.size();
      break;
    }
    const std::string text = envelope(input_json, "in-" + std::to_string(out.record_digests.size()), at);
    at += 10;
    CanonicalCommit c = host.run(text);
    if (!c.planned_step) break;
    out.record_digests.push_back(c.record_digest.text());
    out.planned_steps.push_back(effect::write_planned_step_json(*c.planned_step));
    if (!perturb) {
      out.projections.push_back(projected_driver(host.runtime.driver) + "\n" +
                                transaction::write_kernel_projection_json(host.runtime.view));
      continue;
    }

    const bool running = host.runtime.view.lifecycle == effect::OperationLifecycle::Running;
    if (running) {
      const std::string id = "x" + std::to_string(extra++);
      PrepareOutcome withdrawn = host.prepare(envelope(signal(id, "critical", "withdrawn"), id, at));
      if (const auto* p = withdrawn.prepared()) {
        EXPECT_EQ(host.abort(p->prepare_token.text()), "aborted");
      }
      const std::string big = "y" + std::to_string(extra++);
      PrepareOutcome refused = host.prepare(envelope(signal(big, "normal", std::string(1100000, 'z')), big, at));
      // Refused by the step itself or by the tail's bound, after the driver planned it.
      EXPECT_TRUE(refused.rejected()) << outcome_text(refused);
    }
    PrepareOutcome again = host.prepare(text);
    EXPECT_TRUE(again.replayed()) << outcome_text(again);
    EXPECT_FALSE(host.runtime.driver.held_plan);
    EXPECT_FALSE(host.runtime.restore_slot);
    out.projections.push_back(projected_driver(host.runtime.driver) + "\n" +
                              transaction::write_kernel_projection_json(host.runtime.view));
  }
  out.terminal = host.runtime.view.terminal;
  return out;
}

TEST(RestorePoint, WithdrawnRefusedAndRepeatedInputsLeaveNoTrace) {
  const ScriptRun clean = run_script(false);
  const ScriptRun perturbed = run_script(true);
  EXPECT_GE(clean.record_digests.size(), 6u);
  EXPECT_EQ(perturbed.record_digests, clean.record_digests);
  EXPECT_EQ(perturbed.planned_steps, clean.planned_steps);
  ASSERT_EQ(perturbed.projections.size(), clean.projections.size());
  for (std::size_t i = 0; i < clean.projections.size(); ++i) EXPECT_EQ(perturbed.projections[i], clean.projections[i]) << "after step " << i;
  EXPECT_TRUE(clean.terminal);
  EXPECT_EQ(perturbed.terminal, clean.terminal);
}

// Two runtimes fed the same envelopes produce byte-identical records.
TEST(RestorePoint, TwoRuntimesAgreeRecordForRecord) {
  EXPECT_EQ(run_script(false).record_digests, run_script(false).record_digests);
}

// The driver's copies share its messages and measurements. Whatever changes the live
// driver's context after the capture (each way the kernel changes a message list), the
// installed copy is the driver as captured, and the next input then gives the record a
// driver that never saw the change gives.
TEST(RestorePoint, ChangesAfterTheCaptureNeverReachTheCopy) {
  using context::ContextManager;
  const std::vector<ScriptStep> script = agent_script();
  constexpr std::size_t kSteps = 5;  // configured, started, a turn calling tools, a signal, their results
  Host host;
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < kSteps; ++i) {
    inputs.push_back(envelope(script[i](host.runtime.view), "in-" + std::to_string(i), 1000 + 10 * i));
    host.run(inputs.back());
  }
  const std::string next = envelope(script[kSteps](host.runtime.view), "in-next", 2000);
  ASSERT_GE(host.runtime.driver.kernel->context.history.messages.size(), 4u);
  const std::string captured = projected_driver(host.runtime.driver);

  using Change = std::function<void(ContextManager&)>;
  const std::vector<std::pair<std::string, Change>> changes = {
      {"a message edited in place", [](ContextManager& m) { m.history.messages.mut(1).tool_calls.clear(); }},
      {"a measurement replaced", [](ContextManager& m) { context::replace_measurement(m.history, 0, 4321); }},
      {"a message appended", [](ContextManager& m) { context::append_history_message(m, m.history.messages[0], 9); }},
      {"messages taken and erased",
       [](ContextManager& m) {
         context::ContextMessage taken = m.history.messages.take(0);
         taken.content = std::string("moved out");
         m.history.messages.erase_if_at([](std::size_t i) { return i % 2 == 0; });
         m.history.measurements.truncate(1);
       }},
      {"a unit evicted",
       [](ContextManager& m) {
         context::UtilitySelection evict_first{{context::TurnUnit{0, 2}}, 0, 0};
         context::apply_unit_eviction(m.history, evict_first, m.counter());
       }},
      {"the context renewed", [](ContextManager& m) { context::rebuild_context_at_boundary(m); }},
      {"the history emptied",
       [](ContextManager& m) {
         m.history.messages.clear();
         m.system.messages = std::vector<context::ContextMessage>{};
       }},
  };
  for (const auto& [name, change] : changes) {
    RestoreSlot slot;
    slot.fill(host.runtime.driver);
    change(host.runtime.driver.kernel->context);
    EXPECT_NE(projected_driver(host.runtime.driver), captured) << name << " changed nothing";
    slot.install(host.runtime.driver);
    EXPECT_EQ(projected_driver(host.runtime.driver), captured) << name;
  }

  Host fresh;
  for (const std::string& input : inputs) fresh.run(input);
  EXPECT_EQ(host.run(next).record_digest, fresh.run(next).record_digest);
}

}  // namespace
}  // namespace tc::transaction::restore_point_test
