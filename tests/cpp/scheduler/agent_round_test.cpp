// One agent round driven through the transition and the scheduler state machine, the way
// the kernel driver feeds them: first call, a tool turn, its results, the final answer.
#include <gtest/gtest.h>

#include "runtime/kernel/wire/effect/tools.hpp"
#include "scheduler/rounds.hpp"
#include "scheduler/state_machine/machine.hpp"
#include "scheduler/transition.hpp"
#include "scheduler/turn_fixture.hpp"

namespace tc::sched::agent_round_test {
namespace {

// Holds one config, the kernel built from it, and the step context that every plan call reuses.
// step.config points at this object's own config, so a copy of a Round would still point at the
// original's config.
struct Round {
  config::ResolvedOperationConfig config = config::default_operation_config();
  SemanticKernel kernel;
  StepContext step;

  Round() {
    // Only provider calls and tool execution are supported. "search" is the one catalog tool and
    // also a stable core tool, and the first provider call lists it.
    config.host_effect_support.supported = {HostEffectKind::CallProvider, HostEffectKind::ExecuteTools};
    config.tool_catalog = {ToolSchema{"search", "find things", json::Json::object()}};
    config.feature_policy.stable_core_tool_ids = {"search"};
    // Built after the config edits so that genesis sees them.
    kernel = build_genesis_kernel(config, context::process_token_counter());
    step.operation_id = wire::OperationId::parse("op").value();
    step.config = &config;
  }
  // One kernel step: the request becomes the step's disposition.
  effect::StepDisposition plan(EffectRequest request) {
    // Each step bumps step_seq and derives its input id from it, so the steps use "in-1", "in-2"
    // and so on.
    ++step.step_seq;
    step.input_id = wire::InputId::parse("in-" + std::to_string(step.step_seq)).value();
    std::uint32_t index = 0;
    auto r = advance_state_machine(&kernel, step, std::move(request), false, index);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    // On error, the message is recorded and an empty effects list is returned. only_effect then
    // fails its size check, and at(0) throws, which ends the test.
    return r.ok() ? *r : effect::StepDisposition{effect::EffectsDisposition{}};
  }
};

// std::get throws if the disposition is not a list of effects, so a terminal result here fails the
// test.
const effect::EffectKind& only_effect(const effect::StepDisposition& d) {
  const auto& effects = std::get<effect::EffectsDisposition>(d).effects;
  EXPECT_EQ(effects.size(), 1u);
  return effects.at(0).effect;
}

TEST(AgentRound, ToolTurnThenFinalAnswer) {
  Round round;
  // Asking for the next turn first yields a provider call that carries the catalog tool.
  const effect::StepDisposition first = round.plan(next_turn_or_terminate(round.kernel));
  const auto& call = std::get<context::CallProviderEffect>(only_effect(first));
  ASSERT_EQ(call.tools.size(), 1u);
  EXPECT_EQ(call.tools[0].name, "search");

  // An assistant turn with one search call leads to a tool execution for exactly call c1. The call
  // is also recorded as a recent action written as name(arguments).
  const effect::StepDisposition tools = round.plan(apply_kernel_event(
      round.kernel,
      KernelEvent{ProviderTurnEvent{testing::assistant(
          "looking", {testing::call("c1", "search", json::parse_value_text(R"({"q":"x"})").value())})}}));
  const auto& execute = std::get<effect::ExecuteToolsEffect>(only_effect(tools));
  EXPECT_EQ(testing::call_ids(execute.calls), (std::vector<std::string>{"c1"}));
  EXPECT_EQ(round.kernel.context.plain.task_state.recent_actions.back(), R"(search({"q":"x"}))");

  const effect::StepDisposition second =
      round.plan(apply_tool_results(round.kernel, {testing::result("c1", "found x")}, {}));
  const auto& next_call = std::get<context::CallProviderEffect>(only_effect(second));
  EXPECT_EQ(round.kernel.plain.turn, 1u);
  EXPECT_FALSE(next_call.context.turns.empty());

  const effect::StepDisposition end = round.plan(
      apply_kernel_event(round.kernel, KernelEvent{ProviderTurnEvent{testing::assistant("x is here")}}));
  const auto& terminal = std::get<effect::TerminalDisposition>(end).terminal;
  const auto& agent = std::get<effect::AgentTerminal>(terminal);
  EXPECT_EQ(agent.result.termination, effect::TerminalTermination::Completed);
  EXPECT_EQ(agent.result.turns_used, 1u);
  EXPECT_EQ(round.kernel.tasks.tasks[0].lifecycle, done_lifecycle(LoopTermination::Completed));
}

}  // namespace
}  // namespace tc::sched::agent_round_test
