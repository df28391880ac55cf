// The rebuild over a scripted agent operation: before every input the live driver is
// projected, rebuilt and projected again (the same bytes), and a twin holding the rebuilt
// driver takes the same input as the live one; both plan the same step and project to the
// same state afterwards. The rebuilt driver equals the live one.
#include <gtest/gtest.h>

#include "driver/driver_fixture.hpp"
#include "driver/outcome_texts.hpp"
#include "restore/exact_restore.hpp"
#include "runtime/kernel/wire/driver/projection/kernel_state.hpp"
#include "runtime/kernel/wire/driver/restore/kernel_state.hpp"
#include "runtime/kernel/wire/record/digest.hpp"
#include "runtime/kernel/wire/state/logical_state.hpp"

namespace tc::driver::testing::scripted_rebuild_test {
namespace {

state::LogicalKernelState logical(const DriverFixture& f) {
  const KernelStateProjection p = project_kernel_state(f.driver);
  state::LogicalKernelState s;
  s.transition.resolved_config = f.config;
  s.transition.committed.root_kind = p.committed.root_kind;
  s.transition.committed.focus = p.committed.focus;
  s.transition.pending_effects = f.pending;
  s.syscall = p.syscall;
  s.scheduler = p.scheduler;
  s.context_vm = p.context_vm;
  return s;
}

std::string encoded(const DriverFixture& f) {
  auto bytes = state::encode_logical_state(logical(f));
  EXPECT_TRUE(bytes.ok());
  return bytes ? *bytes : "";
}

struct Twins : DriverFixture {
  using DriverFixture::DriverFixture;
  std::vector<std::string> diverged;  // the inputs after which the twin differs
  std::size_t steps = 0;

  effect::KernelEffect take(std::string_view kind) {
    for (const effect::KernelEffect& e : pending) {
      if (effect_kind_name(effect::effect_kind_of(e.effect)) == kind) return e;
    }
    ADD_FAILURE() << "no pending " << kind;
    return effect::KernelEffect{};
  }

  // Rebuilds, checks the round trip, then steps the live driver and its rebuilt twin.
  void both(const std::string& label, std::string_view payload_text) {
    const std::string before = encoded(*this);
    auto rebuilt = restore_kernel_from_logical_state(config, logical(*this));
    ASSERT_TRUE(rebuilt.ok()) << label << ": " << rebuilt.error().message;
    DriverFixture twin = *this;
    twin.driver = std::move(*rebuilt);
    EXPECT_EQ(encoded(twin), before) << label;
    EXPECT_EQ(exact_restore::driver_difference_text(driver, twin.driver), "") << label;

    now_ms += 10;
    twin.now_ms = now_ms;
    auto live = step(payload(payload_text));
    auto again = twin.step(payload(payload_text));
    ASSERT_EQ(show(live), "ok") << label;
    ++steps;
    if (show(again) != "ok" || !(*live == *again) || encoded(twin) != encoded(*this)) {
      diverged.push_back(std::to_string(steps) + " " + label + ": " + show(again));
    }
  }
  void answer(std::string_view kind, std::string_view outcome) {
    const effect::KernelEffect e = take(kind);
    both(std::string(kind), resolve(e, outcome));
  }
};

TEST(ScriptedRebuild, AnAgentOperationRebuildsAtEveryStep) {
  Twins op(kAgentConfig);
  ASSERT_EQ(show(op.configure()), "ok");
  op.both("start", agent_start("find the answer", R"("run_spec":{"goal":"g","verification_contract_id":"c"})"));
  op.answer("call_provider", provider_turn("looking", "[" + call("c1", "search", R"({"q":"x"})") + "]"));
  op.answer("execute_tools", failed("protocol_error", ""));
  const std::string body(5000, 'b');
  op.answer("call_provider", provider_turn("again", "[" + call("c2", "search", R"({"q":"y"})") + "]"));
  op.answer("execute_tools",
            succeeded(R"({"kind":"tools","results":[{"kind":"external","call_id":"c2","payload_ref":"store://c2","digest":")" +
                      wire::compute_digest(body).text() +
                      R"(","original_size":"5000","preview":"bbb","disposition":"recoverable"}]})"));
  op.answer("call_provider", provider_turn("read it", "[" + call("c4", "read_result", R"({"call_id":"c2"})") + "]"));
  op.answer("load_payload", succeeded(R"({"kind":"payload_loaded","handle_id":"c2","payload":{"content":")" + body +
                                      R"(","digest":")" + wire::compute_digest(body).text() + R"(","original_size":"5000"}})"));
  op.answer("call_provider", provider_turn("careful", "[" + call("c6", "danger") + "]"));
  op.answer("request_approval", succeeded(R"({"kind":"approval","approved_call_ids":["c6"]})"));
  op.answer("execute_tools", succeeded(R"({"kind":"tools","results":[{"kind":"inline","call_id":"c6","result":{"output":"done","disposition":"recoverable"}}]})"));
  op.answer("call_provider", provider_turn("recall", "[" + call("c8", "memory", R"({"query":"facts"})") + "]"));
  op.answer("query_memory", succeeded(R"({"kind":"memory_queried","recalls":[{"record_ref":"r1","name":"n","kind":"user","content":"the sky is blue"}]})"));
  op.answer("call_provider", provider_turn("The answer is blue."));
  op.answer("evaluate_milestone", succeeded(R"({"kind":"milestone_evaluated","result":{"phase_id":"p1","passed":true}})"));
  EXPECT_GE(op.steps, 14u);
  // The failed tool batch (its pending tool calls) and the approval (its parked calls)
  // plan on the rebuilt twin exactly as on the live driver.
  EXPECT_TRUE(op.diverged.empty()) << "inputs after which the rebuilt twin differs";
}

}  // namespace
}  // namespace tc::driver::testing::scripted_rebuild_test
